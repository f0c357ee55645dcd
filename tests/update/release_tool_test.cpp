// The release tool against the launcher's own reading of what it publishes: a version or a
// file name passes the tool exactly when the launcher would take the manifest made of it.

#include <fcntl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/digest.hpp"
#include "core/text.hpp"
#include "platform/os.hpp"
#include "support/temp_dir.hpp"
#include "update/manifest.hpp"
#include "update_test_support.hpp"

namespace vhm {
namespace {

using test::TempDir;
using test::test_key;

constexpr std::string_view HALL_FILE = "hall";

class ReleaseToolTest : public ::testing::Test {
protected:
  struct Outcome {
    int status = -1;
    std::string message; // what the tool wrote to its error output
    std::filesystem::path site;
  };

  // "vhm-release hall" with one file of the given name into a site of its own.
  Outcome publish_hall(const std::string& name, const std::string& version) {
    TempDir files;
    EXPECT_TRUE(write_file(files / name, HALL_FILE));
    const auto site = next_site();
    return tool(
        {"hall", test_key().private_key().string(), files.path().string(), version, site.string()},
        site);
  }
  // "vhm-release launcher" with a packed archive into a site of its own.
  Outcome publish_launcher(const std::string& version) {
    const auto archive = dir_ / "vhm-relumen.tar.gz";
    if (!exists(archive)) {
      EXPECT_TRUE(write_file(dir_ / "exe", "#!/bin/sh\n"));
      EXPECT_EQ(tool({"pack", (dir_ / "exe").string(), archive.string()}, {}).status, 0);
    }
    const auto site = next_site();
    return tool(
        {"launcher", test_key().private_key().string(), archive.string(), version, site.string()},
        site);
  }
  // The launcher's verdict on the Hall manifest that a file of that name and version makes.
  static bool launcher_takes(const std::string& name, const std::string& version) {
    const std::string text = "VHMUPD 1\nVERSION " + version + "\nFILE " + name + " " +
                             std::to_string(HALL_FILE.size()) + "\nSHA " + sha256_hex(HALL_FILE) +
                             "\n";
    return is_valid_utf8(text) && parse_manifest(text, ManifestKind::HallRelease).has_value();
  }
  // A signed manifest the tool published must read back as it was asked to be.
  static void expect_verified(const std::filesystem::path& manifest, ManifestKind kind,
                              const std::string& version) {
    const auto text = read_file(manifest);
    ASSERT_TRUE(text) << manifest;
    auto signature = manifest;
    signature.replace_extension(".sig");
    EXPECT_TRUE(verify_signature(test_key().public_text(), *text, read_file(signature).value()));
    const auto parsed = parse_manifest(*text, kind);
    ASSERT_TRUE(parsed) << *text;
    EXPECT_EQ(parsed->version, version);
  }
  TempDir dir_;

private:
  // A site folder no run has used yet.
  std::filesystem::path next_site() { return dir_ / ("site" + std::to_string(++sites_)); }
  Outcome tool(std::vector<std::string> args, const std::filesystem::path& site) {
    const auto log = dir_ / "stderr";
    auto fd = open_file(log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (!fd) return {.status = -1, .message = fd.error(), .site = site};
    args.insert(args.begin(), {"bash", test::release_tool().string()});
    const int status =
        test::run_bounded(std::move(args), std::chrono::seconds(60), Stdio::file(fd->get()));
    return {.status = status, .message = read_file(log).value_or(""), .site = site};
  }
  int sites_ = 0;
};

TEST_F(ReleaseToolTest, VersionsPassExactlyWhenTheLauncherReadsThem) {
  const std::string versions[] = {
      "1.6.0",
      "1.6.0-1a2b3c4",
      "+1.+2",
      "0",
      "18446744073709551615",
      "1.18446744073709551615-tag",
      "00000000000000000000018446744073709551615",
      "+18446744073709551615",
      "1.6.0-caf\xc3\xa9",
      "18446744073709551616",
      "1.18446744073709551616",
      "99999999999999999999.0",
      "100000000000000000000",
      "+18446744073709551616",
      "1.18446744073709551616-tag",
      "1.6.0-\xff",
      "1.6.0-caf\xc3",
      "beta",
      "",
      "1..2",
      "1.2.",
      "-1",
      "1.-2",
      "++1",
      "0x10",
  };
  for (const auto& version : versions) {
    const bool expected = launcher_takes("VHM.COM", version);
    const Outcome hall = publish_hall("VHM.COM", version);
    EXPECT_EQ(hall.status == 0, expected) << "hall " << version << ": " << hall.message;
    const Outcome launcher = publish_launcher(version);
    EXPECT_EQ(launcher.status == 0, expected) << "launcher " << version << ": " << launcher.message;
    if (expected) {
      expect_verified(hall.site / "release/manifest.txt", ManifestKind::HallRelease, version);
      expect_verified(launcher.site / "launcher.txt", ManifestKind::Launcher, version);
    } else {
      // The refusal names the version and publishes nothing.
      EXPECT_TRUE(hall.message.starts_with("vhm-release: ")) << hall.message;
      if (!version.empty()) {
        EXPECT_NE(hall.message.find(version), std::string::npos) << hall.message;
        EXPECT_NE(launcher.message.find(version), std::string::npos) << launcher.message;
      }
      EXPECT_FALSE(exists(hall.site / "release")) << version;
      EXPECT_FALSE(exists(launcher.site / "launcher.txt")) << version;
    }
  }
  // A number too large is named with the limit.
  EXPECT_NE(publish_hall("VHM.COM", "1.18446744073709551616")
                .message.find("18446744073709551616 is larger than 18446744073709551615"),
            std::string::npos);
}

TEST_F(ReleaseToolTest, FileNamesPassExactlyWhenTheLauncherReadsThem) {
  const std::string names[] = {
      "VHM.COM",
      "a-b_c.1",
      "-x",
      "_x",
      "x.",
      "X..Y",
      "0",
      ".hidden",
      "A B",
      "a+b",
      "caf\xc3\xa9.COM",
      "tab\tname",
      "a:b",
      "back\\slash",
  };
  for (const auto& name : names) {
    const bool expected = launcher_takes(name, "1.6.0");
    const Outcome outcome = publish_hall(name, "1.6.0");
    EXPECT_EQ(outcome.status == 0, expected) << name << ": " << outcome.message;
    if (expected) {
      expect_verified(outcome.site / "release/manifest.txt", ManifestKind::HallRelease, "1.6.0");
      EXPECT_EQ(read_file(outcome.site / "release" / name).value_or(""), HALL_FILE) << name;
    } else {
      EXPECT_NE(outcome.message.find("not a usable file name: " + name), std::string::npos)
          << outcome.message;
      EXPECT_FALSE(exists(outcome.site / "release")) << name;
    }
  }
}

} // namespace
} // namespace vhm
