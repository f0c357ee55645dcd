#pragma once
// Builds a zip archive in memory from a compact description, so a fuzz target can feed
// the archive readers well-formed archives with hostile names, kinds and modes rather
// than bytes that mostly fail the checksums.
//
// The description is a series of entries, each: one kind byte, the name up to a 0 byte,
// the content up to the next 0 byte (or the end).

#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vhm::fuzz {

inline std::optional<std::string> make_zip(std::string_view description) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) return std::nullopt;
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    zip_source_free(buffer);
    return std::nullopt;
  }
  zip_source_keep(buffer);
  const auto take = [&description]() {
    const auto end = description.find('\0');
    const std::string_view part = description.substr(0, end);
    description.remove_prefix(end == std::string_view::npos ? description.size() : end + 1);
    return part;
  };
  while (!description.empty()) {
    const auto kind = static_cast<unsigned char>(description.front());
    description.remove_prefix(1);
    const std::string name(take());
    const std::string_view content = take();
    zip_source_t* data = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (data == nullptr) break;
    const zip_int64_t at = zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_RAW);
    if (at < 0) {
      zip_source_free(data);
      continue;
    }
    constexpr mode_t modes[] = {S_IFREG | 0644, S_IFREG | 0755, S_IFDIR | 0755,
                                S_IFLNK | 0777, S_IFDIR | 0000, 0,
                                S_IFIFO | 0644, S_IFREG | 0000};
    const mode_t mode = modes[kind % 8];
    const auto index = static_cast<zip_uint64_t>(at);
    if (mode == 0)
      zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_DOS, 0);
    else
      zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(mode) << 16);
    if (kind & 8) zip_set_file_compression(archive, index, ZIP_CM_STORE, 0);
  }
  // Content sources point into description, which outlives the close that reads them.
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    zip_source_free(buffer);
    return std::nullopt;
  }
  std::string bytes;
  zip_stat_t stat;
  if (zip_source_stat(buffer, &stat) == 0 && zip_source_open(buffer) == 0) {
    bytes.resize(stat.size);
    const zip_int64_t got = zip_source_read(buffer, bytes.data(), stat.size);
    zip_source_close(buffer);
    if (got < 0 || static_cast<zip_uint64_t>(got) != stat.size) bytes.clear();
  }
  zip_source_free(buffer);
  return bytes;
}

} // namespace vhm::fuzz
