#pragma once
// Version texts and their one order.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vhm {

// The numbers of a version text such as "1.5.0-0fd5254" (1, 5, 0); the part from the
// first "-" on is a build tag and takes no part. Nothing when the text is not a version.
[[nodiscard]] std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text);

// True when candidate is a version and is newer than current; a current text that is
// not a version is older than any version.
[[nodiscard]] bool is_newer(std::string_view candidate, std::string_view current);

// An unsigned 64-bit decimal number: digits with one optional leading "+", no overflow.
[[nodiscard]] std::optional<std::uint64_t> parse_u64(std::string_view text);

} // namespace vhm
