#include "look/theme.hpp"

#include <utility>

namespace vhm {

void apply_look() {
  ImGuiStyle& style = ImGui::GetStyle();
  // Start from the dark defaults whatever the desktop prefers, then change only what the
  // look needs: those defaults are square and bordered already but for scrollbars, tabs
  // and frames.
  style = ImGuiStyle();
  ImGui::StyleColorsDark(&style);
  // The frame colours are those of text fields and other sunken areas.
  constexpr std::pair<ImGuiCol, ImU32> COLOURS[] = {
      {ImGuiCol_Text, TEXT_YELLOW},
      {ImGuiCol_WindowBg, BLACK},
      {ImGuiCol_PopupBg, WINDOW_FILL},
      {ImGuiCol_Border, GOLD},
      {ImGuiCol_FrameBg, SUNKEN_FILL},
      {ImGuiCol_FrameBgHovered, SUNKEN_FILL},
      {ImGuiCol_FrameBgActive, SUNKEN_FILL},
      {ImGuiCol_Button, CONTROL_FILL},
      {ImGuiCol_ButtonHovered, CONTROL_FILL},
      {ImGuiCol_ButtonActive, CONTROL_FILL},
      {ImGuiCol_CheckMark, LIGHT_CYAN},
      {ImGuiCol_Header, SELECTION_BLUE},
      {ImGuiCol_HeaderHovered, CONTROL_FILL},
      {ImGuiCol_HeaderActive, CONTROL_FILL},
      {ImGuiCol_TextSelectedBg, SELECTION_BLUE},
      {ImGuiCol_Separator, GOLD},
      {ImGuiCol_TableRowBgAlt, FAINT_FILL},
      {ImGuiCol_ScrollbarBg, SUNKEN_FILL},
      {ImGuiCol_ScrollbarGrab, GOLD},
      {ImGuiCol_ScrollbarGrabHovered, LIGHT_MAGENTA},
      {ImGuiCol_ScrollbarGrabActive, LIGHT_MAGENTA},
  };
  for (const auto& [slot, colour] : COLOURS)
    style.Colors[slot] = ImGui::ColorConvertU32ToFloat4(colour);
  style.ScrollbarRounding = 0.0f;
  style.TabRounding = 0.0f;
  style.FrameBorderSize = 1.0f;
  style.ItemSpacing = ImVec2(8.0f, 6.0f);
}

} // namespace vhm
