#pragma once
// Reading the lines of an emulator configuration: blanks and letter case do not count.

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace vhm::bridge {

inline std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

inline std::string lower(std::string_view text) {
  std::string result(text);
  std::ranges::transform(result, result.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

} // namespace vhm::bridge
