#include "look/fonts.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <imgui.h>
#include <imgui_internal.h>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "core/text.hpp"
#include "platform/embedded.hpp"
#include "platform/library.hpp"
#include "platform/os.hpp"

// The atlas's own TrueType reader, to check a face before it goes into the atlas: the
// atlas would fail as a whole on a face it cannot read.
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <imstb_truetype.h>

VHM_EMBEDDED(vhm_font_ubuntu_light)
VHM_EMBEDDED(vhm_font_ubuntu_bold)
VHM_EMBEDDED(vhm_font_hack)

namespace vhm {

namespace {

// Collections of every script run to some tens of megabytes; anything larger is no font
// worth keeping in memory for a few glyphs.
constexpr std::size_t MAX_FONT_FILE_BYTES = 64u << 20;
// How many of the best matches are tried before a character counts as having no font.
constexpr int MAX_CANDIDATES = 8;

// fontconfig's types, as far as they are used: FcFontSet's layout is part of its ABI.
using FcBool = int;
using FcResult = int;
constexpr FcResult FC_RESULT_MATCH = 0;
constexpr int FC_MATCH_PATTERN = 0;
struct FcConfig;
struct FcPattern;
struct FcCharSet;
struct FcFontSet {
  int nfont;
  int sfont;
  FcPattern** fonts;
};

// True when the atlas's TrueType reader can read the face (its index in a collection, 0 in
// a single font file) and the face has a glyph for c.
bool font_has_glyph(std::span<const std::uint8_t> font, int index, char32_t c) {
  if (font.size() < 12 || index < 0) return false;
  const int offset = stbtt_GetFontOffsetForIndex(font.data(), index);
  if (offset < 0 || static_cast<std::size_t>(offset) >= font.size()) return false;
  stbtt_fontinfo info;
  if (stbtt_InitFont(&info, font.data(), offset) == 0) return false;
  return stbtt_FindGlyphIndex(&info, static_cast<int>(c)) != 0;
}

// A desktop font file, read whole and kept while the atlas uses it.
struct DesktopFont {
  std::filesystem::path file;
  int index = 0; // the face in a collection (.ttc)
  std::vector<std::uint8_t> bytes;
};

// fontconfig's functions as far as they are used, each under its own name and type.
#define VHM_FONTCONFIG_FUNCTIONS(X)                                                                \
  X(FcInitLoadConfigAndFonts, FcConfig*, ())                                                       \
  X(FcNameParse, FcPattern*, (const unsigned char*))                                               \
  X(FcPatternDestroy, void, (FcPattern*))                                                          \
  X(FcCharSetHasChar, FcBool, (const FcCharSet*, std::uint32_t))                                   \
  X(FcConfigSubstitute, FcBool, (FcConfig*, FcPattern*, int))                                      \
  X(FcDefaultSubstitute, void, (FcPattern*))                                                       \
  X(FcFontSort, FcFontSet*, (FcConfig*, FcPattern*, FcBool, FcCharSet**, FcResult*))               \
  X(FcFontSetDestroy, void, (FcFontSet*))                                                          \
  X(FcPatternGetString, FcResult, (const FcPattern*, const char*, int, unsigned char**))           \
  X(FcPatternGetInteger, FcResult, (const FcPattern*, const char*, int, int*))                     \
  X(FcPatternGetCharSet, FcResult, (const FcPattern*, const char*, int, FcCharSet**))

// fontconfig opened at run time, with its functions and its configuration.
struct Fontconfig {
  SharedLibrary handle;
#define VHM_FONTCONFIG_POINTER(name, result, parameters) result(*name) parameters = nullptr;
  VHM_FONTCONFIG_FUNCTIONS(VHM_FONTCONFIG_POINTER)
#undef VHM_FONTCONFIG_POINTER
  FcConfig* config = nullptr;

  // The library of that name with every function and its configuration loaded, once for
  // the life of the program; null when any of it is missing.
  static const Fontconfig* shared(const std::string& name) {
    // Never destroyed: the library is not unloaded either.
    static auto* const opened = new std::map<std::string, std::unique_ptr<Fontconfig>>();
    const auto [known, added] = opened->try_emplace(name);
    if (added) known->second = open(name).value_or(nullptr);
    return known->second.get();
  }

  static Result<std::unique_ptr<Fontconfig>> open(const std::string& name) {
    auto library = std::make_unique<Fontconfig>(VHM_TRY(SharedLibrary::open(name)));
#define VHM_FONTCONFIG_LOOKUP(name, result, parameters)                                            \
  VHM_TRY(library->handle.find(library->name, #name));
    VHM_FONTCONFIG_FUNCTIONS(VHM_FONTCONFIG_LOOKUP)
#undef VHM_FONTCONFIG_LOOKUP
    library->config = library->FcInitLoadConfigAndFonts();
    if (library->config == nullptr) return std::unexpected(name + " has no configuration");
    return library;
  }

  // The font files that have c, best match first, as (file, index in a collection).
  [[nodiscard]] std::vector<std::pair<std::filesystem::path, int>> candidates(char32_t c) const {
    std::vector<std::pair<std::filesystem::path, int>> found;
    // A pattern of the one character, as fontconfig writes character sets: in hex.
    char name[32];
    std::snprintf(name, sizeof name, ":charset=%x", static_cast<unsigned>(c));
    FcPattern* pattern = FcNameParse(reinterpret_cast<const unsigned char*>(name));
    if (pattern == nullptr) return found;
    FcConfigSubstitute(config, pattern, FC_MATCH_PATTERN);
    FcDefaultSubstitute(pattern);
    FcResult result = FC_RESULT_MATCH;
    FcFontSet* sorted = FcFontSort(config, pattern, 1, nullptr, &result);
    FcPatternDestroy(pattern);
    if (sorted == nullptr) return found;
    for (int i = 0; i < sorted->nfont && std::ssize(found) < MAX_CANDIDATES; ++i) {
      const FcPattern* font = sorted->fonts[i];
      // The best match may still lack the character: be sure it has it.
      FcCharSet* has = nullptr;
      if (FcPatternGetCharSet(font, "charset", 0, &has) != FC_RESULT_MATCH || has == nullptr ||
          FcCharSetHasChar(has, c) == 0)
        continue;
      unsigned char* file = nullptr;
      if (FcPatternGetString(font, "file", 0, &file) != FC_RESULT_MATCH || file == nullptr)
        continue;
      int index = 0;
      if (FcPatternGetInteger(font, "index", 0, &index) != FC_RESULT_MATCH) index = 0;
      found.emplace_back(reinterpret_cast<const char*>(file), index);
    }
    FcFontSetDestroy(sorted);
    return found;
  }
};

// Fonts of the desktop for the characters the built-in faces lack.
struct DesktopFonts {
  std::string library; // the file name of fontconfig's shared library
  std::map<char32_t, const DesktopFont*> found;
  std::vector<std::unique_ptr<DesktopFont>> fonts;

  // A font with a glyph for c that the atlas can read; null when fontconfig cannot be
  // loaded or no font has c. Each character is looked up once, and a font already found
  // for another character is preferred.
  [[nodiscard]] const DesktopFont* font_for(char32_t c) {
    const auto [known, added] = found.try_emplace(c, nullptr);
    if (added) known->second = look_up(c);
    return known->second;
  }

  const DesktopFont* look_up(char32_t c) {
    for (const auto& font : fonts)
      if (font_has_glyph(font->bytes, font->index, c)) return font.get();
    const Fontconfig* fontconfig = Fontconfig::shared(library);
    if (fontconfig == nullptr) return nullptr;
    for (const auto& [file, index] : fontconfig->candidates(c)) {
      // A font read before lacks c, as seen above.
      if (std::ranges::any_of(
              fonts, [&](const auto& font) { return font->file == file && font->index == index; }))
        continue;
      auto bytes = read_file_within(file, MAX_FONT_FILE_BYTES);
      if (!bytes) continue;
      auto font = std::make_unique<DesktopFont>(
          DesktopFont{.file = file, .index = index, .bytes = {bytes->begin(), bytes->end()}});
      // Bitmap fonts, Type 1 and the like are left to the next candidate.
      if (!font_has_glyph(font->bytes, font->index, c)) continue;
      return fonts.emplace_back(std::move(font)).get();
    }
    return nullptr;
  }
};

// The toolkit's characters are 16 bits wide; it draws anything beyond as U+FFFD.
constexpr char32_t LAST_DRAWN_CHARACTER = 0xFFFF;

// Every build of the atlas has printable ASCII and, so that the launcher's own texts never
// cost a rebuild, the footer's middle dot. Any other character, Latin-1 too, comes in once
// a text with it is drawn: most starts draw none, and each glyph is rasterised at every
// size.
constexpr char32_t OWN_TEXT_CHARACTERS[] = {0xB7};

bool always_in_atlas(char32_t c) {
  return c < 0x80 || std::ranges::find(OWN_TEXT_CHARACTERS, c) != std::end(OWN_TEXT_CHARACTERS);
}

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
  std::optional<DesktopFonts> desktop;
  // The atlas reads the glyph ranges while it builds; they live here until the next load.
  std::deque<std::vector<ImWchar>> ranges;
  // Screen pixels per logical pixel.
  float scale = 1.0f;
  // The atlas the faces go into.
  ImFontAtlas* target = nullptr;
};

Atlas atlas;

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
ImFont* add(ImFontAtlas& target, std::span<const std::uint8_t> ttf, int index, float size,
            float raster_scale, const ImWchar* ranges, Merge merge) {
  ImFontConfig config;
  // The atlas copies font data it may not free, some megabytes for all sizes. It reads the
  // data only while it builds, so the data is lent to it as its own and taken back as soon
  // as the build is over (build_atlas): it neither copies nor frees memory that lives in
  // the executable or in the desktop fonts.
  config.FontDataOwnedByAtlas = true;
  config.FontNo = index;
  config.MergeMode = merge == Merge::Yes;
  config.GlyphRanges = ranges;
  // Glyphs on whole pixels, as a screen of the game's years had them; rasterised once
  // instead of three times over, which is most of the atlas's share of the start.
  config.PixelSnapH = true;
  config.OversampleH = 1;
  ImFont* added =
      target.AddFontFromMemoryTTF(const_cast<std::uint8_t*>(ttf.data()),
                                  static_cast<int>(ttf.size()), size * raster_scale, &config);
  added->Scale = 1.0f / raster_scale;
  return added;
}

// Fills the atlas with every face and size: ASCII, the launcher's own characters, U+FFFD and
// the noted characters from the built-in faces, merged with desktop fonts for the characters
// a face lacks. The first font added is the toolkit's default.
void fill_atlas(Atlas& state) {
  state.target->Clear();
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
  for (char32_t c = ' '; c <= '~'; ++c) own.push_back(c);
  own.insert(own.end(), std::begin(OWN_TEXT_CHARACTERS), std::end(OWN_TEXT_CHARACTERS));
  own.push_back(REPLACEMENT_CHARACTER);
  std::sort(own.begin(), own.end());
  own.erase(std::unique(own.begin(), own.end()), own.end());
  const ImWchar* own_ranges = glyph_ranges(state, own);
  for (const FontSize& font : FONT_SIZES) {
    const auto size = static_cast<float>(font.size);
    const float raster_scale = font.raster == Raster::PixelArt ? 1.0f : state.scale;
    state.fonts[{font.face, font.size}] =
        add(*state.target, face_bytes(font.face), 0, size, raster_scale, own_ranges, Merge::No);
    for (const auto& [desktop, characters] : lacking[font.face])
      add(*state.target, desktop->bytes, desktop->index, size, raster_scale,
          glyph_ranges(state, characters), Merge::Yes);
  }
}

// Builds the atlas and takes back the font data lent to it, built or not; a build needs it
// filled again.
bool build_atlas(Atlas& state) {
  const bool built = state.target->Build();
  for (ImFontConfig& config : state.target->ConfigData) config.FontData = nullptr;
  return built;
}

} // namespace

bool GlyphNeeds::note(std::string_view text) {
  bool added = false;
  while (!text.empty()) {
    // Plain ASCII, most of every text, needs no decoding.
    if (static_cast<unsigned char>(text.front()) < 0x80) {
      text.remove_prefix(1);
      continue;
    }
    added |= note(take_code_point(text));
  }
  return added;
}

bool GlyphNeeds::note(char32_t c) {
  if (c > LAST_DRAWN_CHARACTER) c = REPLACEMENT_CHARACTER;
  if (always_in_atlas(c) || noted_.test(c)) return false;
  noted_.set(c);
  changed_ = true;
  return true;
}

std::vector<char32_t> GlyphNeeds::take() {
  changed_ = false;
  std::vector<char32_t> characters;
  for (char32_t c = 0x80; c <= LAST_DRAWN_CHARACTER; ++c)
    if (noted_.test(c)) characters.push_back(c);
  return characters;
}

void load_fonts(ImFontAtlas& into, float scale, const std::string& fontconfig_library) {
  atlas = Atlas{
      .desktop = DesktopFonts{.library = fontconfig_library}, .scale = scale, .target = &into};
  fill_atlas(atlas);
  build_atlas(atlas);
}

void release_font_files() {
  for (const Face face : FACES) release_pages(face_bytes(face));
}

float logical_size(const ImFont* face) { return face->FontSize * face->Scale; }

ImFont* font(Face face, int size) {
  const auto found = atlas.fonts.find({face, size});
  return found != atlas.fonts.end() ? found->second : ImGui::GetDefaultFont();
}

void note_drawn_text(std::string_view text) { atlas.needs.note(text); }

bool fonts_outdated() { return atlas.needs.changed(); }

void rebuild_fonts() {
  fill_atlas(atlas);
  if (build_atlas(atlas)) return;
  // A desktop font the atlas could not read after all: the built-in faces alone.
  atlas.desktop.reset();
  fill_atlas(atlas);
  build_atlas(atlas);
}

} // namespace vhm
