// Manifests and their signatures. The first byte picks what the rest is fed to:
//   0: a launcher manifest, 1: a Hall release manifest (parse, then check the result),
//   2: a signature check against the built-in key: the first 256 bytes are the signature
//      and the rest the manifest; a random signature must never verify,
//   3: a public key text: the input up to the first 0 byte is the key, and the next
//      256 bytes the signature of the rest.

#include <string>

#include "fuzz/fuzz_check.hpp"
#include "update/manifest.hpp"

namespace {

using namespace vhm;

// The manifest text of a record, in the one canonical spelling.
std::string manifest_text(const ReleaseManifest& manifest, ManifestKind kind) {
  std::string text = kind == ManifestKind::Launcher ? "VHMLAUNCH 1\n" : "VHMUPD 1\n";
  text += "VERSION " + manifest.version + "\n";
  for (const auto& entry : manifest.entries) {
    text += "FILE ";
    if (kind == ManifestKind::Launcher) text += entry.platform + " ";
    text += entry.name + " " + std::to_string(entry.size) + "\nSHA " + entry.sha256 + "\n";
  }
  return text;
}

void check_manifest(std::string_view text, ManifestKind kind) {
  const auto manifest = parse_manifest(text, kind);
  if (!manifest) return;
  fuzz::check(!manifest->entries.empty(), "a manifest names at least one file");
  for (const auto& entry : manifest->entries) {
    // The names become paths inside the game folder: nothing may climb out of it.
    fuzz::check(!entry.name.empty() && entry.name.front() != '.', "no empty or dot name");
    fuzz::check(entry.name.find('/') == std::string::npos &&
                    entry.name.find('\0') == std::string::npos,
                "no slash or NUL in a name");
    fuzz::check(entry.sha256.size() == 64, "a digest has 64 digits");
    fuzz::check(kind == ManifestKind::Launcher || entry.platform.empty(),
                "no platform in a Hall release");
  }
  const auto again = parse_manifest(manifest_text(*manifest, kind), kind);
  fuzz::check(again.has_value() && *again == *manifest,
              "the canonical text reads as the same manifest");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = fuzz::as_text(data + 1, size - 1);
  constexpr std::size_t signature_bytes = 256;
  switch (data[0] % 4) {
  case 0: check_manifest(rest, ManifestKind::Launcher); break;
  case 1: check_manifest(rest, ManifestKind::HallRelease); break;
  case 2: {
    const std::string_view signature = rest.substr(0, signature_bytes);
    const std::string_view message = rest.substr(signature.size());
    fuzz::check(!verify_signature(release_public_key(), message, signature),
                "a signature not made with the release key never verifies");
    break;
  }
  case 3: {
    const auto key_end = rest.find('\0');
    if (key_end == std::string_view::npos) return 0;
    const std::string_view key = rest.substr(0, key_end);
    const std::string_view signature = rest.substr(key_end + 1, signature_bytes);
    const std::string_view message = rest.substr(key_end + 1 + signature.size());
    (void)verify_signature(key, message, signature);
    break;
  }
  }
  return 0;
}
