#pragma once
// The payload carried inside the executable: the emulator and the Hall files.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/os.hpp"

namespace vhm {

// The player's way out when the data folder's file system cannot do what the launcher
// needs (what it lacks, as "lets no program start from it"): it names that file system and
// says how to choose another data folder.
[[nodiscard]] std::string other_file_system_advice(const std::filesystem::path& data_dir,
                                                   std::string_view lack);

// What a file system mounted noexec lacks, in other_file_system_advice's words.
inline constexpr std::string_view NOEXEC_LACK =
    "lets no program start from it (it is mounted noexec)";

// Whether a failure's text is the system's "not implemented" or "not supported": a file
// system without the operation, not a fault of the data folder's contents.
[[nodiscard]] bool is_missing_operation(std::string_view failure);

// This build's payload id: the first 12 hex digits of the payload's MD5.
[[nodiscard]] std::string_view payload_id();

// What start-up found in the payload's folder: every file whole (nothing was written),
// nothing (the first start of this build: unpacked), or a folder marked complete but with
// files missing or different (unpacked again).
enum class PayloadState { Intact, Unpacked, Repaired };

struct UnpackedPayload {
  std::filesystem::path folder;
  PayloadState state = PayloadState::Intact;
};

// Makes sure this build's payload lies whole under data_dir/app and gives its folder: a
// folder that is missing, unfinished or damaged (a file missing, of another size, mode or
// CRC-32 than the archive records) is unpacked anew into a work folder of this process's
// own and only then put in place of the old one. Work folders left by an earlier start are
// removed first; the caller must be the data folder's one writer. On failure nothing of
// the work folder stays, and the text names what could not be written.
[[nodiscard]] Result<UnpackedPayload> unpack_carried_payload(const std::filesystem::path& data_dir);

// The same for any zip archive in memory with the given id (tests).
[[nodiscard]] Result<UnpackedPayload> unpack_payload(const std::filesystem::path& data_dir,
                                                     std::span<const std::uint8_t> archive,
                                                     std::string_view id);

} // namespace vhm
