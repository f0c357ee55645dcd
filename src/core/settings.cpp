#include "core/settings.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

#include "core/data_dir.hpp"
#include "platform/os.hpp"

namespace vhm {

const char* picture_name(Picture picture) {
  constexpr const char* NAMES[] = {"Sharp", "PixelPerfect", "Crt"}; // in the order of Picture
  return NAMES[static_cast<int>(picture)];
}

namespace {

// Far more than any settings file the launcher writes (a few hundred bytes), and little
// enough to hold whatever else is found there.
constexpr std::size_t SETTINGS_MAX_BYTES = 1 << 20;

using json = nlohmann::json;

SettingsReading nothing_read(std::string why) { return {.trouble = std::move(why)}; }

// The line of the byte at offset, counted from 1, for a reader who opens the file.
std::string line_of(std::string_view bytes, std::size_t offset) {
  const auto before = bytes.substr(0, std::min(offset, bytes.size()));
  return std::to_string(std::ranges::count(before, '\n') + 1);
}

// The names quoted and joined for a message: "a", "a" and "b", "a", "b" and "c".
std::string quoted_list(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += "\"" + names[i] + "\"";
  }
  return text;
}

bool only_blanks(std::string_view bytes) {
  return bytes.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

} // namespace

SettingsReading read_settings_bytes(std::string_view bytes) {
  if (only_blanks(bytes)) return {};
  std::set<std::string> seen;
  std::optional<std::string> repeated;
  const json::parser_callback_t note_keys = [&](int depth, json::parse_event_t event,
                                                json& parsed) {
    if (depth == 1 && event == json::parse_event_t::key && !repeated &&
        !seen.insert(parsed.get<std::string>()).second)
      repeated = parsed.get<std::string>();
    return true;
  };
  json document;
  // The reader says where it stopped only by throwing; its stop is this reading's value.
  try {
    document = json::parse(bytes, note_keys);
  } catch (const json::exception& error) {
    const auto* syntax = dynamic_cast<const json::parse_error*>(&error);
    if (syntax != nullptr && syntax->byte > bytes.size())
      return nothing_read("it ends before its last \"}\", as if cut short");
    return nothing_read(fill("it has a mistake on line {}",
                             {line_of(bytes, syntax != nullptr ? syntax->byte - 1 : 0)}));
  }
  if (repeated) return nothing_read(fill("\"{}\" is given twice", {*repeated}));
  if (!document.is_object()) return nothing_read("it doesn't hold its settings in { }");

  SettingsReading reading{.record = true};
  Settings& settings = reading.settings;
  std::vector<std::string> unusable;
  // A known key whose value is of the wrong kind costs only that key.
  const auto value = [&](const char* key, json::value_t type) -> const json* {
    const auto found = document.find(key);
    if (found == document.end()) return nullptr;
    if (found->type() == type) return &*found;
    unusable.emplace_back(key);
    return nullptr;
  };
  if (const json* name = value("picture", json::value_t::string)) {
    bool known = false;
    for (const Picture picture : {Picture::Sharp, Picture::PixelPerfect, Picture::Crt}) {
      if (*name != picture_name(picture)) continue;
      settings.picture = picture;
      known = true;
    }
    if (!known) unusable.emplace_back("picture");
  }
  if (const json* on = value("fullscreen", json::value_t::boolean))
    settings.fullscreen = on->get<bool>();
  for (const auto& [key, field] :
       {std::pair{"server", &settings.server}, std::pair{"dos_version", &settings.dos_version},
        std::pair{"launcher_version", &settings.launcher_version}})
    if (const json* text = value(key, json::value_t::string)) *field = text->get<std::string>();
  // One value of another kind spoils the whole record of installed files.
  if (const json* installed = value("installed", json::value_t::object)) {
    for (const auto& [name, digest] : installed->items()) {
      if (!digest.is_string()) {
        settings.installed.clear();
        unusable.emplace_back("installed");
        break;
      }
      settings.installed[name] = digest.get<std::string>();
    }
  }
  if (!unusable.empty())
    reading.trouble = fill(unusable.size() == 1 ? "{} has a value the launcher can't use"
                                                : "{} have values the launcher can't use",
                           {quoted_list(unusable)});
  return reading;
}

SettingsReading read_settings_file(const std::filesystem::path& data_dir) {
  const auto path = DataFolder(data_dir).settings();
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  // Only a regular file can be the player's settings; anything else holds none to lose (and
  // a folder there makes the save say why it fails).
  if (status.type() != std::filesystem::file_type::regular) return {};
  if (std::filesystem::file_size(path, error) > SETTINGS_MAX_BYTES && !error)
    return nothing_read("it is over 1 MB, far more than any settings file");
  const auto bytes = read_file_within(path, SETTINGS_MAX_BYTES);
  if (!bytes) return nothing_read(fill("it can't be read: {}", {bytes.error()}));
  return read_settings_bytes(*bytes);
}

std::optional<Settings> parse_settings(std::string_view bytes) {
  auto reading = read_settings_bytes(bytes);
  if (!reading.record) return std::nullopt;
  return std::move(reading.settings);
}

Settings load_settings(const std::filesystem::path& data_dir) {
  return read_settings_file(data_dir).settings;
}

std::string settings_text(const Settings& settings) {
  const nlohmann::ordered_json record = {
      {"picture", picture_name(settings.picture)},
      {"fullscreen", settings.fullscreen},
      {"server", settings.server},
      {"installed", settings.installed},
      {"dos_version", settings.dos_version},
      {"launcher_version", settings.launcher_version},
  };
  // Escapes only what JSON requires; bytes that are not UTF-8 become U+FFFD, as anything
  // else would make the file unreadable.
  return record.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Status write_settings(const std::filesystem::path& data_dir, const Settings& settings) {
  // Replaced as a whole: an empty file left by a crash would read as the defaults and lose
  // the player's choices. One that already says the same is left alone: every start saves
  // the launcher's version, and an unneeded flush there delays the first frame.
  const auto path = DataFolder(data_dir).settings();
  if (auto written = write_if_different(path, settings_text(settings)); !written)
    return std::unexpected(
        fill("Couldn't save the settings ({}): {}", {path.string(), written.error()}));
  return {};
}

Result<SettingsSaved> save_settings(const std::filesystem::path& data_dir, Settings& settings,
                                    std::initializer_list<SettingsField> changed) {
  SettingsReading reading = read_settings_file(data_dir);
  SettingsSaved saved;
  if (reading.trouble) {
    // Renamed rather than copied: a file the launcher may not read can still be moved, and
    // the player's file stays byte for byte what it was.
    const auto path = DataFolder(data_dir).settings();
    const auto kept = unreadable_settings(data_dir);
    if (auto moved = rename_path(path, kept); !moved)
      return std::unexpected(fill("Couldn't save the settings ({}): {}, and it couldn't be kept "
                                  "as {}: {}. It is left as it is",
                                  {path.string(), *reading.trouble, kept.string(), moved.error()}));
    saved.kept = reading;
  }
  Settings merged = reading.record ? reading.settings : settings;
  for (const SettingsField field : changed) {
    switch (field) {
    case SettingsField::Picture: merged.picture = settings.picture; break;
    case SettingsField::Fullscreen: merged.fullscreen = settings.fullscreen; break;
    case SettingsField::Server: merged.server = settings.server; break;
    case SettingsField::Installed: merged.installed = settings.installed; break;
    case SettingsField::DosVersion: merged.dos_version = settings.dos_version; break;
    case SettingsField::LauncherVersion: merged.launcher_version = settings.launcher_version; break;
    }
  }
  settings = std::move(merged);
  VHM_TRY(write_settings(data_dir, settings));
  return saved;
}

} // namespace vhm
