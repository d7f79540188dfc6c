// Windows NT security-token operations of the client core: enabling and
// disabling a named privilege in the process token, the test for membership
// in the built-in Administrators group, and the user's SID as text.
#pragma once

#include "winsec.h"

// Attribute values written into a privilege entry.
constexpr DWORD NTSEC_PRIV_ENABLED = 2;
constexpr DWORD NTSEC_PRIV_DISABLED = 0x80000000u;

// The SID text buffer holds 256 bytes (255 characters and the terminator).
constexpr size_t NTSEC_SID_TEXT_SIZE = 256;

// 0, 8 when the privilege list cannot be allocated, else the Win32 code of
// the step that failed. A privilege the token does not hold is left alone
// and the result is still 0.
[[nodiscard]] int psEnablePrivilege(const char *privilegeName);
[[nodiscard]] int psDisablePrivilege(const char *privilegeName);

// Set the attributes of the first entry of a privilege list that matches
// the name; 0, or the Win32 code of a failed name lookup.
[[nodiscard]] int enableTokenPrivilege(TOKEN_PRIVILEGES *privileges, const char *privilegeName);
[[nodiscard]] int disableTokenPrivilege(TOKEN_PRIVILEGES *privileges, const char *privilegeName);

// 1 when the calling thread's token (or the process token when the thread
// has none) lists the built-in Administrators group; 0 otherwise and when
// it cannot tell.
[[nodiscard]] int psIsAdministrator();

// The process user's SID as text in a tracked allocation the caller frees;
// 0, or the Win32 code with *sidText set to null.
[[nodiscard]] int psGetUserSidText(char **sidText);

// Formats a SID ("S-1-5-32-544") into text (NTSEC_SID_TEXT_SIZE bytes);
// 1, or 0 when the SID is not valid.
[[nodiscard]] int psSidToText(PSID sid, char *text);
