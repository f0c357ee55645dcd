#pragma once
// The EGA-era look: the named colours every screen uses and the theme applied once.

#include <array>
#include <cstdint>
#include <imgui.h>

namespace vhm {

[[nodiscard]] constexpr ImU32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return IM_COL32(r, g, b, 255);
}

inline constexpr ImU32 GOLD = rgb(185, 162, 74);
inline constexpr ImU32 PALE_GOLD = rgb(243, 227, 143);
inline constexpr ImU32 CREAM = rgb(255, 246, 192);
inline constexpr ImU32 TEXT_YELLOW = rgb(255, 255, 133);
inline constexpr ImU32 LIGHT_CYAN = rgb(85, 255, 255);
inline constexpr ImU32 LIGHT_MAGENTA = rgb(255, 85, 255);
inline constexpr ImU32 LIGHT_GREEN = rgb(85, 255, 85);
inline constexpr ImU32 LIGHT_RED = rgb(255, 85, 85);
inline constexpr ImU32 PERIWINKLE = rgb(128, 128, 255);
inline constexpr ImU32 DIM_OLIVE = rgb(138, 138, 90);
inline constexpr ImU32 CONTROL_FILL = rgb(16, 16, 0);
inline constexpr ImU32 WINDOW_FILL = rgb(8, 8, 0);
inline constexpr ImU32 SELECTION_BLUE = rgb(0, 0, 170);
inline constexpr ImU32 BLACK = rgb(0, 0, 0);
inline constexpr ImU32 FAINT_FILL = rgb(20, 20, 8);
inline constexpr ImU32 SUNKEN_FILL = rgb(10, 10, 10);

// The sixteen colours of the standard EGA palette, index 0 to 15.
inline constexpr std::array<ImU32, 16> EGA_PALETTE = {
    rgb(0, 0, 0),     rgb(0, 0, 170),    rgb(0, 170, 0),    rgb(0, 170, 170),
    rgb(170, 0, 0),   rgb(170, 0, 170),  rgb(170, 85, 0),   rgb(170, 170, 170),
    rgb(85, 85, 85),  rgb(85, 85, 255),  rgb(85, 255, 85),  rgb(85, 255, 255),
    rgb(255, 85, 85), rgb(255, 85, 255), rgb(255, 255, 85), rgb(255, 255, 255)};

// Padding inside ordinary buttons and the smallest height of an interactive control.
inline const ImVec2 BUTTON_PADDING{10.0f, 4.0f};
inline const ImVec2 INTERACT_SIZE{40.0f, 20.0f};

// Makes the current ImGui context dark, square and EGA-coloured. Fonts stay as loaded.
void apply_look();

} // namespace vhm
