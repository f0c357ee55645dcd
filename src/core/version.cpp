#include "core/version.hpp"

#include <algorithm>

namespace vhm {

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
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
