#include "update/self_update.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include "build_config.hpp"
#include "core/data_dir.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"

namespace vhm {

namespace {

// Everything after the download; the first failure ends the attempt with its text. Each
// failure takes away what this attempt wrote (the staging folder, the half-copied launcher
// beside the installed one), so that a full disk is not left fuller, and names the file
// that could not be written.
SelfUpdateResult put_in_place(const Bytes& archive, const std::filesystem::path& data_dir) {
  const DataFolder data(data_dir);
  const auto staging = data.update_staging();
  const auto archive_path = data.update_download();
  const auto unpacked = data.update_unpacked();
  const auto installed = data.program();
  const auto fail = [&](std::string text) -> SelfUpdateResult {
    (void)remove_tree(staging);
    return std::unexpected(std::move(text));
  };

  (void)remove_tree(staging);
  if (auto made = create_dirs(staging); !made)
    return fail(fill("Couldn't make the folder for the download ({}): {}",
                     {staging.string(), made.error()}));
  if (auto written = write_file(archive_path, archive); !written)
    return fail(
        fill("Couldn't write the download ({}): {}", {archive_path.string(), written.error()}));

  auto tar = spawn_process({
      .program = "tar",
      .args = {"-xzf", archive_path.string(), "-C", staging.string(), unpacked.filename()},
  });
  if (!tar) return fail(fill("tar: {}", {tar.error()}));
  const auto status = tar->wait();
  // Only a regular file will do: a link would make the installed launcher a copy of what
  // it points to, and a folder, pipe or device is no program.
  struct stat info;
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0 ||
      ::lstat(unpacked.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return fail("Couldn't unpack the update.");

  // The installed launcher is either the old or the new file.
  if (auto placed = replace_file_by_copy(installed, unpacked, {.mode = 0755}); !placed)
    return fail(fill("Couldn't put the new launcher in place ({}): {}",
                     {installed.string(), placed.error()}));
  (void)remove_tree(staging);
  return installed;
}

// A stop cuts the download short and keeps a downloaded archive from being put in place;
// once the placing has begun, it runs to its end.
SelfUpdateResult self_update(const LauncherOffer& offer, const std::filesystem::path& data_dir,
                             DownloadProgress* progress, const std::stop_token& stop,
                             const ClientTimeouts& timeouts) {
  UpdateClient client = make_update_client(timeouts, stop);
  auto archive = fetch_limited(client, offer.entry.name, offer.entry.size, progress);
  if (!archive) return std::unexpected(std::move(archive.error().text));
  // Nothing is written before the download is known to be the signed one.
  if (archive->size() != offer.entry.size || sha256_hex(*archive) != offer.entry.sha256)
    return std::unexpected(
        fill("The download doesn't match what {} signed - nothing was changed.", {SITE}));
  if (stop.stop_requested()) return std::unexpected(fill("{}: stopped", {offer.entry.name}));
  return put_in_place(*archive, data_dir);
}

} // namespace

void run_self_update(SelfUpdateChannel::Sender sender, LauncherOffer offer,
                     std::filesystem::path data_dir, std::shared_ptr<DownloadProgress> progress,
                     std::stop_token stop, const ClientTimeouts& timeouts) {
  sender.send(self_update(offer, data_dir, progress.get(), stop, timeouts));
}

} // namespace vhm
