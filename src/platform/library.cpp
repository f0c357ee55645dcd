#include "platform/library.hpp"

#include <dlfcn.h>
#include <utility>

namespace vhm {

Result<SharedLibrary> SharedLibrary::open(const std::string& name, LibraryLoad load) {
  const int mode = load == LibraryLoad::Now ? RTLD_NOW | RTLD_LOCAL : RTLD_LAZY | RTLD_NOLOAD;
  void* handle = ::dlopen(name.c_str(), mode);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    return std::unexpected(error != nullptr ? std::string(error) : name + " is not loaded");
  }
  return SharedLibrary(handle, name);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), name_(std::move(other.name_)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  std::swap(handle_, other.handle_);
  std::swap(name_, other.name_);
  return *this;
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* SharedLibrary::address(const char* name) const {
  return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

} // namespace vhm
