/*
 * Turns version texts into lists of numbers and compares those from left to right, so 1.10 is
 * newer than 1.9.
 */
#include "core/version.hpp"

#include <algorithm>
#include <charconv>

namespace vhm {

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so "5a" parses as 5 and only the end check rejects
  // it; an empty text is an error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text) {
  text = text.substr(0, text.find('-'));
  std::vector<std::uint64_t> numbers;
  while (true) {
    const std::size_t dot = text.find('.');
    const auto number = parse_u64(text.substr(0, dot));
    if (!number) return std::nullopt;
    numbers.push_back(*number);
    if (dot == std::string_view::npos) return numbers;
    // After a trailing dot, as in "1.", an empty piece remains, which parse_u64 rejects next
    // round.
    text.remove_prefix(dot + 1);
  }
}

bool is_newer(std::string_view candidate, std::string_view current) {
  auto a = parse_version(candidate);
  if (!a) return false;
  auto b = parse_version(current);
  if (!b) return true;
  // Missing numbers count as 0: 1.5 and 1.5.0 are the same version.
  const std::size_t length = std::max(a->size(), b->size());
  a->resize(length);
  b->resize(length);
  return *a > *b;
}

} // namespace vhm
