#pragma once
// The help pages: eleven collapsible topics in the player's words.

#include <filesystem>
#include <string_view>

namespace vhm {

// Draws the topics in order at the cursor (inside the help view's scrolling area).
// modifier is the name of the menu modifier key; data_dir is shown where the files are.
void draw_help_topics(std::string_view modifier, const std::filesystem::path& data_dir);

} // namespace vhm
