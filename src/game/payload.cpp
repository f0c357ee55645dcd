#include "game/payload.hpp"

#include <zip.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "payload_id.hpp"
#include "platform/embedded.hpp"
#include "platform/fd.hpp"

VHM_EMBEDDED(vhm_payload)

namespace vhm {

namespace {

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

std::string zip_error_text(zip_error_t& error) {
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

Result<ZipArchive> open_archive(std::span<const std::uint8_t> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) return std::unexpected(zip_error_text(error));
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) {
    zip_source_free(source);
    return std::unexpected(zip_error_text(error));
  }
  zip_error_fini(&error);
  return ZipArchive(archive);
}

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

// One entry as the archive records it.
struct EntryInfo {
  std::string name;
  zip_uint64_t size = 0;
  // The Unix mode when the archive was made on Unix, else nothing.
  std::optional<mode_t> mode;
};

Result<EntryInfo> entry_info(zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) return std::unexpected(std::string(zip_strerror(archive)));
  EntryInfo info{.name = stat.name, .size = stat.size};
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX &&
      (attributes >> 16) != 0)
    info.mode = static_cast<mode_t>(attributes >> 16);
  return info;
}

Result<Bytes> read_entry(zip_t* archive, zip_uint64_t index, const EntryInfo& info) {
  ZipFile file(zip_fopen_index(archive, index, 0));
  if (!file) return std::unexpected(info.name + ": " + zip_strerror(archive));
  Bytes bytes(info.size, '\0');
  const zip_int64_t got = zip_fread(file.get(), bytes.data(), bytes.size());
  if (got < 0 || static_cast<zip_uint64_t>(got) != info.size)
    return std::unexpected(info.name + ": " + zip_file_strerror(file.get()));
  return bytes;
}

// Writes a file entry; never through a symbolic link at its own name.
Status write_entry(const fs::path& path, std::string_view bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_os_error());
  UniqueFd owner(fd);
  while (!bytes.empty()) {
    const ssize_t done = ::write(fd, bytes.data(), bytes.size());
    if (done < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
  if (::fchmod(fd, mode) != 0) return std::unexpected(last_os_error());
  if (::close(owner.release_for_close()) != 0) return std::unexpected(last_os_error());
  return {};
}

// Every entry of the archive into the folder, with the recorded permission bits. An
// entry whose name is absolute or has a ".." part is refused, and so is a symbolic link
// whose target is: a link that only ever points down into its own folder cannot lead
// a later entry outside, however links are stacked.
Status extract_all(zip_t* archive, const fs::path& folder) {
  if (auto made = create_dirs(folder); !made) return made;
  struct FolderMode {
    fs::path path;
    mode_t mode;
  };
  std::vector<FolderMode> folder_modes;

  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    auto info = entry_info(archive, index);
    if (!info) return std::unexpected(info.error());
    if (!stays_below(info->name)) return std::unexpected(info->name + ": the path leads outside the folder");
    const fs::path path = folder / info->name;
    const mode_t type = info->mode.value_or(0) & S_IFMT;

    if (info->name.ends_with('/') || type == S_IFDIR) {
      if (auto made = create_dirs(path); !made) return std::unexpected(info->name + ": " + made.error());
      // Applied at the end: a folder without write permission could not be filled.
      folder_modes.push_back({path, info->mode.value_or(0755) & 0777});
      continue;
    }
    if (auto made = create_dirs(path.parent_path()); !made) return std::unexpected(info->name + ": " + made.error());
    auto bytes = read_entry(archive, index, *info);
    if (!bytes) return std::unexpected(bytes.error());

    if (type == S_IFLNK) {
      if (!stays_below(*bytes)) return std::unexpected(info->name + ": the link points outside the folder");
      if (::symlink(bytes->c_str(), path.c_str()) != 0) return std::unexpected(info->name + ": " + last_os_error());
      continue;
    }
    if (type != 0 && type != S_IFREG) return std::unexpected(info->name + ": not a file, folder or link");
    if (auto written = write_entry(path, *bytes, info->mode.value_or(0644) & 0777); !written)
      return std::unexpected(info->name + ": " + written.error());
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

Result<fs::path> unpack_payload(const fs::path& data_dir, std::span<const std::uint8_t> archive_bytes,
                                std::string_view id) {
  const fs::path app = data_dir / "app";
  const fs::path result = app / id;
  if (is_file(result / ".complete")) return result;

  // Left over from an unpack that was cut short, or absent.
  const fs::path work = app / fill("{}.tmp", {id});
  (void)remove_tree(work);

  auto archive = open_archive(archive_bytes);
  if (!archive) return std::unexpected(archive.error());
  if (auto extracted = extract_all(archive->get(), work); !extracted)
    return std::unexpected(fill("Unpacking DOSBox: {}", {extracted.error()}));
  (void)set_mode(work / "dosbox" / "dosbox", 0755);
  if (auto marked = write_file(work / ".complete", id); !marked) return std::unexpected(marked.error());

  // Only a folder without a marker can be here, left by an older run.
  (void)remove_tree(result);
  if (auto renamed = rename_path(work, result); !renamed) return std::unexpected(renamed.error());

  // Payload folders of other builds and leftover working folders go.
  std::error_code error;
  for (fs::directory_iterator it(app, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename() != id) remove_folder_tree(it->path());
  }
  return result;
}

} // namespace vhm
