// The functions the layers below call through seams, and that every program
// linking the client core needs in place: the communication and file
// layers' start-up and shut-down steps (with the EBCDIC table of the byte
// dumps), the walker of the local file systems that expands DOMAIN
// ALL-LOCAL and an options file without DOMAIN, and the server file-space
// table's look-up of the operand parsers. Until they are installed those
// seams do nothing: a domain of all local drives would be empty.
#pragma once

// Installs them all. Each program (vldc with its scheduler, vldgui) calls it
// first, before coreGlobalInit; calling it again changes nothing.
void coreInstallHooks();
