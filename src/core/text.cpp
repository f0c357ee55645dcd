#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

namespace vhm {

namespace {

// The UTF-8 forms of the white space characters beyond ASCII.
constexpr std::array<std::string_view, 19> WIDE_SPACES = {
    "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
    "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};

char lower_letter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::string_view HEX_DIGITS = "0123456789abcdef";

int hex_value(char c) {
  const std::size_t at = HEX_DIGITS.find(lower_letter(c));
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// The lead bytes of the valid UTF-8 sequences beyond ASCII: the sequence's length and the
// range of its second byte (every later one is 80-BF), which rules out overlong forms,
// surrogates and values past U+10FFFF.
struct Lead {
  unsigned char first, last;
  int length;
  unsigned char low, high;
};
constexpr Lead LEADS[] = {{0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF},
                          {0xE1, 0xEC, 3, 0x80, 0xBF}, {0xED, 0xED, 3, 0x80, 0x9F},
                          {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
                          {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F}};

// Looks at the UTF-8 sequence at the start of bytes: gives its length when it is valid,
// else the negated length of its maximal invalid prefix (at least one byte), which is
// what one replacement character stands for.
int utf8_sequence(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (byte(0) < 0x80) return 1;
  const auto lead = std::ranges::find_if(
      LEADS, [&](const Lead& l) { return byte(0) >= l.first && byte(0) <= l.last; });
  if (lead == std::end(LEADS)) return -1;
  for (int i = 1; i < lead->length; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (at >= bytes.size()) return -i;
    if (byte(at) < (i == 1 ? lead->low : 0x80) || byte(at) > (i == 1 ? lead->high : 0xBF))
      return -i;
  }
  return lead->length;
}

// Removes the first character from a non-empty text and gives its bytes, or those of U+FFFD
// for an invalid sequence (for its maximal invalid prefix).
std::string_view take_character(std::string_view& bytes) {
  const int length = utf8_sequence(bytes);
  const std::string_view taken = bytes.substr(0, static_cast<std::size_t>(std::abs(length)));
  bytes.remove_prefix(taken.size());
  return length < 0 ? "\uFFFD" : taken;
}

// The letters beyond ASCII whose upper case is plain ASCII: dotless i, long s, sharp s and
// the Latin ligatures.
using Spelling = std::pair<std::string_view, std::string_view>;
constexpr Spelling ASCII_UPPER_CASES[] = {
    {"\u0131", "I"},  {"\u017f", "S"},   {"\u00df", "SS"},  {"\ufb00", "FF"}, {"\ufb01", "FI"},
    {"\ufb02", "FL"}, {"\ufb03", "FFI"}, {"\ufb04", "FFL"}, {"\ufb05", "ST"}, {"\ufb06", "ST"}};

} // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const int length = utf8_sequence(bytes);
    if (length < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(length));
  }
  return true;
}

char32_t take_code_point(std::string_view& bytes) {
  if (bytes.empty()) return 0;
  const std::string_view taken = take_character(bytes);
  // The lead byte keeps 7, 5, 4 or 3 bits of the value, each following byte 6.
  constexpr unsigned char LEAD_BITS[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t value = static_cast<unsigned char>(taken[0]) & LEAD_BITS[taken.size()];
  for (const char byte : taken.substr(1)) value = (value << 6) | (byte & 0x3F);
  return value;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) text += take_character(bytes);
  return text;
}

std::string upper_case(std::string_view raw) {
  std::string upper;
  upper.reserve(raw.size());
  while (!raw.empty()) {
    const std::string_view c = take_character(raw);
    const auto* special = std::ranges::find(ASCII_UPPER_CASES, c, &Spelling::first);
    if (special != std::end(ASCII_UPPER_CASES))
      upper += special->second;
    else if (c.size() == 1 && c[0] >= 'a' && c[0] <= 'z')
      upper += static_cast<char>(c[0] - 'a' + 'A');
    else
      upper += c;
  }
  return upper;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = lower_letter(c);
  return lower;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower_letter(x) == lower_letter(y);
         });
}

std::string_view trim_ascii_space(std::string_view text) {
  constexpr std::string_view SPACES = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(SPACES);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(SPACES) + 1 - first);
}

std::string_view trim_white_space(std::string_view text) {
  while (true) {
    const std::size_t before = text.size();
    text = trim_ascii_space(text);
    for (const auto space : WIDE_SPACES) {
      if (text.starts_with(space)) text.remove_prefix(space.size());
      if (text.ends_with(space)) text.remove_suffix(space.size());
    }
    if (text.size() == before) return text;
  }
}

std::vector<std::string> text_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

std::string hex_text(std::string_view bytes) {
  std::string text;
  text.reserve(2 * bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += HEX_DIGITS[byte >> 4];
    text += HEX_DIGITS[byte & 0x0f];
  }
  return text;
}

std::optional<std::string> bytes_from_hex(std::string_view digits) {
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int high = hex_value(digits[i]);
    const int low = hex_value(digits[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

std::string dos_text(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

} // namespace vhm
