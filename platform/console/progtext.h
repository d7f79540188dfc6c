// The program's text on the host in the client's page: a Windows program
// gets its command line in the ANSI page, and its console shows that page.
// Where the host's texts are UTF-8 (the locale's character set) and the ANSI
// page is a double-byte one, the arguments are converted to the page once at
// start, and what the program writes to standard output and standard error
// is converted back to UTF-8 on its way out. Elsewhere nothing changes.
#pragma once

#include <string>
#include <string_view>

// Called by main before anything reads argv or writes to the console.
// Arguments are replaced in place (the new texts live as long as the
// process). A character of an argument that the page lacks becomes the
// control character SUB (0x1A), which no name or pattern takes: it never
// turns into a wildcard or a look-alike that names another object. An
// argument that is no UTF-8 stays as it is.
void platProgramTextInPage(int argc, char **argv);

// The text in the ANSI page of a text the host gave in UTF-8 (a line typed
// at the terminal or read from a redirected standard input) where the
// host's texts are UTF-8 and the page a double-byte one; the text as it is
// elsewhere, and when it is no UTF-8. A character the page lacks becomes
// SUB (0x1A), as in the arguments.
std::string platHostTextToPage(std::string_view text);

// Whether texts between the host and the program are converted: the host's
// texts are UTF-8 and the ANSI page a double-byte one.
bool platConvertsHostText();

// The UTF-8 of text in the ANSI page where the host's texts are UTF-8 and
// the page a double-byte one; the text as it is elsewhere. Bytes that are
// no text of the page are shown as U+FFFD.
std::string platPageTextToHost(std::string_view text);
