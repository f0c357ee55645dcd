#pragma once
// The desktop's folder and file choosers, shown synchronously as separate programs.

#include <filesystem>
#include <optional>

#include "platform/result.hpp"

namespace vhm {

inline constexpr const char* NO_CHOOSER_TEXT =
    "No file chooser found on this desktop - drag the folder or .zip onto the window instead.";

// The picked path; nothing when the player cancelled; NO_CHOOSER_TEXT when the desktop has
// no chooser program. Waits until the chooser closes.
using ChooserResult = Result<std::optional<std::filesystem::path>>;

// The folder chooser titled "The folder with GAME.EXE".
[[nodiscard]] ChooserResult choose_game_folder();
// The file chooser with the one filter "Zip file" (zip, ZIP).
[[nodiscard]] ChooserResult choose_zip_file();

} // namespace vhm
