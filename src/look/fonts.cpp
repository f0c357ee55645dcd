#include "look/fonts.hpp"

#include <algorithm>
#include <deque>
#include <imgui.h>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "look/desktop_fonts.hpp"
#include "look/glyphs.hpp"
#include "platform/embedded.hpp"
#include "platform/os.hpp"

VHM_EMBEDDED(vhm_font_ubuntu_light)
VHM_EMBEDDED(vhm_font_ubuntu_bold)
VHM_EMBEDDED(vhm_font_hack)

namespace vhm {

namespace {

// Pixel art (the title) is rasterised as on an unscaled screen and magnified by whole
// numbers where it is drawn; text is rasterised for the screen.
enum class Raster { Text, PixelArt };

struct FontSize {
  Face face = Face::Proportional;
  int size = 13; // logical pixels
  Raster raster = Raster::Text;
};

// Only the sizes something draws with: every face costs start-up time in the atlas. The
// first is the default. Proportional: small 9, body and buttons 13, headings 18; the
// title at 22 (help) and 25 (main view).
constexpr FontSize FONT_SIZES[] = {
    {Face::Proportional, 13},
    {Face::Proportional, 9},
    {Face::Proportional, 18},
    {Face::Strong, 13},
    {Face::Strong, 15},
    {Face::Monospace, 13},
    {Face::Monospace, 15},
    {Face::Monospace, 22, Raster::PixelArt},
    {Face::Monospace, 25, Raster::PixelArt},
    {Face::Monospace, 26},
};
constexpr Face FACES[] = {Face::Proportional, Face::Strong, Face::Monospace};

std::span<const std::uint8_t> face_bytes(Face face) {
  switch (face) {
  case Face::Strong: return vhm_font_ubuntu_bold_bytes();
  case Face::Monospace: return vhm_font_hack_bytes();
  case Face::Proportional: break;
  }
  return vhm_font_ubuntu_light_bytes();
}

struct Atlas {
  std::map<std::pair<Face, int>, ImFont*> fonts;
  GlyphNeeds needs;
  std::unique_ptr<DesktopFonts> desktop;
  // The atlas reads the glyph ranges while it builds; they live here until the next load.
  std::deque<std::vector<ImWchar>> ranges;
  // Screen pixels per logical pixel.
  float scale = 1.0f;
};

Atlas& atlas() {
  static Atlas state;
  return state;
}

// Ranges as the atlas takes them: pairs of first and last, closed by 0.
const ImWchar* glyph_ranges(Atlas& state, const std::vector<char32_t>& characters) {
  std::vector<ImWchar>& ranges = state.ranges.emplace_back();
  for (const char32_t c : characters) {
    if (!ranges.empty() && ranges.back() + 1u == c)
      ranges.back() = static_cast<ImWchar>(c);
    else
      ranges.insert(ranges.end(), {static_cast<ImWchar>(c), static_cast<ImWchar>(c)});
  }
  ranges.push_back(0);
  return ranges.data();
}

// Merge::Yes adds the glyphs to the font added last instead of making a new font.
enum class Merge { No, Yes };

// A face rasterised at size times raster_scale and shown at size: on a scaled screen each
// glyph is drawn from pixels of the screen's own size, so text stays sharp.
ImFont* add(std::span<const std::uint8_t> ttf, int index, float size, float raster_scale,
            const ImWchar* ranges, Merge merge) {
  ImFontConfig config;
  // The atlas must not free memory that lives in the executable or in the desktop fonts.
  config.FontDataOwnedByAtlas = false;
  config.FontNo = index;
  config.MergeMode = merge == Merge::Yes;
  config.GlyphRanges = ranges;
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

// Fills the atlas with every face and size: Latin-1, U+FFFD and the noted characters from
// the built-in faces, merged with desktop fonts for the characters a face lacks.
void fill_atlas(Atlas& state) {
  ImGui::GetIO().Fonts->Clear();
  state.fonts.clear();
  state.ranges.clear();
  // For each face, which desktop font draws which of the characters it lacks.
  std::map<Face, std::map<const DesktopFont*, std::vector<char32_t>>> lacking;
  bool unfound = false;
  const std::vector<char32_t> noted = state.needs.take();
  for (const Face face : FACES)
    for (const char32_t c : noted) {
      if (font_has_glyph(face_bytes(face), 0, c)) continue;
      const DesktopFont* desktop = state.desktop ? state.desktop->font_for(c) : nullptr;
      if (desktop != nullptr)
        lacking[face][desktop].push_back(c);
      else
        unfound = true;
    }
  // A character no font has is drawn as U+FFFD, which no built-in face has either: it comes
  // from the desktop too, or the atlas draws '?' instead.
  if (unfound && state.needs.note(REPLACEMENT_CHARACTER)) return fill_atlas(state);

  std::vector<char32_t> own = state.needs.take();
  for (char32_t c = 0x20; c < 0x100; ++c) own.push_back(c);
  own.push_back(REPLACEMENT_CHARACTER);
  std::sort(own.begin(), own.end());
  own.erase(std::unique(own.begin(), own.end()), own.end());
  const ImWchar* own_ranges = glyph_ranges(state, own);
  std::map<Face, std::vector<std::pair<const DesktopFont*, const ImWchar*>>> merged;
  for (const auto& [face, fonts] : lacking)
    for (const auto& [desktop, characters] : fonts)
      merged[face].emplace_back(desktop, glyph_ranges(state, characters));

  for (const FontSize& font : FONT_SIZES) {
    const auto size = static_cast<float>(font.size);
    const float raster_scale = font.raster == Raster::PixelArt ? 1.0f : state.scale;
    state.fonts[{font.face, font.size}] =
        add(face_bytes(font.face), 0, size, raster_scale, own_ranges, Merge::No);
    for (const auto& [desktop, ranges] : merged[font.face])
      add(desktop->bytes, desktop->index, size, raster_scale, ranges, Merge::Yes);
  }
  ImGui::GetIO().FontDefault = state.fonts[{FONT_SIZES[0].face, FONT_SIZES[0].size}];
}

} // namespace

void load_fonts(float scale, const std::string& fontconfig_library) {
  Atlas& state = atlas();
  state.needs = GlyphNeeds();
  state.scale = scale;
  state.desktop = std::make_unique<DesktopFonts>(fontconfig_library);
  fill_atlas(state);
}

float logical_size(const ImFont* face) { return face->FontSize * face->Scale; }

ImFont* font(Face face, int size) {
  const auto& fonts = atlas().fonts;
  const auto found = fonts.find({face, size});
  if (found != fonts.end()) return found->second;
  return ImGui::GetIO().FontDefault;
}

void note_drawn_text(std::string_view text) { atlas().needs.note(text); }

bool fonts_outdated() { return atlas().needs.changed(); }

void rebuild_fonts() {
  Atlas& state = atlas();
  fill_atlas(state);
  if (ImGui::GetIO().Fonts->Build()) return;
  // A desktop font the atlas could not read after all: the built-in faces alone.
  state.desktop.reset();
  fill_atlas(state);
  ImGui::GetIO().Fonts->Build();
}

} // namespace vhm
