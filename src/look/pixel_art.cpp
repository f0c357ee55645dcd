#include "look/pixel_art.hpp"

#include <algorithm>
#include <cmath>

namespace vhm {

float screen_scale() { return ImGui::GetIO().DisplayFramebufferScale.x; }

int pixel_art_factor(float scale) {
  // A scale a hair below a whole number (from a drawable size divided by a window size)
  // still counts as that number.
  return std::max(1, static_cast<int>(std::floor(scale + 1e-3f)));
}

ImVec2 snap_to_screen_pixel(ImVec2 position, float scale) {
  return ImVec2(std::floor(position.x * scale + 1e-3f) / scale,
                std::floor(position.y * scale + 1e-3f) / scale);
}

void snap_to_screen_pixels(ImDrawData* data, float scale) {
  if (scale == std::floor(scale)) return;
  // The two edges of a glyph lie a whole number of screen pixels apart, often both halfway
  // between two (a whole logical pixel at 1.5): a rounding error either way must not move
  // them apart, so halves round up by a margin far above the error.
  const auto snap = [scale](float at) { return std::floor(at * scale + 0.5f + 1.0f / 64) / scale; };
  for (int list = 0; list < data->CmdListsCount; ++list)
    for (ImDrawVert& vertex : data->CmdLists[list]->VtxBuffer)
      vertex.pos = ImVec2(snap(vertex.pos.x), snap(vertex.pos.y));
}

} // namespace vhm
