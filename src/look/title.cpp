// ImVec2 arithmetic.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <cfloat>
#include <imgui_internal.h>

#include "look/drawing.hpp"
#include "look/fonts.hpp"
#include "look/pixel_art.hpp"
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
  // The letters are pixel art: their glyphs, rasterised as on an unscaled screen, are
  // magnified by a whole number from a screen pixel, sampled nearest where that number is
  // above 1.
  const float scale = screen_scale();
  const int factor = pixel_art_factor(scale);
  const float pixel = static_cast<float>(factor) / scale;
  const ImVec2 origin = snap_to_screen_pixel(at, scale);
  const float art_size = font_size * pixel;
  ImDrawList* list = ImGui::GetWindowDrawList();
  const AtlasSampling& sampling = atlas_sampling();
  const bool magnified = factor > 1 && sampling.nearest != nullptr;
  if (magnified) list->AddCallback(sampling.nearest, nullptr);
  // Shadow, second shadow, the letters, and the letters again a little to the right so
  // that their strokes look thicker.
  list->AddText(face, art_size, origin + ImVec2(4.0f, 4.0f) * pixel, rgb(160, 0, 0), TITLE);
  list->AddText(face, art_size, origin + ImVec2(2.0f, 2.0f) * pixel, rgb(0, 160, 160), TITLE);
  list->AddText(face, art_size, origin, rgb(232, 232, 244), TITLE);
  // ImGui puts text on whole pixels, so the last pass is moved by its fraction of a pixel
  // afterwards; magnified and sampled nearest, a fraction would split the art's pixels, so
  // there it moves by a whole one.
  const float shift = magnified ? pixel : 0.8f * pixel;
  const int first = list->VtxBuffer.Size;
  list->AddText(face, art_size, origin, rgb(200, 200, 224), TITLE);
  for (int v = first; v < list->VtxBuffer.Size; ++v) list->VtxBuffer[v].pos.x += shift;
  if (magnified) list->AddCallback(sampling.smooth, nullptr);
}

} // namespace vhm
