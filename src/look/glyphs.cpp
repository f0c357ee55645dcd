#include "look/glyphs.hpp"

#include "core/text.hpp"

namespace vhm {

namespace {

// The toolkit's characters are 16 bits wide; it draws anything beyond as U+FFFD.
constexpr char32_t LAST_DRAWN_CHARACTER = 0xFFFF;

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
  if (in_every_atlas(c) || noted_.test(c)) return false;
  noted_.set(c);
  changed_ = true;
  return true;
}

std::vector<char32_t> GlyphNeeds::take() {
  changed_ = false;
  std::vector<char32_t> characters;
  for (char32_t c = 0x100; c <= LAST_DRAWN_CHARACTER; ++c)
    if (noted_.test(c)) characters.push_back(c);
  return characters;
}

} // namespace vhm
