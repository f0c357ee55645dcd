#pragma once
// Small text helpers: the names and configuration files of the DOS side, and hex digits.

#include <string>
#include <string_view>
#include <vector>

namespace vhm {

// The upper case of a text that may hold invalid UTF-8 (replaced). Besides a-z only the
// letters whose upper case is plain ASCII are changed (dotless i, long s, sharp s and
// the Latin ligatures): the names and keys compared against are all ASCII, so every
// other letter could never match either way.
[[nodiscard]] std::string upper_case(std::string_view text);

// The text without Unicode white space at either end.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// The lines of a text: split at each LF, a CR right before it dropped with it, and a
// last piece without LF counted only when it is not empty.
[[nodiscard]] std::vector<std::string> text_lines(std::string_view text);

// The bytes as lowercase hexadecimal digits, two a byte.
[[nodiscard]] std::string hex_text(std::string_view bytes);

// The lines joined with CR LF, and one more CR LF at the end (the DOS form).
[[nodiscard]] std::string dos_text(const std::vector<std::string>& lines);

} // namespace vhm
