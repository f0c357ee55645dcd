#include "update/self_update.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include "build_config.hpp"
#include "core/data_dir.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"

namespace vhm {

namespace {

// Everything after the download; the first failure ends the attempt with its text.
SelfUpdateResult put_in_place(const Bytes& archive, const std::filesystem::path& data_dir) {
  const auto staging = data_dir / "update";
  const auto archive_path = staging / "new.tar.gz";
  const auto unpacked = staging / "VHMRelumen";
  const auto installed = installed_launcher(data_dir);

  (void)remove_tree(staging);
  VHM_TRY(create_dirs(staging));
  VHM_TRY(write_file(archive_path, archive));

  auto tar = spawn_process({
      .program = "tar",
      .args = {"-xzf", archive_path.string(), "-C", staging.string(), "VHMRelumen"},
  });
  if (!tar) return std::unexpected(fill("tar: {}", {tar.error()}));
  const auto status = tar->wait();
  // Only a regular file will do: a link would make the installed launcher a copy of what
  // it points to, and a folder, pipe or device is no program.
  struct stat info;
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0 ||
      ::lstat(unpacked.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    (void)remove_tree(staging);
    return std::unexpected(std::string("Couldn't unpack the update."));
  }

  // The installed launcher is either the old or the new file; what a cut left of the copy
  // beside it is written anew by the next try.
  VHM_TRY(replace_file_by_copy(installed, unpacked, {.mode = 0755, .leftover = Leftover::Keep}));
  (void)remove_tree(staging);
  return installed;
}

} // namespace

void run_self_update(SelfUpdateChannel::Sender sender, LauncherOffer offer,
                     std::filesystem::path data_dir, std::shared_ptr<DownloadProgress> progress,
                     std::stop_token stop) {
  // A stop cuts the download short; once it is in, the placing runs to its end.
  UpdateClient client = make_update_client(std::move(stop));
  auto archive = fetch_limited(client, offer.entry.name, offer.entry.size, progress.get());
  if (!archive) {
    sender.send(std::unexpected(std::move(archive.error().text)));
    return;
  }
  // Nothing is written before the download is known to be the signed one.
  if (archive->size() != offer.entry.size || sha256_hex(*archive) != offer.entry.sha256) {
    sender.send(std::unexpected(
        fill("The download doesn't match what {} signed - nothing was changed.", {SITE})));
    return;
  }
  sender.send(put_in_place(*archive, data_dir));
}

} // namespace vhm
