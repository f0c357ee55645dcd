#pragma once
// A temporary folder for one test, removed with everything in it at the end.

#include <filesystem>
#include <string>
#include <string_view>

namespace vhm::test {

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(std::string_view name) const {
    return path_ / name;
  }

private:
  std::filesystem::path path_;
};

// Sets an environment variable (or unsets it, for nullptr) for one scope.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  bool had_value_ = false;
  std::string old_value_;
};

// A session bus address in the folder that no bus listens on. With no address at all and an
// X display at hand, libdbus starts a session bus by itself (where dbus-x11 is installed)
// that writes into the home folder; with this one set nothing starts and nothing answers.
[[nodiscard]] std::string unreachable_bus(const std::filesystem::path& folder);

} // namespace vhm::test
