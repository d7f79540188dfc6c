// The few option values the platform services read and change, in one
// place: run as a service, the replace prompt, universal names for local
// drives, Unicode file names and the client type. The options object is the
// owner of these values; this module only reads them for the platform
// services and writes back the one change they make (REPLACE under a
// service).
#pragma once

#include <cstdint>

// Values of the REPLACE option.
constexpr int32_t PS_REPLACE_PROMPT = 1;
constexpr int32_t PS_REPLACE_YES = 2;
constexpr int32_t PS_REPLACE_NO = 3;
constexpr int32_t PS_REPLACE_ALL = 4;

// Client types the platform services tell apart.
constexpr int PS_CLIENT_API = 64;      // the programming-interface client
constexpr int PS_CLIENT_DIAGENT = 8;   // the diagnostic agent

struct PsOptionView {
  int32_t runAsService = 0;
  int32_t replace = PS_REPLACE_PROMPT;
  int32_t useUncNames = 1;
  int32_t useUnicodeFileNames = 0;
  int clientType = 0;
  bool clientTypeKnown = true;
};

// The current values; null when no options object is installed.
PsOptionView *psOptions();
// 0 and the client type, or the options object's error code.
int psOptGetClientType(int *clientType);
