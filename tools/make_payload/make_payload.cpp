// make_payload: builds the payload archive that the launcher carries.
//
//   make_payload <out.zip> <dosbox folder> <files folder>
//
// The archive holds the two folders as "dosbox/" and "files/", with an entry for every
// folder as well as every file. Folders, dosbox/dosbox and the emulator's other programs
// (the files of dosbox/ that their owner may execute) get the Unix mode 0755, all other
// files 0644. Files are deflated, folders stored, and there is no archive comment.
// Entries come in byte order of their names and all carry one fixed date, so the same
// input always gives the same bytes and with them the same payload id.

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// 2024-01-01 00:00 as an MS-DOS date and time: a fixed stamp for every entry.
constexpr zip_uint16_t FIXED_DOS_DATE = ((2024 - 1980) << 9) | (1 << 5) | 1;
constexpr zip_uint16_t FIXED_DOS_TIME = 0;

struct Entry {
  std::string name; // "dosbox/lib/", "files/VHM.COM"
  fs::path source;  // empty for folders
  bool program = false;
};

bool collect(const fs::path& root, const std::string& prefix, std::vector<Entry>& entries,
             std::string& error) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    error = root.string() + " is not a folder";
    return false;
  }
  entries.push_back({prefix + "/", {}});
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = prefix + "/" + it->path().lexically_relative(root).generic_string();
    // Links are followed: the archive holds what they point to, never a link.
    if (it->is_directory(ec)) {
      entries.push_back({name + "/", {}});
    } else if (it->is_regular_file(ec)) {
      const bool executable =
          (fs::status(it->path(), ec).permissions() & fs::perms::owner_exec) != fs::perms::none;
      entries.push_back(
          {name, it->path(), name == "dosbox/dosbox" || (prefix == "dosbox" && executable)});
    } else {
      error = it->path().string() + " is neither a file nor a folder";
      return false;
    }
  }
  if (ec) {
    error = root.string() + ": " + ec.message();
    return false;
  }
  return true;
}

bool read_whole(const fs::path& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad() && in.is_open();
}

int fail(const std::string& text) {
  std::fprintf(stderr, "make_payload: %s\n", text.c_str());
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: make_payload <out.zip> <dosbox folder> <files folder>");
  const fs::path out = argv[1];

  std::vector<Entry> entries;
  std::string error;
  if (!collect(argv[2], "dosbox", entries, error) || !collect(argv[3], "files", entries, error))
    return fail(error);
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });

  // libzip writes to a temporary file beside the target and renames it on close, so a
  // failed run never leaves a half-written archive under the real name.
  int zip_error = 0;
  zip_t* archive = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zip_error);
  if (archive == nullptr) {
    zip_error_t details;
    zip_error_init_with_code(&details, zip_error);
    const std::string text = zip_error_strerror(&details);
    zip_error_fini(&details);
    return fail(out.string() + ": " + text);
  }
  auto abandon = [&](const std::string& text) {
    zip_discard(archive);
    return fail(text);
  };

  // The contents must live until zip_close, which is when libzip reads them.
  std::vector<std::unique_ptr<std::string>> contents;
  for (const Entry& entry : entries) {
    const bool folder = entry.source.empty();
    zip_int64_t index = -1;
    if (folder) {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      auto bytes = std::make_unique<std::string>();
      if (!read_whole(entry.source, *bytes))
        return abandon(entry.source.string() + ": cannot be read");
      zip_source_t* source = zip_source_buffer(archive, bytes->data(), bytes->size(), 0);
      if (source == nullptr) return abandon(zip_strerror(archive));
      index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
      if (index < 0) zip_source_free(source);
      contents.push_back(std::move(bytes));
    }
    if (index < 0) return abandon(entry.name + ": " + zip_strerror(archive));

    const auto at = static_cast<zip_uint64_t>(index);
    const mode_t mode = folder          ? (S_IFDIR | 0755)
                        : entry.program ? (S_IFREG | 0755)
                                        : (S_IFREG | 0644);
    if (zip_set_file_compression(archive, at, folder ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9) != 0 ||
        zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(mode) << 16) != 0 ||
        zip_file_set_dostime(archive, at, FIXED_DOS_TIME, FIXED_DOS_DATE, 0) != 0)
      return abandon(entry.name + ": " + zip_strerror(archive));
  }
  if (zip_close(archive) != 0) {
    const std::string text = zip_strerror(archive);
    zip_discard(archive);
    return fail(out.string() + ": " + text);
  }
  return 0;
}
