#include "game/payload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "game/zip_reader.hpp"
#include "payload_id.hpp"
#include "platform/embedded.hpp"

VHM_EMBEDDED(vhm_payload)

namespace vhm {

namespace {

// True for a relative path none of whose parts is "..": such a path cannot lead above
// the folder it starts from.
bool stays_below(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    if (path.substr(0, slash) == "..") return false;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return true;
}

Result<Bytes> read_entry(const ZipReader& archive, std::uint64_t index, const ZipEntry& entry) {
  auto file = archive.open_entry(index);
  if (!file) return std::unexpected(entry.name + ": " + file.error());
  auto bytes = file->read(entry.size);
  if (!bytes) return std::unexpected(entry.name + ": " + bytes.error());
  if (bytes->size() != entry.size)
    return std::unexpected(entry.name + ": the entry is not the size it records");
  return bytes;
}

// Writes a file entry; never through a symbolic link at its own name.
Status write_entry(const fs::path& path, std::string_view bytes, mode_t mode) {
  UniqueFd fd = VHM_TRY(open_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600));
  VHM_TRY(write_all(fd, bytes));
  if (::fchmod(fd.get(), mode) != 0) return std::unexpected(last_os_error());
  return fd.close();
}

// Every entry of the archive into the folder, with the recorded permission bits. An
// entry whose name is absolute or has a ".." part is refused, and so is a symbolic link
// whose target is: a link that only ever points down into its own folder cannot lead
// a later entry outside, however links are stacked.
Status extract_all(const ZipReader& archive, const fs::path& folder) {
  if (auto made = create_dirs(folder); !made) return made;
  struct FolderMode {
    fs::path path;
    mode_t mode;
  };
  std::vector<FolderMode> folder_modes;

  for (std::uint64_t index = 0; index < archive.entry_count(); ++index) {
    const auto info = VHM_TRY(archive.entry(index));
    if (!stays_below(info.name))
      return std::unexpected(info.name + ": the path leads outside the folder");
    const fs::path path = folder / info.name;
    const mode_t type = info.mode.value_or(0) & S_IFMT;

    if (info.name.ends_with('/') || type == S_IFDIR) {
      if (auto made = create_dirs(path); !made)
        return std::unexpected(info.name + ": " + made.error());
      // Applied at the end: a folder without write permission could not be filled.
      folder_modes.push_back({path, info.mode.value_or(0755) & 0777});
      continue;
    }
    if (auto made = create_dirs(path.parent_path()); !made)
      return std::unexpected(info.name + ": " + made.error());
    auto bytes = read_entry(archive, index, info);
    if (!bytes) return std::unexpected(bytes.error());

    if (type == S_IFLNK) {
      if (!stays_below(*bytes))
        return std::unexpected(info.name + ": the link points outside the folder");
      if (::symlink(bytes->c_str(), path.c_str()) != 0)
        return std::unexpected(info.name + ": " + last_os_error());
      continue;
    }
    if (type != 0 && type != S_IFREG)
      return std::unexpected(info.name + ": not a file, folder or link");
    if (auto written = write_entry(path, *bytes, info.mode.value_or(0644) & 0777); !written)
      return std::unexpected(info.name + ": " + written.error());
  }
  for (auto it = folder_modes.rbegin(); it != folder_modes.rend(); ++it) {
    if (auto set = set_mode(it->path, it->mode); !set) return std::unexpected(set.error());
  }
  return {};
}

// Removes a folder tree or a link; any other kind of entry is left where it is.
void remove_folder_tree(const fs::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)) (void)remove_tree(path);
}

} // namespace

std::string_view payload_id() { return PAYLOAD_ID; }

Result<fs::path> unpack_carried_payload(const fs::path& data_dir) {
  return unpack_payload(data_dir, vhm_payload_bytes(), PAYLOAD_ID);
}

Result<fs::path> unpack_payload(const fs::path& data_dir,
                                std::span<const std::uint8_t> archive_bytes, std::string_view id) {
  const fs::path app = data_dir / "app";
  const fs::path result = app / id;
  if (is_file(result / ".complete")) return result;

  // Left over from an unpack that was cut short, or absent.
  const fs::path work = app / fill("{}.tmp", {id});
  (void)remove_tree(work);

  const ZipReader archive = VHM_TRY(ZipReader::open(archive_bytes, ZipTexts::Library));
  if (auto extracted = extract_all(archive, work); !extracted)
    return std::unexpected(fill("Unpacking DOSBox: {}", {extracted.error()}));
  (void)set_mode(work / "dosbox" / "dosbox", 0755);
  VHM_TRY(write_file(work / ".complete", id));

  // Only a folder without a marker can be here, left by an older run.
  (void)remove_tree(result);
  VHM_TRY(rename_path(work, result));

  // Payload folders of other builds and leftover working folders go.
  std::error_code error;
  for (fs::directory_iterator it(app, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename() != id) remove_folder_tree(it->path());
  }
  return result;
}

} // namespace vhm
