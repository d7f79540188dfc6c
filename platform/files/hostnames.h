// Names between the host and the client's page. The host keeps its names
// as UTF-8; under a double-byte ANSI page (932, 936, 949, 950) the client
// reads and writes names in that page, so each name is converted where the
// two meet: names the host lists (finds, the current directory) on their
// way in, the names of a client path on its way out to the host. Under
// UTF-8 and the single-byte pages names pass as they are.
#pragma once

#include <string>
#include <string_view>

// Whether names are converted: the ANSI page is a double-byte one.
bool platHostNamesConverted();

// One host name (no "/") as the client names it. UTF-8 text becomes the
// page's text; bytes that are no UTF-8 but text of the page (a name made by
// a program running in that page) are taken as they are. False for a name
// that is neither, or that holds a character the page lacks: client then
// holds the name with each such character (or byte) as "?", to show it.
bool platHostNameToClient(std::string_view host, std::string *client);

// One client name as the host spells it when it makes it: the page's text
// as UTF-8. Bytes that are no text of the page stay as they are. An existing
// name is found by its client form (platHostNameToClient), whichever of the
// two forms the host holds it in.
std::string platClientNameToHost(std::string_view client);
