#pragma once
// The fonts built into the program, loaded into the GUI's atlas at the sizes the screens
// use. The atlas starts with Latin-1 and gains the characters of drawn texts as they
// appear: Latin Extended, Greek and Cyrillic from the built-in faces, any other script from
// the desktop's fonts, and a character no font has is drawn as U+FFFD (or '?' on a desktop
// without fontconfig or a font that has U+FFFD).

#include <string>
#include <string_view>

struct ImFont;

namespace vhm {

enum class Face { Proportional, Strong, Monospace };

inline constexpr const char* FONTCONFIG_LIBRARY = "libfontconfig.so.1";

// Adds every face and size, with Latin-1, to the current ImGui context's font atlas; the
// first font (proportional 13) becomes the default. Characters noted for an earlier atlas
// are forgotten. The text faces are rasterised at their size times scale (the screen
// pixels per logical pixel) and shown at their size; the title's pixel-art sizes
// (monospace 22 and 25) are rasterised at their size alone. fontconfig_library names the
// library asked for the desktop's fonts.
void load_fonts(float scale = 1.0f, const std::string& fontconfig_library = FONTCONFIG_LIBRARY);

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

} // namespace vhm
