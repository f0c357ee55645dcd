#include "update/self_update.hpp"

#include <chrono>
#include <ranges>
#include <string>
#include <vector>

#include "build_config.hpp"
#include "core/data_dir.hpp"
#include "core/text.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"

namespace vhm {

namespace {

// Ample for any launcher; an archive whose program is bigger is no update of ours.
constexpr std::size_t MAX_PROGRAM_BYTES = 512 << 20;
constexpr std::size_t MAX_LISTING_BYTES = 64 << 10;
// Only a limit for a tar that hangs: the placing otherwise runs to its end.
constexpr auto TAR_LIMIT = std::chrono::minutes(5);

// The bytes of the archive's one member of that name. Only a regular file will do: a link
// would make the installed launcher a copy of what it points to, a folder, pipe or device
// is no program, and two members of the name would be written one after the other. The
// listing's size must be the size tar gives, or the program was cut short.
Result<std::string> unpack_program(const fs::path& archive, const std::string& member) {
  const auto failed = [](std::string_view why) -> Result<std::string> {
    return std::unexpected(fill("Couldn't unpack the update: {}.", {why}));
  };
  const auto run = [](std::vector<std::string> args, std::size_t limit) -> Result<Finished> {
    auto finished = VHM_TRY(run_with_limit(
        {.program = "tar", .args = std::move(args), .in = Stdio::null(), .err = Stdio::null()},
        TAR_LIMIT, limit));
    return finished;
  };
  auto listing = run({"-tvzf", archive.string(), member}, MAX_LISTING_BYTES);
  if (!listing) return std::unexpected(fill("tar: {}", {listing.error()}));
  if (listing->status != 0) return failed("tar found no launcher in it");
  const std::string& line = listing->output;
  if (!line.starts_with('-') || line.find('\n') != line.size() - 1)
    return failed("its launcher is not one plain file");
  // "-rwxr-xr-x owner/group SIZE date time name": the third field.
  std::vector<std::string_view> fields;
  for (const auto field : std::views::split(std::string_view(line), ' '))
    if (!std::ranges::empty(field)) fields.emplace_back(field.begin(), field.end());
  auto bytes = run({"-xzOf", archive.string(), member}, MAX_PROGRAM_BYTES + 1);
  if (!bytes) return std::unexpected(fill("tar: {}", {bytes.error()}));
  if (bytes->status != 0) return failed("tar could not read it");
  if (fields.size() < 3 || fields[2] != std::to_string(bytes->output.size()))
    return failed("its launcher is not whole");
  return std::move(bytes->output);
}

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
  // The staging folder may hold files of the player's too (VHM_DATA may name a folder
  // of theirs): only the download and what was unpacked from it are taken away.
  const auto clear_staging = [&] { (void)remove_data_name(data_dir, "update"); };
  const auto fail = [&](std::string text) -> SelfUpdateResult {
    clear_staging();
    return std::unexpected(std::move(text));
  };

  clear_staging();
  if (auto made = create_dirs(staging); !made)
    return fail(fill("Couldn't make the folder for the download ({}): {}",
                     {staging.string(), made.error()}));
  if (auto written = write_file(archive_path, archive); !written)
    return fail(
        fill("Couldn't write the download ({}): {}", {archive_path.string(), written.error()}));

  auto program = unpack_program(archive_path, unpacked.filename().string());
  if (!program) return fail(std::move(program.error()));
  // Written here rather than by tar, so that a full disk is named as the system names it.
  if (auto written = write_file(unpacked, *program, 0755); !written)
    return fail(fill("Couldn't unpack the update ({}): {}", {unpacked.string(), written.error()}));

  // The installed launcher is either the old or the new file.
  if (auto placed = replace_file_by_copy(installed, unpacked, {.mode = 0755}); !placed)
    return fail(fill("Couldn't put the new launcher in place ({}): {}",
                     {installed.string(), placed.error()}));
  clear_staging();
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
