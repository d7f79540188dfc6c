// The platform layer's settings, all read from VLDPLAT_ environment
// variables: state folder, drive table, reported operating system, computer
// and user names, and the waits that tests shorten. They are read once on
// first use; tests that change the environment call platReloadSettings() to
// read them again.
#pragma once

#include <cstdint>
#include <string>

enum class PlatOs { NT, Win95, Win98 };

struct PlatSettings {
  std::string stateDir;   // VLDPLAT_STATE
  std::string drives;     // VLDPLAT_DRIVES, raw text; parsed by the drive table
  PlatOs os = PlatOs::NT; // VLDPLAT_OS
  std::string computer;   // VLDPLAT_COMPUTER
  std::string user;       // VLDPLAT_USER
  // VLDPLAT_ZEROREADWAIT: how long a TCP/IP read waits for late data after
  // an empty receive before it reports the connection closed.
  uint32_t zeroReadWaitMs = 10000;
  // VLDPLAT_CODEPAGE: the ANSI page (65001, 1252, 1250, 932, 936, 949,
  // 950); 0 takes it from the locale.
  uint32_t codePage = 0;
};

const PlatSettings &platSettings();
void platReloadSettings();
// Counts the readings of the settings, for answers derived from them that
// are kept until the settings are read again.
uint64_t platSettingsGeneration();

// True when a computer name given to a call names this computer: a null or
// empty name, or the computer's own name in any case, with or without
// leading backslashes.
bool platIsThisComputer(const char *name);

// A folder below the state folder, created (with parents) when missing.
// Returns an empty string when it cannot be created.
std::string platStateSubdir(const std::string &name);
