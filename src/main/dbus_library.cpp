#include "main/dbus_library.hpp"

#include <dlfcn.h>
#include <optional>
#include <string>

namespace vhm {

namespace {

Result<DbusLibrary> open_dbus_library() {
  // Never closed: the library stays loaded for the life of the program.
  void* handle = ::dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected(std::string(::dlerror()));
  DbusLibrary library;
#define VHM_DBUS_LOOKUP(name)                                                                      \
  library.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));                      \
  if (library.name == nullptr) return std::unexpected(std::string("libdbus-1 has no " #name));
  VHM_DBUS_FUNCTIONS(VHM_DBUS_LOOKUP)
#undef VHM_DBUS_LOOKUP
  return library;
}

} // namespace

Result<const DbusLibrary*> dbus_library() {
  // Only the frame loop's thread asks for the library.
  static std::optional<DbusLibrary> library;
  if (!library) library = VHM_TRY(open_dbus_library());
  return &*library;
}

} // namespace vhm
