/*
 * Wraps dlopen and dlsym in an object that owns the handle and closes it with dlclose.
 */
#include "platform/library.hpp"

#include <dlfcn.h>

namespace vhm {

Result<SharedLibrary> SharedLibrary::open(const std::string& name, LibraryLoad load) {
  const int mode = load == LibraryLoad::Now ? RTLD_NOW | RTLD_LOCAL : RTLD_LAZY | RTLD_NOLOAD;
  void* handle = ::dlopen(name.c_str(), mode);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    return std::unexpected(error != nullptr ? std::string(error) : name + " is not loaded");
  }
  return SharedLibrary(Handle(handle, ::dlclose), name);
}

void* SharedLibrary::address(const char* name) const {
  // A moved-from library has a null handle, which dlsym would take as RTLD_DEFAULT and search the
  // whole process.
  return handle_ ? ::dlsym(handle_.get(), name) : nullptr;
}

} // namespace vhm
