#include "look/fonts.hpp"

#include <imgui.h>
#include <map>
#include <utility>

#include "platform/embedded.hpp"

VHM_EMBEDDED(vhm_font_ubuntu_light)
VHM_EMBEDDED(vhm_font_ubuntu_bold)
VHM_EMBEDDED(vhm_font_hack)

namespace vhm {

namespace {

std::map<std::pair<Face, int>, ImFont*>& loaded() {
  static std::map<std::pair<Face, int>, ImFont*> fonts;
  return fonts;
}

// A face rasterised at size times raster_scale and shown at size: on a scaled screen each
// glyph is drawn from pixels of the screen's own size, so text stays sharp.
ImFont* add(std::span<const std::uint8_t> ttf, float size, float raster_scale) {
  ImFontConfig config;
  // The atlas must not free memory that lives in the executable.
  config.FontDataOwnedByAtlas = false;
  // Glyphs on whole pixels, as a screen of the game's years had them; rasterised once
  // instead of three times over, which is most of the atlas's share of the start.
  config.PixelSnapH = true;
  config.OversampleH = 1;
  ImFont* added = ImGui::GetIO().Fonts->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(ttf.data()),
                                                             static_cast<int>(ttf.size()),
                                                             size * raster_scale, &config);
  added->Scale = 1.0f / raster_scale;
  return added;
}

} // namespace

void load_fonts(float scale) {
  auto& fonts = loaded();
  fonts.clear();
  // Only the sizes something draws with: every face costs start-up time in the atlas.
  // Proportional: small 9, body and buttons 13, headings 18.
  fonts[{Face::Proportional, 13}] = add(vhm_font_ubuntu_light_bytes(), 13, scale);
  for (const int size : {9, 18})
    fonts[{Face::Proportional, size}] =
        add(vhm_font_ubuntu_light_bytes(), static_cast<float>(size), scale);
  for (const int size : {13, 15})
    fonts[{Face::Strong, size}] =
        add(vhm_font_ubuntu_bold_bytes(), static_cast<float>(size), scale);
  for (const int size : {13, 15, 26})
    fonts[{Face::Monospace, size}] = add(vhm_font_hack_bytes(), static_cast<float>(size), scale);
  // The title's sizes are pixel art: rasterised as on an unscaled screen and magnified by
  // whole numbers where they are drawn.
  for (const int size : {22, 25})
    fonts[{Face::Monospace, size}] = add(vhm_font_hack_bytes(), static_cast<float>(size), 1.0f);
  ImGui::GetIO().FontDefault = fonts[{Face::Proportional, 13}];
}

float logical_size(const ImFont* face) { return face->FontSize * face->Scale; }

ImFont* font(Face face, int size) {
  const auto& fonts = loaded();
  const auto found = fonts.find({face, size});
  if (found != fonts.end()) return found->second;
  return ImGui::GetIO().FontDefault;
}

} // namespace vhm
