#include "core/settings.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "core/text.hpp"
#include "platform/os.hpp"

namespace vhm {

const char* picture_name(Picture picture) {
  switch (picture) {
  case Picture::Sharp: return "Sharp";
  case Picture::PixelPerfect: return "PixelPerfect";
  case Picture::Crt: return "Crt";
  }
  return "Sharp";
}

namespace {

// Far more than any settings file the launcher writes (a few hundred bytes), and little
// enough to hold whatever else is found there.
constexpr std::size_t SETTINGS_MAX_BYTES = 1 << 20;

using json = nlohmann::json;

// Reads the document straight into a Settings record. A top-level value that is not an
// object arrives at depth 0, where every handler fails. Any breach of the rules stops the
// parse, so the caller gets either a complete record or the defaults, never a mixture.
class SettingsReader : public nlohmann::json_sax<json> {
public:
  Settings settings;

  bool null() override { return scalar_is_ignored(); }
  bool boolean(bool value) override {
    if (scalar_is_ignored()) return true;
    if (depth_ != 1 || key_ != "fullscreen") return false;
    settings.fullscreen = value;
    return true;
  }
  bool number_integer(number_integer_t) override { return scalar_is_ignored(); }
  bool number_unsigned(number_unsigned_t) override { return scalar_is_ignored(); }
  bool number_float(number_float_t, const string_t&) override { return scalar_is_ignored(); }
  bool binary(binary_t&) override { return false; }

  bool string(string_t& value) override {
    if (scalar_is_ignored()) return true;
    if (depth_ == 2) { // a value inside "installed"; the last of a repeated key wins
      settings.installed[installed_key_] = value;
      return true;
    }
    if (depth_ != 1) return false;
    if (key_ == "server")
      settings.server = value;
    else if (key_ == "dos_version")
      settings.dos_version = value;
    else if (key_ == "launcher_version")
      settings.launcher_version = value;
    else if (key_ == "picture") {
      if (value == "Sharp")
        settings.picture = Picture::Sharp;
      else if (value == "PixelPerfect")
        settings.picture = Picture::PixelPerfect;
      else if (value == "Crt")
        settings.picture = Picture::Crt;
      else
        return false;
    } else
      return false;
    return true;
  }

  bool start_object(std::size_t) override {
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    if (depth_ == 1 && key_ == "installed") {
      depth_ = 2;
      return true;
    }
    if (depth_ == 1 && !is_known_key(key_)) {
      skip_depth_ = 1;
      return true;
    }
    return false;
  }
  bool end_object() override {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (skip_depth_ > 0 || (depth_ == 1 && !is_known_key(key_))) {
      ++skip_depth_;
      return true;
    }
    return false;
  }
  bool end_array() override {
    --skip_depth_;
    return true;
  }
  bool key(string_t& value) override {
    if (skip_depth_ > 0) return true;
    if (depth_ == 2) {
      installed_key_ = value;
      return true;
    }
    if (!seen_.insert(value).second) return false; // a top-level key given twice
    key_ = value;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

private:
  static bool is_known_key(const std::string& key) {
    return key == "picture" || key == "fullscreen" || key == "server" || key == "installed" ||
           key == "dos_version" || key == "launcher_version";
  }
  // True for a value that belongs to an unknown key (and is skipped); a scalar anywhere
  // else is a value of the wrong type unless a handler above accepts it.
  bool scalar_is_ignored() const { return skip_depth_ > 0 || (depth_ == 1 && !is_known_key(key_)); }

  int depth_ = 0;
  int skip_depth_ = 0;
  std::string key_;
  std::string installed_key_;
  std::set<std::string> seen_;
};

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\f': out += "\\f"; break;
    case '\r': out += "\\r"; break;
    default:
      if (byte < 0x20) {
        out += "\\u00";
        out += hex_text(std::string_view(&c, 1));
      } else {
        out += c;
      }
    }
  }
  out += '"';
}

} // namespace

std::optional<Settings> parse_settings(std::string_view bytes) {
  SettingsReader reader;
  bool ok = false;
  try {
    ok = json::sax_parse(bytes, &reader, json::input_format_t::json, true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  return reader.settings;
}

Settings load_settings(const std::filesystem::path& data_dir) {
  const auto bytes = read_file_within(data_dir / "settings.json", SETTINGS_MAX_BYTES);
  if (!bytes) return {};
  return parse_settings(*bytes).value_or(Settings{});
}

std::string settings_text(const Settings& settings) {
  std::string out = "{\n  \"picture\": ";
  append_json_string(out, picture_name(settings.picture));
  out += ",\n  \"fullscreen\": ";
  out += settings.fullscreen ? "true" : "false";
  out += ",\n  \"server\": ";
  append_json_string(out, settings.server);
  out += ",\n  \"installed\": ";
  if (settings.installed.empty()) {
    out += "{}";
  } else {
    out += "{\n";
    bool first = true;
    for (const auto& [name, digest] : settings.installed) {
      if (!first) out += ",\n";
      first = false;
      out += "    ";
      append_json_string(out, name);
      out += ": ";
      append_json_string(out, digest);
    }
    out += "\n  }";
  }
  out += ",\n  \"dos_version\": ";
  append_json_string(out, settings.dos_version);
  out += ",\n  \"launcher_version\": ";
  append_json_string(out, settings.launcher_version);
  out += "\n}";
  return out;
}

void save_settings(const std::filesystem::path& data_dir, const Settings& settings) {
  // Written beside the file and renamed over it: a crash or a full disk part way through
  // then leaves the old file whole, where writing in place would leave an empty one that
  // reads as the defaults and loses the player's choices.
  (void)replace_file(data_dir / "settings.json", settings_text(settings));
}

} // namespace vhm
