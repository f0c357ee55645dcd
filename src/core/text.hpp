#pragma once
// Small text helpers: UTF-8, letter case, blanks, hex digits and the configuration files of
// the DOS side.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vhm {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;
// Removes the first character from a UTF-8 text and gives it; an invalid sequence gives
// U+FFFD for the bytes that lossy_utf8 replaces by one. 0 for an empty text.
[[nodiscard]] char32_t take_code_point(std::string_view& bytes);
// Text for display: bytes that are not valid UTF-8 become U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The upper case of a text that may hold invalid UTF-8 (replaced). Besides a-z only the
// letters whose upper case is plain ASCII are changed: the names and keys compared against
// are all ASCII, so no other letter could match either way.
[[nodiscard]] std::string upper_case(std::string_view text);

// The text with A-Z made lower case; every other byte as it is.
[[nodiscard]] std::string ascii_lower(std::string_view text);
[[nodiscard]] bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// The text without ASCII blanks (space, tab, CR, LF, vertical tab, form feed) at either end.
[[nodiscard]] std::string_view trim_ascii_space(std::string_view text);
// The text without Unicode white space at either end.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// The lines of a text: split at each LF, a CR right before it dropped with it, and a
// last piece without LF counted only when it is not empty.
[[nodiscard]] std::vector<std::string> text_lines(std::string_view text);

// The bytes as lowercase hexadecimal digits, two a byte.
[[nodiscard]] std::string hex_text(std::string_view bytes);
// The bytes that the hexadecimal digits (in either case, two a byte) stand for; nothing
// for an odd count or anything that is not a digit.
[[nodiscard]] std::optional<std::string> bytes_from_hex(std::string_view digits);

// The lines joined with CR LF, and one more CR LF at the end (the DOS form).
[[nodiscard]] std::string dos_text(const std::vector<std::string>& lines);

} // namespace vhm
