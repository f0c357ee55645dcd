#pragma once
// The signed manifests of the update server.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest.hpp"
#include "platform/os.hpp"
#include "update/download.hpp"

namespace vhm {

enum class ManifestKind { Launcher, HallRelease };

struct ManifestEntry {
  std::string platform; // empty in a Hall release manifest
  std::string name;
  std::string sha256;
  std::uint64_t size = 0;
  bool operator==(const ManifestEntry&) const = default;
};

struct ReleaseManifest {
  std::string version;
  std::vector<ManifestEntry> entries;
  bool operator==(const ReleaseManifest&) const = default;
};

// The manifest; nothing when the server has no such manifest (404), else why it failed.
using ManifestOutcome = Result<std::optional<ReleaseManifest>>;

// The release public key text built into this program.
[[nodiscard]] std::string_view release_public_key();

// RSASSA-PKCS1-v1_5 with SHA-256 and exponent 3 against the "n=" line of public_key.
[[nodiscard]] bool verify_signature(std::string_view public_key, std::string_view message,
                                    std::string_view signature);

// The text of a manifest, or nothing when it breaks the format.
[[nodiscard]] std::optional<ReleaseManifest> parse_manifest(std::string_view text,
                                                            ManifestKind kind);

// Fetches, verifies (against another key in tests) and parses the manifest at relative_path
// and its signature.
[[nodiscard]] ManifestOutcome
load_signed_manifest(UpdateClient& client, std::string_view relative_path, ManifestKind kind,
                     std::string_view public_key = release_public_key());

} // namespace vhm
