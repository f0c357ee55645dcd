// ImVec2 arithmetic.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <cfloat>
#include <imgui_internal.h>

#include "look/drawing.hpp"
#include "look/fonts.hpp"
#include "look/theme.hpp"

namespace vhm {

void draw_title(int size) {
  static constexpr const char* TITLE = "VARDENHOLM";
  ImFont* face = font(Face::Monospace, size);
  const float font_size = static_cast<float>(size);
  const ImVec2 text = face->CalcTextSizeA(font_size, FLT_MAX, 0.0f, TITLE);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImRect rect(at, at + text + ImVec2(4.0f, 4.0f));
  ImGui::ItemSize(rect);
  if (!ImGui::ItemAdd(rect, 0)) return;
  ImDrawList* list = ImGui::GetWindowDrawList();
  // Shadow, second shadow, the letters, and the letters again a little to the right so
  // that their strokes look thicker.
  list->AddText(face, font_size, at + ImVec2(4.0f, 4.0f), rgb(160, 0, 0), TITLE);
  list->AddText(face, font_size, at + ImVec2(2.0f, 2.0f), rgb(0, 160, 160), TITLE);
  list->AddText(face, font_size, at, rgb(232, 232, 244), TITLE);
  // ImGui puts text on whole pixels, so the last pass is moved by its fraction of a pixel
  // afterwards.
  const int first = list->VtxBuffer.Size;
  list->AddText(face, font_size, at, rgb(200, 200, 224), TITLE);
  for (int v = first; v < list->VtxBuffer.Size; ++v) list->VtxBuffer[v].pos.x += 0.8f;
}

} // namespace vhm
