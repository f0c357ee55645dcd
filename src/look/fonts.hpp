#pragma once
// The fonts built into the program, loaded into the GUI's atlas at the sizes the screens
// use. The atlas starts with ASCII and the launcher's own characters and gains the
// characters of drawn texts as they appear: Latin-1, Latin Extended, Greek and Cyrillic
// from the built-in faces, any other script from the desktop's fonts, and a character no
// font has is drawn as U+FFFD (or '?' on a desktop without fontconfig or a font that has
// U+FFFD).

#include <bitset>
#include <string>
#include <string_view>
#include <vector>

struct ImFont;
struct ImFontAtlas;

namespace vhm {

enum class Face { Proportional, Strong, Monospace };

inline constexpr const char* FONTCONFIG_LIBRARY = "libfontconfig.so.1";

// Fills the font atlas with every face and size, with ASCII (proportional 13 first, the
// toolkit's default), and builds it; forgets the characters noted for an earlier one.
// Rebuilds go to the same atlas, and only through rebuild_fonts: the atlas keeps no font
// data to build from again. scale is the screen pixels per logical pixel;
// fontconfig_library names the library asked for the desktop's fonts. Needs no toolkit
// context, so that the atlas can be made on another thread before there is one.
void load_fonts(ImFontAtlas& into, float scale = 1.0f,
                const std::string& fontconfig_library = FONTCONFIG_LIBRARY);

// Lets the system take back the memory of the built-in font files, which nothing reads
// until the atlas is built again.
void release_font_files();

// The loaded font of that face and size in logical pixels; the default font when that
// combination was not loaded. Valid until the atlas is rebuilt.
[[nodiscard]] ImFont* font(Face face, int size);

// A loaded font's size in logical pixels (ImFont::FontSize is its rasterised size).
[[nodiscard]] float logical_size(const ImFont* face);

// Notes the characters of a text that is being drawn.
void note_drawn_text(std::string_view text);

// True when a noted character has not had its turn in the atlas yet.
[[nodiscard]] bool fonts_outdated();

// Loads the faces again with every character noted so far and builds the atlas, between
// two frames; the renderer's font texture must be made again after it.
void rebuild_fonts();

// The characters noted in drawn texts beyond those every atlas starts with (ASCII and the
// launcher's own), which every later build of the atlas holds.
// A character stays noted for good, so that the atlas never drops a glyph that a text still
// on the screen uses.
class GlyphNeeds {
public:
  // Notes the characters of a UTF-8 text as the toolkit draws them: an invalid sequence,
  // and a character beyond the toolkit's 16-bit characters, as U+FFFD. True when a
  // character beyond ASCII and the launcher's own was noted for the first time.
  bool note(std::string_view text);
  bool note(char32_t c);
  // True when a character was noted for the first time since the last take.
  [[nodiscard]] bool changed() const { return changed_; }
  // Every such character noted so far, ascending; changed() is false after it.
  [[nodiscard]] std::vector<char32_t> take();

private:
  std::bitset<0x10000> noted_;
  bool changed_ = false;
};

} // namespace vhm
