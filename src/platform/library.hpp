#pragma once
// Shared libraries opened at run time: what the desktop has in one version or another, or
// not at all, the program does not link against.

#include <memory>
#include <string>

#include "platform/result.hpp"

namespace vhm {

enum class LibraryLoad {
  Now,      // load it and what it needs, binding every symbol at once
  IfLoaded, // only a library the process has loaded already
};

// An open shared library; closed when its owner goes.
class SharedLibrary {
public:
  // The library of that file name, found as the dynamic loader finds it; the loader's text
  // when it cannot be opened.
  [[nodiscard]] static Result<SharedLibrary> open(const std::string& name,
                                                  LibraryLoad load = LibraryLoad::Now);
  // Sets function to the library's function of that name; "<library> has no <name>" (and
  // function null) when it has none. The function is valid while the library is open.
  template <typename F>
  [[nodiscard]] Status find(F*& function, const char* name) const {
    function = reinterpret_cast<F*>(address(name));
    if (function == nullptr) return std::unexpected(name_ + " has no " + name);
    return {};
  }

private:
  using Handle = std::unique_ptr<void, int (*)(void*)>; // closed with dlclose
  SharedLibrary(Handle handle, std::string name)
      : handle_(std::move(handle)), name_(std::move(name)) {}
  [[nodiscard]] void* address(const char* name) const;

  Handle handle_;
  std::string name_;
};

} // namespace vhm
