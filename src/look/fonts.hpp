#pragma once
// The fonts built into the program, loaded into the GUI's atlas at the sizes the screens use.

struct ImFont;

namespace vhm {

enum class Face { Proportional, Strong, Monospace };

// Adds every face and size to the current ImGui context's font atlas; the first font
// (proportional 13) becomes the default. The text faces are rasterised at their size
// times scale (the screen pixels per logical pixel) and shown at their size; the title's
// pixel-art sizes (monospace 22 and 25) are rasterised at their size alone.
void load_fonts(float scale = 1.0f);

// The loaded font of that face and size in logical pixels; the default font when that
// combination was not loaded.
[[nodiscard]] ImFont* font(Face face, int size);

// A loaded font's size in logical pixels (ImFont::FontSize is its rasterised size).
[[nodiscard]] float logical_size(const ImFont* face);

} // namespace vhm
