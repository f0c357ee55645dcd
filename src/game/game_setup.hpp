#pragma once
// What the game operations work on: the caller hands it in, the operations keep nothing.

#include <filesystem>

#include "core/settings.hpp"
#include "platform/result.hpp"

namespace vhm {

// Where the emulator and the carried Hall files lie.
struct EmulatorLocation {
  std::filesystem::path executable;
  std::filesystem::path hall_files;
};

struct GameSetup {
  const std::filesystem::path& data_dir;
  // The location, or the text saying why there is no emulator.
  const Result<EmulatorLocation>& emulator;
  // What the operations record (installed Hall files, their version) and save.
  Settings& settings;
};

} // namespace vhm
