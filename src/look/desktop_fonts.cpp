#include "look/desktop_fonts.hpp"

#include <dlfcn.h>
#include <utility>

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

// fontconfig's functions, looked up once in the library opened at run time.
struct DesktopFonts::Library {
  FcConfig* (*init_load_config_and_fonts)() = nullptr;
  FcPattern* (*pattern_create)() = nullptr;
  void (*pattern_destroy)(FcPattern*) = nullptr;
  FcCharSet* (*char_set_create)() = nullptr;
  FcBool (*char_set_add_char)(FcCharSet*, std::uint32_t) = nullptr;
  FcBool (*char_set_has_char)(const FcCharSet*, std::uint32_t) = nullptr;
  void (*char_set_destroy)(FcCharSet*) = nullptr;
  FcBool (*pattern_add_char_set)(FcPattern*, const char*, const FcCharSet*) = nullptr;
  FcBool (*config_substitute)(FcConfig*, FcPattern*, int) = nullptr;
  void (*default_substitute)(FcPattern*) = nullptr;
  FcFontSet* (*font_sort)(FcConfig*, FcPattern*, FcBool, FcCharSet**, FcResult*) = nullptr;
  void (*font_set_destroy)(FcFontSet*) = nullptr;
  FcResult (*pattern_get_string)(const FcPattern*, const char*, int, unsigned char**) = nullptr;
  FcResult (*pattern_get_integer)(const FcPattern*, const char*, int, int*) = nullptr;
  FcResult (*pattern_get_char_set)(const FcPattern*, const char*, int, FcCharSet**) = nullptr;
  FcConfig* config = nullptr;

  // The library of that name with every function and its configuration loaded, once for
  // the life of the program; null when any of it is missing.
  static const Library* shared(const std::string& name) {
    // Never destroyed: the library is not unloaded either.
    static auto* const opened = new std::map<std::string, std::unique_ptr<Library>>();
    const auto known = opened->find(name);
    if (known != opened->end()) return known->second.get();
    return ((*opened)[name] = open(name)).get();
  }

  static std::unique_ptr<Library> open(const std::string& name) {
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    auto library = std::make_unique<Library>();
    bool complete = true;
    const auto find = [&](auto& function, const char* symbol) {
      function =
          reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, symbol));
      complete = complete && function != nullptr;
    };
    find(library->init_load_config_and_fonts, "FcInitLoadConfigAndFonts");
    find(library->pattern_create, "FcPatternCreate");
    find(library->pattern_destroy, "FcPatternDestroy");
    find(library->char_set_create, "FcCharSetCreate");
    find(library->char_set_add_char, "FcCharSetAddChar");
    find(library->char_set_has_char, "FcCharSetHasChar");
    find(library->char_set_destroy, "FcCharSetDestroy");
    find(library->pattern_add_char_set, "FcPatternAddCharSet");
    find(library->config_substitute, "FcConfigSubstitute");
    find(library->default_substitute, "FcDefaultSubstitute");
    find(library->font_sort, "FcFontSort");
    find(library->font_set_destroy, "FcFontSetDestroy");
    find(library->pattern_get_string, "FcPatternGetString");
    find(library->pattern_get_integer, "FcPatternGetInteger");
    find(library->pattern_get_char_set, "FcPatternGetCharSet");
    if (!complete) return nullptr;
    library->config = library->init_load_config_and_fonts();
    if (library->config == nullptr) return nullptr;
    return library;
  }

  // The font files that have c, best match first, as (file, index in a collection).
  [[nodiscard]] std::vector<std::pair<std::filesystem::path, int>> candidates(char32_t c) const {
    std::vector<std::pair<std::filesystem::path, int>> found;
    FcPattern* pattern = pattern_create();
    FcCharSet* wanted = char_set_create();
    if (pattern == nullptr || wanted == nullptr) {
      if (pattern != nullptr) pattern_destroy(pattern);
      if (wanted != nullptr) char_set_destroy(wanted);
      return found;
    }
    char_set_add_char(wanted, c);
    pattern_add_char_set(pattern, "charset", wanted);
    config_substitute(config, pattern, FC_MATCH_PATTERN);
    default_substitute(pattern);
    FcResult result = FC_RESULT_MATCH;
    FcFontSet* sorted = font_sort(config, pattern, 1, nullptr, &result);
    pattern_destroy(pattern);
    char_set_destroy(wanted);
    if (sorted == nullptr) return found;
    for (int i = 0; i < sorted->nfont && std::ssize(found) < MAX_CANDIDATES; ++i) {
      const FcPattern* font = sorted->fonts[i];
      // The best match may still lack the character: be sure it has it.
      FcCharSet* has = nullptr;
      if (pattern_get_char_set(font, "charset", 0, &has) != FC_RESULT_MATCH || has == nullptr ||
          char_set_has_char(has, c) == 0)
        continue;
      unsigned char* file = nullptr;
      if (pattern_get_string(font, "file", 0, &file) != FC_RESULT_MATCH || file == nullptr)
        continue;
      int index = 0;
      if (pattern_get_integer(font, "index", 0, &index) != FC_RESULT_MATCH) index = 0;
      found.emplace_back(reinterpret_cast<const char*>(file), index);
    }
    font_set_destroy(sorted);
    return found;
  }
};

DesktopFonts::DesktopFonts(std::string library) : library_name_(std::move(library)) {}

DesktopFonts::~DesktopFonts() = default;

const DesktopFont* DesktopFonts::font_for(char32_t c) {
  const auto known = found_.find(c);
  if (known != found_.end()) return known->second;
  const DesktopFont* font = look_up(c);
  found_[c] = font;
  return font;
}

const DesktopFont* DesktopFonts::look_up(char32_t c) {
  for (const auto& font : fonts_)
    if (font_has_glyph(font->bytes, font->index, c)) return font.get();
  if (!opened_) {
    opened_ = true;
    library_ = Library::shared(library_name_);
  }
  if (library_ == nullptr) return nullptr;
  for (const auto& [file, index] : library_->candidates(c))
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
