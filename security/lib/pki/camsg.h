// Texts of the certificate authority's numbered messages (request reading,
// request checks, the signing command and the Java natives) and their
// printing on the standard error stream. A host may supply its own texts by
// number; every text handed out is a constant, so callers keep their own
// pointer to it and no call overwrites another's error text.
#pragma once

using CA_MessageTextFn = const char *(*)(int number);

// Installs the host's texts (NULL: the built-in ones). A host text of NULL
// falls back to the built-in one.
void ca_set_message_source(CA_MessageTextFn source);
// Never NULL; an empty text for a number without one.
const char *ca_message(int number);
// "%s\n" with the message's text on the standard error stream.
void ca_print_message(int number);
// Puts the message's text into a caller's error text (ignored when NULL).
void ca_set_error(const char **errorText, int number);
