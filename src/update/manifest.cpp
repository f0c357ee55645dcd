/*
 * Fetches a release manifest and its signature, and hands the manifest on only once the signature
 * has been checked against an RSA public key. load_signed_manifest drives the work: it downloads
 * both files with the caller's client, passes the raw bytes to verify_signature, and gives the
 * text to parse_manifest only after that succeeds. The parser refuses the whole text at the first
 * line that breaks the format, so callers never see a partial list. The sizes and digests it
 * returns are what the later downloads are checked against.
 */
#include "update/manifest.hpp"

#include <memory>
#include <ranges>

#include <openssl/bn.h>

#include "core/text.hpp"
#include "core/version.hpp"
#include "platform/embedded.hpp"

VHM_EMBEDDED(vhm_release_key)

namespace vhm {

namespace {

constexpr std::size_t SIGNATURE_BYTES = 256;
// Passed to fetch_limited, which fails with "bigger than expected" beyond them, so a manifest that
// outgrows 16384 bytes can't be loaded by this program.
constexpr std::uint64_t MANIFEST_LIMIT = 16'384;
constexpr std::uint64_t SIGNATURE_LIMIT = 1'024;

// DER of the DigestInfo header for SHA-256 that precedes the digest in the signed block.
constexpr std::string_view SHA256_DIGEST_INFO_HEX = "3031300d060960864801650304020105000420";

using BigNum = std::unique_ptr<BIGNUM, decltype([](BIGNUM* n) { BN_free(n); })>;
using BnContext = std::unique_ptr<BN_CTX, decltype([](BN_CTX* c) { BN_CTX_free(c); })>;

// The pieces between the separators; none at all for an empty text.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  // Neighbouring separators give an empty piece, so a doubled space in a FILE line raises the
  // field count and the line is refused. The pieces are views into text and must not outlive it.
  for (const auto part : std::views::split(text, separator))
    parts.emplace_back(part.begin(), part.end());
  return parts;
}

// The modulus from the first "n=" line of the key text.
BigNum read_modulus(std::string_view key) {
  for (const std::string_view line : split(key, '\n')) {
    if (!line.starts_with("n=")) continue;
    const std::string digits(trim_ascii_space(line.substr(2)));
    if (digits.empty() || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return nullptr;
    BIGNUM* n = nullptr;
    const int parsed = BN_hex2bn(&n, digits.c_str());
    // Takes ownership before the count is checked, so the number is freed on the failing path too.
    // BN_hex2bn returns how many digits it read; fewer than given means no key.
    BigNum modulus(n);
    return parsed == static_cast<int>(digits.size()) ? std::move(modulus) : nullptr;
  }
  return nullptr;
}

bool is_entry_name(std::string_view name) {
  constexpr std::string_view allowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-";
  // Without a slash or a leading dot the name is one path component and can't be "..". That
  // matters because install_hall_release joins it to the game folder.
  return !name.empty() && name.front() != '.' &&
         name.find_first_not_of(allowed) == std::string_view::npos;
}

// "SHA " and 64 lowercase hexadecimal digits.
bool is_sha_line(std::string_view line) {
  return line.size() == 68 && line.starts_with("SHA ") &&
         line.find_first_not_of("0123456789abcdef", 4) == std::string_view::npos;
}

} // namespace

std::string_view release_public_key() {
  const auto bytes = vhm_release_key_bytes();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool verify_signature(std::string_view public_key, std::string_view message,
                      std::string_view signature) {
  const BigNum n = read_modulus(public_key);
  if (!n || signature.size() != SIGNATURE_BYTES) return false;
  const BigNum s(BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.data()),
                           SIGNATURE_BYTES, nullptr));
  // A signature is a number below the modulus; s and s + n would give the same cube, so only the
  // smaller form is accepted.
  if (!s || BN_cmp(s.get(), n.get()) >= 0) return false;

  const BnContext context(BN_CTX_new());
  const BigNum three(BN_new());
  const BigNum m(BN_new());
  if (!context || !three || !m || BN_set_word(three.get(), 3) != 1) return false;
  if (BN_mod_exp(m.get(), s.get(), three.get(), n.get(), context.get()) != 1) return false;
  std::string block(SIGNATURE_BYTES, '\0');
  // Pads on the left to 256 bytes, which keeps the leading 00 that the number itself has lost.
  if (BN_bn2binpad(m.get(), reinterpret_cast<unsigned char*>(block.data()), SIGNATURE_BYTES) !=
      static_cast<int>(SIGNATURE_BYTES))
    return false;

  // The signed block, compared as hex text: 00 01, FF bytes, 00, then the DigestInfo and
  // the SHA-256 digest of the message.
  const std::string digest = std::string(SHA256_DIGEST_INFO_HEX) + sha256_hex(message);
  // In hex digits: 512 for the block, less 6 for "0001" and "00", less 102 for the DigestInfo (38)
  // and digest (64), leaves 404, or 202 FF bytes.
  const std::size_t padding = 2 * SIGNATURE_BYTES - 6 - digest.size();
  return hex_text(block) == "0001" + std::string(padding, 'f') + "00" + digest;
}

std::optional<ReleaseManifest> parse_manifest(std::string_view text, ManifestKind kind) {
  // The closing newline is required, so a text cut off within its last line is refused; removing
  // it keeps split from adding an empty last line.
  if (text.empty() || text.back() != '\n') return std::nullopt;
  text.remove_suffix(1);
  const auto lines = split(text, '\n');
  const std::string_view magic = kind == ManifestKind::Launcher ? "VHMLAUNCH 1" : "VHMUPD 1";
  const std::size_t field_count = kind == ManifestKind::Launcher ? 3 : 2;
  if (lines.size() < 2 || lines[0] != magic || !lines[1].starts_with("VERSION "))
    return std::nullopt;
  ReleaseManifest manifest;
  manifest.version = std::string(lines[1].substr(8));
  if (!parse_version(manifest.version)) return std::nullopt;

  const std::size_t rest = lines.size() - 2;
  // Entries are pairs of a FILE and a SHA line, and at least one is needed: 6 lines leave a rest
  // of 4, so two entries. The even count also keeps lines[i + 1] in range below.
  if (rest < 2 || rest % 2 != 0) return std::nullopt;
  for (std::size_t i = 2; i < lines.size(); i += 2) {
    if (!lines[i].starts_with("FILE ")) return std::nullopt;
    const auto fields = split(lines[i].substr(5), ' ');
    if (fields.size() != field_count) return std::nullopt;
    // Counted from the end because only launcher lines begin with a platform: the name is field 1
    // of 3 there, and field 0 of 2 otherwise.
    const std::string_view name = fields[field_count - 2];
    const auto size = parse_u64(fields[field_count - 1]);
    if (!is_sha_line(lines[i + 1]) || !is_entry_name(name) || !size) return std::nullopt;
    manifest.entries.push_back(ManifestEntry{
        .platform = kind == ManifestKind::Launcher ? std::string(fields[0]) : std::string(),
        .name = std::string(name),
        .sha256 = std::string(lines[i + 1].substr(4)),
        .size = *size,
    });
  }
  return manifest;
}

ManifestOutcome load_signed_manifest(UpdateClient& client, std::string_view relative_path,
                                     ManifestKind kind, std::string_view public_key) {
  auto text = fetch_limited(client, relative_path, MANIFEST_LIMIT);
  if (!text) {
    // Only the server's own "not found" means there is no such release; any other
    // failure, whatever digits its text holds, is a problem worth logging.
    if (text.error().http_status == 404) return std::nullopt;
    return std::unexpected(std::move(text.error().text));
  }

  std::string signature_path(relative_path);
  // Turns "release/manifest.txt" into "release/manifest.sig".
  for (auto at = signature_path.find(".txt"); at != std::string::npos;
       at = signature_path.find(".txt", at + 4))
    signature_path.replace(at, 4, ".sig");
  auto signature = fetch_limited(client, signature_path, SIGNATURE_LIMIT);
  // Unlike a missing manifest, a missing signature is an error even on a 404, since the manifest
  // was there.
  if (!signature) return std::unexpected(std::move(signature.error().text));

  const auto failure = [relative_path](std::string_view why) {
    return std::unexpected(fill("{}: {}", {relative_path, why}));
  };
  if (!verify_signature(public_key, *text, *signature))
    return failure("the signature doesn't verify - not installed");
  if (!is_valid_utf8(*text)) return failure("not text");
  auto manifest = parse_manifest(*text, kind);
  if (!manifest) return failure("not a manifest");
  return manifest;
}

} // namespace vhm
