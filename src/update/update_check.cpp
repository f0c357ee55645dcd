#include "update/update_check.hpp"

#include <algorithm>
#include <chrono>

#include "build_config.hpp"
#include "core/data_dir.hpp"
#include "core/digest.hpp"
#include "core/version.hpp"
#include "platform/os.hpp"

namespace vhm {

namespace {

constexpr std::size_t LOG_LIMIT_BYTES = 65'536;

// The signed manifest at path when it offers a version newer than current; a failure goes
// into the result's errors.
std::optional<ReleaseManifest> newer_manifest(UpdateClient& client, std::string_view path,
                                              ManifestKind kind, std::string_view public_key,
                                              std::string_view current, UpdateCheckResult& result) {
  auto outcome = load_signed_manifest(client, path, kind, public_key);
  if (!outcome) {
    result.errors.push_back(std::move(outcome.error()));
    return std::nullopt;
  }
  if (!*outcome || !is_newer((*outcome)->version, current)) return std::nullopt;
  return std::move(*outcome);
}

void check_launcher(UpdateClient& client, std::string_view public_key, UpdateCheckResult& result) {
  const auto manifest = newer_manifest(client, "launcher.txt", ManifestKind::Launcher, public_key,
                                       LAUNCHER_VERSION, result);
  if (!manifest) return;
  const auto entry =
      std::ranges::find(manifest->entries, std::string_view(PLATFORM), &ManifestEntry::platform);
  if (entry != manifest->entries.end())
    result.launcher_offer = LauncherOffer{.version = manifest->version, .entry = *entry};
  else
    result.errors.push_back(fill("launcher {} has nothing for {}", {manifest->version, PLATFORM}));
}

void check_hall_release(UpdateClient& client, std::string_view public_key,
                        std::string_view installed_version, UpdateCheckResult& result) {
  const auto manifest = newer_manifest(client, "release/manifest.txt", ManifestKind::HallRelease,
                                       public_key, installed_version, result);
  if (!manifest) return;

  HallRelease release{.version = manifest->version};
  // Every file is tried even after a failure, so that the log names every bad one.
  for (const auto& entry : manifest->entries) {
    const std::string path = fill("release/{}", {entry.name});
    auto body = fetch_limited(client, path, entry.size);
    if (!body)
      result.errors.push_back(std::move(body.error().text));
    else if (body->size() != entry.size || sha256_hex(*body) != entry.sha256)
      result.errors.push_back(fill("{}: doesn't match the manifest", {path}));
    else
      release.files.emplace_back(entry.name, std::move(*body));
  }
  if (release.files.size() == manifest->entries.size()) result.hall_release = std::move(release);
}

} // namespace

void run_update_check(UpdateCheckChannel::Sender sender, std::string installed_hall_version,
                      std::string_view public_key, std::stop_token stop) {
  UpdateCheckResult result;
  UpdateClient client = make_update_client({}, std::move(stop));
  check_launcher(client, public_key, result);
  check_hall_release(client, public_key, installed_hall_version, result);
  sender.send(std::move(result));
}

void append_update_log(const std::filesystem::path& data_dir,
                       const std::vector<std::string>& errors) {
  const auto path = DataFolder(data_dir).update_log();
  // Read only as far as the limit: whatever is at that name may be far bigger, and a log
  // over the limit starts afresh.
  Bytes log = read_file_within(path, LOG_LIMIT_BYTES).value_or(Bytes());
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::string stamp = std::to_string(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count()));
  for (const auto& error : errors) log += fill("{} {}\n", {stamp, error});
  // The log is a help for the curious; failing to write it must not disturb the player.
  (void)write_file(path, log);
}

Result<std::string> install_hall_release(const HallRelease& release,
                                         const std::filesystem::path& game_dir, Settings& settings,
                                         const std::filesystem::path& data_dir) {
  auto installed = settings.installed;
  // A half-written file must never take the place of a working one, and one that a full
  // disk cut short is not left there to fill it: all are written, then flushed together,
  // then put in place.
  WriteBatch batch;
  const auto failure = [](const std::string& error) {
    return std::unexpected(fill("Couldn't update VHM.COM: {}", {error}));
  };
  for (const auto& [name, bytes] : release.files) {
    if (auto staged = batch.stage_if_different(game_dir / name, bytes,
                                               {.suffix = GAME_FILE_TEMPORARY_SUFFIX});
        !staged)
      return failure(fill("{}: {}", {name, staged.error()}));
    installed[name] = md5_hex(bytes);
  }
  if (auto placed = batch.commit(); !placed) return failure(placed.error());
  settings.installed = std::move(installed);
  settings.dos_version = release.version;
  // The files are in place either way; a settings file that cannot be written was already
  // reported when the launcher started.
  (void)save_settings(data_dir, settings, {SettingsField::Installed, SettingsField::DosVersion});
  const std::string_view version = release.version;
  return fill("The Hall program (VHM.COM) is updated to {}.",
              {version.substr(0, version.find('-'))});
}

} // namespace vhm
