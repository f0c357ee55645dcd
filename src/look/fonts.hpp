#pragma once
// The fonts built into the program, loaded into the GUI's atlas at the sizes the screens use.

struct ImFont;

namespace vhm {

enum class Face { Proportional, Strong, Monospace };

// Adds every face and size to the current ImGui context's font atlas; the first font
// (proportional 13) becomes the default.
void load_fonts();

// The loaded font of that face and size in logical pixels; the default font when that
// combination was not loaded.
[[nodiscard]] ImFont* font(Face face, int size);

} // namespace vhm
