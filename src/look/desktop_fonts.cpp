#include "look/desktop_fonts.hpp"

#include <utility>

#include "platform/library.hpp"
#include "platform/os.hpp"

// The atlas's own TrueType reader, to check a face before it goes into the atlas: the
// atlas would fail as a whole on a face it cannot read.
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <imstb_truetype.h>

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

} // namespace

bool font_has_glyph(std::span<const std::uint8_t> font, int index, char32_t c) {
  if (font.size() < 12 || index < 0) return false;
  const int offset = stbtt_GetFontOffsetForIndex(font.data(), index);
  if (offset < 0 || static_cast<std::size_t>(offset) >= font.size()) return false;
  stbtt_fontinfo info;
  if (stbtt_InitFont(&info, font.data(), offset) == 0) return false;
  return stbtt_FindGlyphIndex(&info, static_cast<int>(c)) != 0;
}

// fontconfig's functions as far as they are used, each under its own name and type.
#define VHM_FONTCONFIG_FUNCTIONS(X)                                                                \
  X(FcInitLoadConfigAndFonts, FcConfig*, ())                                                       \
  X(FcPatternCreate, FcPattern*, ())                                                               \
  X(FcPatternDestroy, void, (FcPattern*))                                                          \
  X(FcCharSetCreate, FcCharSet*, ())                                                               \
  X(FcCharSetAddChar, FcBool, (FcCharSet*, std::uint32_t))                                         \
  X(FcCharSetHasChar, FcBool, (const FcCharSet*, std::uint32_t))                                   \
  X(FcCharSetDestroy, void, (FcCharSet*))                                                          \
  X(FcPatternAddCharSet, FcBool, (FcPattern*, const char*, const FcCharSet*))                      \
  X(FcConfigSubstitute, FcBool, (FcConfig*, FcPattern*, int))                                      \
  X(FcDefaultSubstitute, void, (FcPattern*))                                                       \
  X(FcFontSort, FcFontSet*, (FcConfig*, FcPattern*, FcBool, FcCharSet**, FcResult*))               \
  X(FcFontSetDestroy, void, (FcFontSet*))                                                          \
  X(FcPatternGetString, FcResult, (const FcPattern*, const char*, int, unsigned char**))           \
  X(FcPatternGetInteger, FcResult, (const FcPattern*, const char*, int, int*))                     \
  X(FcPatternGetCharSet, FcResult, (const FcPattern*, const char*, int, FcCharSet**))

// fontconfig opened at run time, with its functions and its configuration.
struct DesktopFonts::Library {
  SharedLibrary handle;
#define VHM_FONTCONFIG_POINTER(name, result, parameters) result(*name) parameters = nullptr;
  VHM_FONTCONFIG_FUNCTIONS(VHM_FONTCONFIG_POINTER)
#undef VHM_FONTCONFIG_POINTER
  FcConfig* config = nullptr;

  // The library of that name with every function and its configuration loaded, once for
  // the life of the program; null when any of it is missing.
  static const Library* shared(const std::string& name) {
    // Never destroyed: the library is not unloaded either.
    static auto* const opened = new std::map<std::string, std::unique_ptr<Library>>();
    const auto [known, added] = opened->try_emplace(name);
    if (added) known->second = open(name).value_or(nullptr);
    return known->second.get();
  }

  static Result<std::unique_ptr<Library>> open(const std::string& name) {
    auto library = std::make_unique<Library>(VHM_TRY(SharedLibrary::open(name)));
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
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* wanted = FcCharSetCreate();
    FcFontSet* sorted = nullptr;
    if (pattern != nullptr && wanted != nullptr) {
      FcCharSetAddChar(wanted, c);
      FcPatternAddCharSet(pattern, "charset", wanted);
      FcConfigSubstitute(config, pattern, FC_MATCH_PATTERN);
      FcDefaultSubstitute(pattern);
      FcResult result = FC_RESULT_MATCH;
      sorted = FcFontSort(config, pattern, 1, nullptr, &result);
    }
    if (pattern != nullptr) FcPatternDestroy(pattern);
    if (wanted != nullptr) FcCharSetDestroy(wanted);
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

DesktopFonts::DesktopFonts(std::string library) : library_name_(std::move(library)) {}

DesktopFonts::~DesktopFonts() = default;

const DesktopFont* DesktopFonts::font_for(char32_t c) {
  const auto [known, added] = found_.try_emplace(c, nullptr);
  if (added) known->second = look_up(c);
  return known->second;
}

const DesktopFont* DesktopFonts::look_up(char32_t c) {
  for (const auto& font : fonts_)
    if (font_has_glyph(font->bytes, font->index, c)) return font.get();
  const Library* library = Library::shared(library_name_);
  if (library == nullptr) return nullptr;
  for (const auto& [file, index] : library->candidates(c))
    if (const DesktopFont* font = read(file, index, c)) return font;
  return nullptr;
}

const DesktopFont* DesktopFonts::read(const std::filesystem::path& file, int index, char32_t c) {
  for (const auto& font : fonts_)
    if (font->file == file && font->index == index) return nullptr; // lacks c, seen above
  auto bytes = read_file_within(file, MAX_FONT_FILE_BYTES);
  if (!bytes) return nullptr;
  auto font = std::make_unique<DesktopFont>();
  font->file = file;
  font->index = index;
  font->bytes.assign(bytes->begin(), bytes->end());
  // Bitmap fonts, Type 1 and the like are left to the next candidate.
  if (!font_has_glyph(font->bytes, font->index, c)) return nullptr;
  fonts_.push_back(std::move(font));
  return fonts_.back().get();
}

} // namespace vhm
