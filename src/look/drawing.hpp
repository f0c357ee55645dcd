#pragma once
// The window border, the title art, the Hall picture and the key table.

#include <cstddef>
#include <cstdint>
#include <imgui.h>
#include <span>
#include <string>

#include "look/shell.hpp"

namespace vhm {

// The width of the striped border around the window, in logical pixels.
inline constexpr float WINDOW_BORDER = 16.0f;

// Paints the black background and the striped border with its corner gems into the
// rectangle of the whole window. The draw list must allow drawing there.
void paint_window_border(ImDrawList* list, ImVec2 min, ImVec2 max);

// The close mark, a border's width square left of the top-right gem, for where the
// compositor may draw no title bar: its offset leftwards from the window's top-right corner.
// close_mark draws it at `at` over the border, true when clicked; like a title bar's button
// it is no stop of the keys.
inline constexpr float CLOSE_MARK_OFFSET = 2.0f * WINDOW_BORDER;
[[nodiscard]] bool close_mark(ImVec2 at);

// The shadowed block letters "VARDENHOLM" in the monospace face at size (a loaded size:
// 22, 25 or 26), taking up the text's size plus 4 both ways at the cursor.
void draw_title(int size);

// The four Hall textures, with now as the animation start: the 88 by 88 built-in frames at
// scale 1, else the frames stretched to the 150 by 180 image as an unscaled screen shows it.
[[nodiscard]] HallPicture load_hall_picture(Shell& shell, double now, float scale);

// The framed picture's size on screen.
inline const ImVec2 HALL_PICTURE_SIZE{156.0f, 186.0f};

// The frame to show at input time now for pictures made at started_at.
[[nodiscard]] std::size_t hall_frame_at(double started_at, double now);

// The framed, animated picture at the cursor; asks for a redraw a tick later.
void draw_hall_picture(const HallPicture& picture, Shell& shell);

struct KeyRow {
  std::string key;
  std::string meaning;
};

// A two-column table: the key bold in light cyan, the meaning as a wrapping label.
void key_table(const char* id, std::span<const KeyRow> rows);

} // namespace vhm
