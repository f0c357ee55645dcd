#include "game/game_copy.hpp"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <string>
#include <vector>
#include <zip.h>

#include "game/game_folder.hpp"
#include "game/text.hpp"
#include "main/data_dir.hpp"
#include "platform/fd.hpp"
#include "platform/os.hpp"

namespace vhm {

namespace {

constexpr std::string_view GAME_EXE = "GAME.EXE";

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The names in a folder in the order the system lists them.
Result<std::vector<std::string>> list_folder(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return std::unexpected(os_error_text(error));
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  if (error) return std::unexpected(os_error_text(error));
  return names;
}

// Puts one read file into the set. Readers stop one byte past the cap, so a file that
// big is kept only as that much and counts as different in the check.
void put(GameFileSet& set, std::string name, Bytes contents) { set.insert_or_assign(std::move(name), std::move(contents)); }

// The reader's error in the forms the status line shows.
std::string zip_error_text(zip_error_t* error) {
  const int code = zip_error_code_zip(error);
  const int system = zip_error_code_system(error);
  const std::string detail = zip_error_strerror(error);
  switch (code) {
  case ZIP_ER_READ:
  case ZIP_ER_SEEK:
  case ZIP_ER_TELL:
  case ZIP_ER_OPEN:
  case ZIP_ER_CLOSE:
  case ZIP_ER_WRITE:
    return "i/o error: " + (system != 0 ? os_error_text(system) : detail);
  case ZIP_ER_MEMORY: return "i/o error: " + os_error_text(ENOMEM);
  case ZIP_ER_MULTIDISK:
  case ZIP_ER_ENCRNOTSUPP:
  case ZIP_ER_OPNOTSUPP: return "unsupported Zip archive: " + detail;
  case ZIP_ER_NOPASSWD:
  case ZIP_ER_WRONGPASSWD: return "unsupported Zip archive: Password required to decrypt file";
  case ZIP_ER_NOENT: return "specified file not found in archive";
  case ZIP_ER_COMPNOTSUPP: return "compression method not supported: " + detail;
  default: return "invalid Zip archive: " + detail;
  }
}

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_text(&error);
  zip_error_fini(&error);
  return text;
}

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// Opens one entry. Only stored and deflated entries without encryption are read: the
// archive library would also unpack bzip2, xz and zstd, which no zip of the game uses.
Result<Entry> open_entry(zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) return std::unexpected(zip_error_text(zip_get_error(archive)));
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
    return std::unexpected(std::string("unsupported Zip archive: Password required to decrypt file"));
  if ((stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE)
    return std::unexpected("compression method not supported: " + std::to_string(stat.comp_method));
  zip_file_t* entry = zip_fopen_index(archive, index, 0);
  if (entry == nullptr) return std::unexpected(zip_error_text(zip_get_error(archive)));
  return Entry(entry);
}

// The entry's whole contents through the library's CRC and size checks; at most one
// byte past the cap.
Result<Bytes> read_entry(zip_file_t* entry) {
  Bytes bytes;
  char buffer[65536];
  while (bytes.size() <= MAX_GAME_FILE_BYTES) {
    const auto ask = std::min<std::size_t>(sizeof buffer, MAX_GAME_FILE_BYTES + 1 - bytes.size());
    const zip_int64_t got = zip_fread(entry, buffer, ask);
    if (got < 0) return std::unexpected(zip_error_text(zip_file_get_error(entry)));
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

// The last segment of a zip entry name; only "/" separates folders there.
std::string_view last_segment(std::string_view name) {
  const auto slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool has_zip_extension(const fs::path& path) {
  // "copy.zip/" still names copy.zip as its last component.
  const std::string name = (path.has_filename() ? path : path.parent_path()).filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return equals_ignoring_ascii_case(std::string_view(name).substr(dot + 1), "zip");
}

Result<GameFileSet> gather(const fs::path& path, std::span<const KnownGameFile> table) {
  if (is_dir(path)) {
    const auto found = find_game_exe_folder(path, 3);
    if (!found) return std::unexpected(std::string("No GAME.EXE in that folder (or the folders inside it)."));
    return read_game_folder(*found, table);
  }
  if (has_zip_extension(path)) return read_game_zip(path, table);
  return std::unexpected(std::string("Please pick the game's folder, or a .zip file of it."));
}

Status keep_game_copy(LauncherApp& app, const fs::path& path, std::span<const KnownGameFile> table) {
  auto set = gather(path, table);
  if (!set) return std::unexpected(set.error());
  if (auto message = check_game_files(*set, table)) return std::unexpected(std::move(*message));
  const GameFileSet complete = complete_game_file_set(std::move(*set), table);
  if (auto written = write_game_files(complete, app.data_dir / "original"); !written) return written;
  if (auto written = write_game_files(complete, game_folder(app.data_dir)); !written) return written;
  return prepare_game_folder(app, Force::Yes);
}

Status put_back_game_files(LauncherApp& app, std::span<const KnownGameFile> table) {
  std::vector<std::string> names;
  for (const auto& row : table) names.push_back(row.name);
  names.emplace_back("DISK.1");
  GameFileSet set;
  for (const auto& name : names) {
    const fs::path kept = app.data_dir / "original" / name;
    auto contents = read_file(kept);
    if (!contents) return std::unexpected(fill("{}: {}", {lossy_utf8(kept.string()), contents.error()}));
    set.insert_or_assign(name, std::move(*contents));
  }
  if (auto written = write_game_files(set, game_folder(app.data_dir)); !written) return written;
  return prepare_game_folder(app, Force::Yes);
}

} // namespace

void add_game_copy(LauncherApp& app, const fs::path& path, std::span<const KnownGameFile> table) {
  if (auto kept = keep_game_copy(app, path, table); !kept) {
    set_status(app, kept.error(), true);
    return;
  }
  set_status(app, "Your game files are in. Press Play!", false);
}

void repair_game_files(LauncherApp& app, std::span<const KnownGameFile> table) {
  if (auto repaired = put_back_game_files(app, table); !repaired) {
    set_status(app, repaired.error(), true);
    return;
  }
  set_status(app, "Game files put back as you added them.", false);
}

std::optional<fs::path> find_game_exe_folder(const fs::path& folder, unsigned depth) {
  const auto names = list_folder(folder);
  if (!names) return std::nullopt;
  for (const auto& name : *names)
    if (equals_ignoring_ascii_case(lossy_utf8(name), GAME_EXE)) return folder;
  if (depth == 0) return std::nullopt;
  for (const auto& name : *names) {
    const fs::path entry = folder / name;
    if (!is_dir(entry)) continue;
    if (auto found = find_game_exe_folder(entry, depth - 1)) return found;
  }
  return std::nullopt;
}

Result<GameFileSet> read_game_folder(const fs::path& folder, std::span<const KnownGameFile> table) {
  const auto names = list_folder(folder);
  if (!names) return std::unexpected(names.error());
  GameFileSet set;
  for (const auto& raw : *names) {
    std::string name = upper_case(raw);
    if (!is_known_game_file(name, table)) continue;
    const fs::path path = folder / raw;
    if (!is_file(path)) continue;
    auto contents = read_file_capped(path, MAX_GAME_FILE_BYTES);
    if (!contents) return std::unexpected(contents.error());
    put(set, std::move(name), std::move(*contents));
  }
  return set;
}

Result<GameFileSet> read_game_zip(const fs::path& zip_path, std::span<const KnownGameFile> table) {
  // Without O_NONBLOCK a named pipe would block here until someone writes to it.
  UniqueFd fd(::open(zip_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(last_os_error());
  int open_error = 0;
  // The library reads the archive through seeks on the descriptor, and owns it once the
  // archive is open.
  Archive archive(zip_fdopen(fd.get(), ZIP_RDONLY, &open_error));
  if (!archive) return std::unexpected("Can't read that zip: " + zip_error_text(open_error));
  (void)fd.release_for_close();

  std::vector<std::string> names;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
    if (name == nullptr) return std::unexpected("Can't read that zip: " + zip_error_text(zip_get_error(archive.get())));
    names.push_back(lossy_utf8(name));
  }

  const std::string* game_exe = nullptr;
  for (const auto& name : names)
    if (equals_ignoring_ascii_case(last_segment(name), GAME_EXE) && (game_exe == nullptr || name.size() < game_exe->size()))
      game_exe = &name;
  if (game_exe == nullptr) return std::unexpected(std::string("No GAME.EXE in that zip."));
  const std::string prefix = game_exe->substr(0, game_exe->size() - GAME_EXE.size());

  GameFileSet set;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!names[i].starts_with(prefix)) continue;
    std::string rest = upper_case(std::string_view(names[i]).substr(prefix.size()));
    if (rest.find('/') != std::string::npos) continue;
    if (!is_known_game_file(rest, table)) continue;
    auto entry = open_entry(archive.get(), i);
    if (!entry) return std::unexpected(entry.error());
    auto contents = read_entry(entry->get());
    if (!contents)
      return std::unexpected(fill("Can't unpack {} from that zip ({}). Old zips sometimes use a packing method we "
                                  "can't read: unzip it yourself and pick the folder instead.",
                                  {rest, contents.error()}));
    put(set, std::move(rest), std::move(*contents));
  }
  return set;
}

Status write_game_files(const GameFileSet& set, const fs::path& folder) {
  if (auto made = create_dirs(folder); !made) return std::unexpected(fill("{}: {}", {lossy_utf8(folder.string()), made.error()}));
  for (const auto& [name, contents] : set) {
    // Written beside the file and renamed over it: a crash or a full disk part way then
    // leaves the file that was there whole, never a truncated one that would still count
    // as a kept copy and be put back by a repair.
    const fs::path temporary = folder / fill("{}.NEW", {name});
    Status written = write_file(temporary, contents);
    if (written) written = rename_path(temporary, folder / name);
    if (!written) {
      (void)remove_tree(temporary);
      return std::unexpected(fill("{}: {}", {name, written.error()}));
    }
  }
  return {};
}

} // namespace vhm
