#include "main/dbus_library.hpp"

#include <optional>

#include "platform/library.hpp"

namespace vhm {

Result<const DbusLibrary*> dbus_library() {
  // Only the frame loop's thread asks for the library. It stays open for the rest of the
  // program, never closed, not even at exit: the functions found in it must stay valid, and
  // libdbus keeps its shared connections for the process's life.
  static const SharedLibrary* handle = nullptr;
  static std::optional<DbusLibrary> library;
  if (library) return &*library;
  if (handle == nullptr) handle = new SharedLibrary(VHM_TRY(SharedLibrary::open("libdbus-1.so.3")));
  DbusLibrary found;
#define VHM_DBUS_LOOKUP(name) VHM_TRY(handle->find(found.name, #name));
  VHM_DBUS_FUNCTIONS(VHM_DBUS_LOOKUP)
#undef VHM_DBUS_LOOKUP
  library = found;
  return &*library;
}

} // namespace vhm
