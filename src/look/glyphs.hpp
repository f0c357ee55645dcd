#pragma once
// The characters that drawn texts need beyond those every build of the font atlas holds.

#include <bitset>
#include <string_view>
#include <vector>

namespace vhm {

// Every build of the atlas holds Latin-1; other characters only once a text needed them.
[[nodiscard]] constexpr bool in_every_atlas(char32_t c) { return c < 0x100; }

// The characters noted in drawn texts. A character stays noted for good, so that the atlas
// never drops a glyph that a text still on the screen uses.
class GlyphNeeds {
public:
  // Notes the characters of a UTF-8 text as the toolkit draws them: an invalid sequence,
  // and a character beyond the toolkit's 16-bit characters, as U+FFFD. True when a
  // character beyond Latin-1 was noted for the first time.
  bool note(std::string_view text);
  // The same for one character.
  bool note(char32_t c);
  // True when a character was noted for the first time since the last take.
  [[nodiscard]] bool changed() const { return changed_; }
  // Every character beyond Latin-1 noted so far, ascending; changed() is false after it.
  [[nodiscard]] std::vector<char32_t> take();

private:
  std::bitset<0x10000> noted_;
  bool changed_ = false;
};

} // namespace vhm
