#include "look/theme.hpp"

namespace vhm {

namespace {

ImVec4 vec(ImU32 colour) { return ImGui::ColorConvertU32ToFloat4(colour); }

} // namespace

void apply_look() {
  ImGuiStyle& style = ImGui::GetStyle();
  // Start from the dark defaults whatever the desktop prefers, then change only what the
  // look needs.
  style = ImGuiStyle();
  ImGui::StyleColorsDark(&style);

  ImVec4* colours = style.Colors;
  colours[ImGuiCol_Text] = vec(TEXT_YELLOW);
  colours[ImGuiCol_WindowBg] = vec(BLACK);
  colours[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  colours[ImGuiCol_PopupBg] = vec(WINDOW_FILL);
  colours[ImGuiCol_Border] = vec(GOLD);
  colours[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  // Text fields and other sunken areas.
  colours[ImGuiCol_FrameBg] = vec(SUNKEN_FILL);
  colours[ImGuiCol_FrameBgHovered] = vec(SUNKEN_FILL);
  colours[ImGuiCol_FrameBgActive] = vec(SUNKEN_FILL);
  colours[ImGuiCol_Button] = vec(CONTROL_FILL);
  colours[ImGuiCol_ButtonHovered] = vec(CONTROL_FILL);
  colours[ImGuiCol_ButtonActive] = vec(CONTROL_FILL);
  colours[ImGuiCol_CheckMark] = vec(LIGHT_CYAN);
  colours[ImGuiCol_Header] = vec(SELECTION_BLUE);
  colours[ImGuiCol_HeaderHovered] = vec(CONTROL_FILL);
  colours[ImGuiCol_HeaderActive] = vec(CONTROL_FILL);
  colours[ImGuiCol_TextSelectedBg] = vec(SELECTION_BLUE);
  colours[ImGuiCol_Separator] = vec(GOLD);
  colours[ImGuiCol_TableRowBgAlt] = vec(FAINT_FILL);
  colours[ImGuiCol_ScrollbarBg] = vec(SUNKEN_FILL);
  colours[ImGuiCol_ScrollbarGrab] = vec(GOLD);
  colours[ImGuiCol_ScrollbarGrabHovered] = vec(LIGHT_MAGENTA);
  colours[ImGuiCol_ScrollbarGrabActive] = vec(LIGHT_MAGENTA);

  // Square corners everywhere.
  style.WindowRounding = 0.0f;
  style.ChildRounding = 0.0f;
  style.FrameRounding = 0.0f;
  style.PopupRounding = 0.0f;
  style.ScrollbarRounding = 0.0f;
  style.GrabRounding = 0.0f;
  style.TabRounding = 0.0f;

  style.WindowBorderSize = 1.0f;
  style.PopupBorderSize = 1.0f;
  style.FrameBorderSize = 1.0f;
  style.ItemSpacing = ImVec2(8.0f, 6.0f);
}

} // namespace vhm
