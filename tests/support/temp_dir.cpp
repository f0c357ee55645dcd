/*
 * Makes and removes a test's scratch folder, swaps environment variables for a scope, and builds a
 * bus address from a folder path.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

#include "platform/os.hpp"

namespace vhm::test {

namespace {
// Restores write permission everywhere below path, so that tests that made folders
// read-only are still cleaned up.
void make_writable(const std::filesystem::path& path) {
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(path, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    // Runs before the increment descends, so a locked folder can be opened by then. Both chmod and
    // is_directory follow links, so the symlink check keeps folders outside the tree unchanged.
    if (it->is_directory(error) && !it->is_symlink(error)) ::chmod(it->path().c_str(), 0755);
  }
}
} // namespace

TempDir::TempDir() {
  // mkdtemp overwrites the six X's in place, so this must be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "vhm-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  ::chmod(path_.c_str(), 0755);
  make_writable(path_);
  (void)remove_tree(path_);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    // Tells a variable set to empty from an unset one.
    had_value_ = true;
    // Copied before setenv, which may invalidate the pointer from getenv.
    old_value_ = old;
  }
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_value_)
    ::setenv(name_.c_str(), old_value_.c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

std::string unreachable_bus(const std::filesystem::path& folder) {
  return "unix:path=" + (std::filesystem::absolute(folder) / "no-session-bus").string();
}

} // namespace vhm::test
