#include "staging.hpp"

#include <charconv>
#include <iterator>
#include <system_error>
#include <vector>

#include "core/text.hpp"

namespace vhm::bridge {

namespace {

// The keys of the launcher's configuration that a supported release may know by another
// name: from `since` on a release reads `name`, before it `older_name` in the same section,
// with values that mean the same there. cycles takes a number as a fixed count as
// cpu_cycles does; windowresolution takes small, medium, large and WIDTHxHEIGHT as
// window_size does; glshader knows the shaders sharp and crt-auto by those names.
struct RenamedKey {
  std::string_view section;
  std::string_view name;
  std::string_view older_name;
  Release since;
};
constexpr RenamedKey RENAMED_KEYS[] = {
    {"cpu", "cpu_cycles", "cycles", {0, 82}},
    {"sdl", "window_size", "windowresolution", {0, 83}},
    {"render", "shader", "glshader", {0, 83}},
};

// The keys that the release knows by their older names.
std::vector<RenamedKey> renamed_for(Release release) {
  std::vector<RenamedKey> renamed;
  for (const RenamedKey& key : RENAMED_KEYS)
    if (release < key.since) renamed.push_back(key);
  return renamed;
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string_view>& names) {
  std::string result;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) result += i + 1 == names.size() ? " and " : ", ";
    result += names[i];
  }
  return result;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::optional<Release> staging_release(std::string_view version_answer) {
  std::string_view line;
  while (line.empty() && !version_answer.empty()) {
    const std::size_t end = version_answer.find('\n');
    line = trim_ascii_space(version_answer.substr(0, end));
    version_answer.remove_prefix(end == std::string_view::npos ? version_answer.size() : end + 1);
  }
  for (const std::string_view name : {"dosbox-staging", "dosbox staging"})
    if (equals_ignoring_ascii_case(line.substr(0, name.size()), name))
      return release_number(line.substr(name.size()));
  return std::nullopt;
}

std::string_view flatpak_version(std::string_view info_answer) {
  constexpr std::string_view LABEL = "Version:";
  while (!info_answer.empty()) {
    const std::size_t end = info_answer.find('\n');
    const std::string_view line = trim_ascii_space(info_answer.substr(0, end));
    info_answer.remove_prefix(end == std::string_view::npos ? info_answer.size() : end + 1);
    if (line.starts_with(LABEL)) return trim_ascii_space(line.substr(LABEL.size()));
  }
  return {};
}

std::optional<Release> release_number(std::string_view text) {
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!digit(text[i]) || (i > 0 && digit(text[i - 1]))) continue;
    Release release;
    const auto [dot, major_error] = std::from_chars(text.data() + i, end, release.major);
    if (dot + 1 >= end || *dot != '.' || !digit(dot[1])) continue;
    if (major_error != std::errc{} ||
        std::from_chars(dot + 1, end, release.minor).ec != std::errc{})
      return std::nullopt;
    return release;
  }
  return std::nullopt;
}

std::string config_for_release(std::string_view config, Release release) {
  const std::vector<RenamedKey> renamed = renamed_for(release);
  std::string result;
  std::string section;
  while (!config.empty()) {
    const std::size_t end = config.find('\n');
    const std::string_view line = config.substr(0, end == std::string_view::npos ? end : end + 1);
    config.remove_prefix(line.size());
    const std::string_view trimmed = trim_ascii_space(line);
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']')
      section = ascii_lower(trim_ascii_space(trimmed.substr(1, trimmed.size() - 2)));
    const std::size_t equals = line.find('=');
    const RenamedKey* match = nullptr;
    if (equals != std::string_view::npos) {
      const std::string key = ascii_lower(trim_ascii_space(line.substr(0, equals)));
      for (const RenamedKey& candidate : renamed)
        if (candidate.section == section && candidate.name == key) match = &candidate;
    }
    if (match == nullptr) {
      result += line;
      continue;
    }
    result += match->older_name;
    result += ' ';
    result += line.substr(equals);
  }
  return result;
}

bool reads_names_as_written(Release release) { return renamed_for(release).empty(); }

std::string older_names(Release release) {
  const std::vector<RenamedKey> renamed = renamed_for(release);
  if (renamed.empty()) return {};
  std::vector<std::string_view> older;
  std::vector<std::string_view> newer;
  for (const RenamedKey& key : renamed) {
    older.push_back(key.older_name);
    newer.push_back(key.name);
  }
  return listed(older) + " in place of " + listed(newer);
}

} // namespace vhm::bridge
