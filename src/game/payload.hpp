#pragma once
// The payload carried inside the executable: the emulator and the Hall files.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "platform/os.hpp"

namespace vhm {

// This build's payload id: the first 12 hex digits of the payload's MD5.
[[nodiscard]] std::string_view payload_id();

// Makes sure this build's payload is unpacked under data_dir/app and gives its folder.
[[nodiscard]] Result<std::filesystem::path>
unpack_carried_payload(const std::filesystem::path& data_dir);

// The same for any zip archive in memory with the given id (tests).
[[nodiscard]] Result<std::filesystem::path> unpack_payload(const std::filesystem::path& data_dir,
                                                           std::span<const std::uint8_t> archive,
                                                           std::string_view id);

} // namespace vhm
