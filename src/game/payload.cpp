#include "game/payload.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <ranges>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "core/data_dir.hpp"
#include "core/text.hpp"
#include "game/zip_reader.hpp"
#include "payload_id.hpp"
#include "platform/embedded.hpp"

VHM_EMBEDDED(vhm_payload)

namespace vhm {

namespace {

// True for a relative path none of whose parts is "..": such a path cannot lead above
// the folder it starts from.
bool stays_below(std::string_view path) {
  return !path.empty() && path.front() != '/' &&
         std::ranges::none_of(std::views::split(path, '/'), [](const auto& part) {
           return std::string_view(part.begin(), part.end()) == "..";
         });
}

// The entry's contents, of the size it records.
Result<Bytes> read_entry(const ZipReader& archive, std::uint64_t index, const ZipEntry& entry) {
  auto bytes = VHM_TRY(archive.open_entry(index)).read(entry.size);
  if (bytes && bytes->size() != entry.size)
    return std::unexpected(std::string("the entry is not the size it records"));
  return bytes;
}

// The emulator is made executable whatever the archive records.
constexpr std::string_view EMULATOR_ENTRY = "dosbox/dosbox";

// The marker's mode, which tells whether the file system keeps modes at all.
constexpr mode_t MARKER_MODE = 0644;

mode_t unpacked_mode(const ZipEntry& entry) {
  return entry.name == EMULATOR_ENTRY ? 0755 : entry.mode.value_or(0644) & 0777;
}

using FolderModes = std::vector<std::pair<fs::path, mode_t>>;

// One entry into the folder, with its recorded permission bits, a file staged in the batch
// and every folder it is in marked for its flush. An entry whose name is absolute or has a
// ".." part is refused, and so is a symbolic link whose target is: a link that only ever
// points down into its own folder cannot lead a later entry outside, however links are
// stacked.
Status extract_entry(const ZipReader& archive, std::uint64_t index, const ZipEntry& info,
                     const fs::path& folder, WriteBatch& batch, FolderModes& folder_modes) {
  if (!stays_below(info.name))
    return std::unexpected(std::string("the path leads outside the folder"));
  const fs::path path = folder / info.name;
  const mode_t type = info.mode.value_or(0) & S_IFMT;
  // Each folder on the way gains an entry, which must last as the files do.
  for (fs::path up = path.parent_path(); up.native().size() >= folder.native().size();
       up = up.parent_path())
    batch.flush_folder(up);

  if (info.name.ends_with('/') || type == S_IFDIR) {
    // Applied at the end: a folder without write permission could not be filled.
    folder_modes.emplace_back(path, info.mode.value_or(0755) & 0777);
    return create_dirs(path);
  }
  VHM_TRY(create_dirs(path.parent_path()));
  const auto bytes = VHM_TRY(read_entry(archive, index, info));
  if (type == S_IFLNK) {
    if (!stays_below(bytes))
      return std::unexpected(std::string("the link points outside the folder"));
    return os_status(::symlink(bytes.c_str(), path.c_str()) == 0);
  }
  if (type != 0 && type != S_IFREG)
    return std::unexpected(std::string("not a file, folder or link"));
  return batch.create(path, bytes, unpacked_mode(info));
}

// Every entry of the archive into the folder; the error names the entry.
Status extract_all(const ZipReader& archive, const fs::path& folder, WriteBatch& batch) {
  VHM_TRY(create_dirs(folder));
  FolderModes folder_modes;
  for (std::uint64_t index = 0; index < archive.entry_count(); ++index) {
    const auto info = VHM_TRY(archive.entry(index));
    if (auto done = extract_entry(archive, index, info, folder, batch, folder_modes); !done)
      return std::unexpected(info.name + ": " + done.error());
  }
  for (auto it = folder_modes.rbegin(); it != folder_modes.rend(); ++it)
    VHM_TRY(set_mode(it->first, it->second));
  return {};
}

// Removes the folders and links in app whose names the test picks; any other kind of entry
// is left where it is. Only the data folder's one writer unpacks, so none of them is in use.
template <class Picks>
void remove_folders(const fs::path& app, Picks picks) {
  std::error_code error;
  for (fs::directory_iterator it(app, error), end; !error && it != end; it.increment(error)) {
    const auto type = it->symlink_status(error).type();
    if ((type == fs::file_type::directory || type == fs::file_type::symlink) &&
        picks(it->path().filename().string()))
      (void)remove_tree(it->path());
  }
}

// The CRC-32 of a regular file, read in pieces; nothing when it cannot be read.
std::optional<std::uint32_t> file_crc32(const fs::path& path) {
  const auto fd = open_regular_file(path);
  uLong crc = ::crc32(0, nullptr, 0);
  if (!fd || !read_in_pieces(*fd, [&crc](std::string_view piece) -> Status {
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(piece.data()),
                      static_cast<uInt>(piece.size()));
        return {};
      }))
    return std::nullopt;
  return static_cast<std::uint32_t>(crc);
}

// True when what lies in the folder under the entry's name is what unpacking the entry
// made: a folder, the same link, or a file of the same size and CRC-32, and of the same
// mode where the file system keeps modes.
bool entry_intact(const ZipReader& archive, std::uint64_t index, const ZipEntry& entry,
                  const fs::path& folder, bool keeps_modes) {
  if (!stays_below(entry.name)) return false;
  const fs::path path = folder / entry.name;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  const mode_t type = entry.mode.value_or(0) & S_IFMT;
  if (entry.name.ends_with('/') || type == S_IFDIR) return S_ISDIR(info.st_mode);
  if (type == S_IFLNK) {
    if (!S_ISLNK(info.st_mode)) return false;
    const auto target = read_entry(archive, index, entry);
    std::error_code error;
    return target && fs::read_symlink(path, error).native() == *target && !error;
  }
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != entry.size ||
      (keeps_modes && (info.st_mode & 0777) != unpacked_mode(entry)))
    return false;
  return !entry.crc32 || file_crc32(path) == entry.crc32;
}

// The folder holds this payload's marker and every entry of the archive as unpacking made
// it. Files that are not in the archive do not matter.
bool payload_intact(const ZipReader& archive, const fs::path& folder, std::string_view id) {
  const auto marker = read_file_capped(folder / PAYLOAD_MARKER, id.size());
  if (!marker || *marker != id) return false;
  // The marker was given MARKER_MODE; a file system that shows it with other bits (FAT and
  // exFAT show the bits of their mount options for every file) keeps no modes, and there
  // the modes it shows say nothing about damage.
  struct stat marker_info {};
  const bool keeps_modes = ::lstat((folder / PAYLOAD_MARKER).c_str(), &marker_info) == 0 &&
                           (marker_info.st_mode & 0777) == MARKER_MODE;
  for (std::uint64_t index = 0; index < archive.entry_count(); ++index) {
    const auto entry = archive.entry(index);
    if (!entry || !entry_intact(archive, index, *entry, folder, keeps_modes)) return false;
  }
  return true;
}

// The finished work folder takes the result's name. An old folder there is swapped out in
// one step and removed afterwards, so the name never holds anything but a whole payload.
Status put_in_place(const fs::path& work, const fs::path& result) {
  if (path_absent(result)) return rename_path(work, result);
  if (exchange_paths(work, result)) {
    (void)remove_tree(work);
    return {};
  }
  // A file system that cannot swap: the old folder goes first.
  (void)remove_tree(result);
  return rename_path(work, result);
}

// Unpacks the archive into the work folder and marks it finished, every file and folder
// of it on the disk before it is put in place; the work folder is removed again when
// anything fails.
Status unpack_into(const ZipReader& archive, const fs::path& work, std::string_view id) {
  (void)remove_tree(work);
  WriteBatch batch;
  Status done = extract_all(archive, work, batch);
  if (auto marked = done ? batch.create(work / PAYLOAD_MARKER, id, MARKER_MODE) : Status(); !marked)
    done = std::unexpected(fill("{}: {}", {PAYLOAD_MARKER, marked.error()}));
  if (done) done = batch.commit();
  if (!done) (void)remove_tree(work);
  return done;
}

// An unpacking's failure for the status line; one that the file system caused (an
// operation it does not have) also says how to choose another data folder.
std::string unpack_failure(const fs::path& data_dir, const std::string& failure) {
  if (!is_missing_operation(failure)) return fill("Unpacking DOSBox: {}", {failure});
  return fill("Unpacking DOSBox: {}. {}",
              {failure, other_file_system_advice(data_dir, "can't do what the launcher needs")});
}

} // namespace

std::string other_file_system_advice(const fs::path& data_dir, std::string_view lack) {
  return fill(
      "The data folder {} is on {}, which {}. Set VHM_DATA to a folder on another file "
      "system and start the launcher again.",
      {lossy_utf8(data_dir.string()), lossy_utf8(file_system_of(data_dir)), std::string(lack)});
}

bool is_missing_operation(std::string_view failure) {
  return std::ranges::any_of(std::array{ENOSYS, EOPNOTSUPP}, [failure](int errnum) {
    return failure.ends_with(os_error_text(errnum));
  });
}

std::string_view payload_id() { return PAYLOAD_ID; }

Result<UnpackedPayload> unpack_carried_payload(const fs::path& data_dir) {
  return unpack_payload(data_dir, vhm_payload_bytes(), PAYLOAD_ID);
}

Result<UnpackedPayload> unpack_payload(const fs::path& data_dir,
                                       std::span<const std::uint8_t> archive_bytes,
                                       std::string_view id) {
  const DataFolder data(data_dir);
  const fs::path app = data.payloads();
  const fs::path result = data.payload(id);
  // Work folders of starts that were cut short.
  remove_folders(app, is_payload_work_name);

  const ZipReader archive = VHM_TRY(ZipReader::open(archive_bytes, ZipTexts::Library));
  const bool was_marked = is_file(result / PAYLOAD_MARKER);
  if (was_marked && payload_intact(archive, result, id))
    return UnpackedPayload{.folder = result, .state = PayloadState::Intact};

  if (auto made = create_dirs(app); !made)
    return std::unexpected(
        fill("Unpacking DOSBox: can't make {}: {}", {lossy_utf8(app.string()), made.error()}));
  // A work folder of this process's own: whatever another process does beside it (one
  // that could not take the data folder's lock, say) cannot mix into it.
  const fs::path work = data.payload_work(id, ::getpid());
  if (auto unpacked = unpack_into(archive, work, id); !unpacked)
    return std::unexpected(unpack_failure(data_dir, unpacked.error()));
  if (auto placed = put_in_place(work, result); !placed) {
    (void)remove_tree(work);
    return std::unexpected(
        unpack_failure(data_dir, fill("can't put the unpacked files in {}: {}",
                                      {lossy_utf8(result.string()), placed.error()})));
  }
  // Some file systems (FAT through fusefat) report a folder's rename as done and lose what
  // was in it. There the payload is unpacked in its place, the marker written last, so a
  // cut still leaves a folder that the next start unpacks again.
  if (!is_file(result / PAYLOAD_MARKER)) {
    if (auto unpacked = unpack_into(archive, result, id); !unpacked)
      return std::unexpected(unpack_failure(data_dir, unpacked.error()));
  }
  // Lost in a power cut, the rename would only cost the next start another unpack.
  (void)sync_folder(app);

  // Payload folders of other builds go; anything else in app is not the launcher's.
  remove_folders(app, [id](const std::string& name) {
    return name != id && (is_payload_name(name) || is_payload_work_name(name));
  });
  return UnpackedPayload{.folder = result,
                         .state = was_marked ? PayloadState::Repaired : PayloadState::Unpacked};
}

} // namespace vhm
