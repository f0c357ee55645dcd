#pragma once
// libdbus, opened at run time: the desktop has it, the program does not depend on it.

#include <dbus/dbus.h>
#include <optional>

#include "platform/library.hpp"

namespace vhm {

// The functions of libdbus-1 that the program calls, each under its own name.
#define VHM_DBUS_FUNCTIONS(X)                                                                      \
  X(dbus_error_init)                                                                               \
  X(dbus_error_free)                                                                               \
  X(dbus_connection_open_private)                                                                  \
  X(dbus_connection_close)                                                                         \
  X(dbus_connection_unref)                                                                         \
  X(dbus_connection_set_exit_on_disconnect)                                                        \
  X(dbus_connection_send)                                                                          \
  X(dbus_connection_flush)                                                                         \
  X(dbus_connection_read_write)                                                                    \
  X(dbus_connection_pop_message)                                                                   \
  X(dbus_bus_register)                                                                             \
  X(dbus_bus_get_unique_name)                                                                      \
  X(dbus_bus_add_match)                                                                            \
  X(dbus_message_new_method_call)                                                                  \
  X(dbus_message_unref)                                                                            \
  X(dbus_message_get_type)                                                                         \
  X(dbus_message_get_reply_serial)                                                                 \
  X(dbus_message_get_error_name)                                                                   \
  X(dbus_message_get_path)                                                                         \
  X(dbus_message_is_signal)                                                                        \
  X(dbus_message_iter_init)                                                                        \
  X(dbus_message_iter_init_append)                                                                 \
  X(dbus_message_iter_append_basic)                                                                \
  X(dbus_message_iter_open_container)                                                              \
  X(dbus_message_iter_close_container)                                                             \
  X(dbus_message_iter_get_arg_type)                                                                \
  X(dbus_message_iter_get_basic)                                                                   \
  X(dbus_message_iter_next)                                                                        \
  X(dbus_message_iter_recurse)

struct DbusLibrary {
#define VHM_DBUS_POINTER(name) decltype(&::name) name = nullptr;
  VHM_DBUS_FUNCTIONS(VHM_DBUS_POINTER)
#undef VHM_DBUS_POINTER
};

// The library with every function found, opened on the first call and kept; an error
// saying what is missing when the desktop has no libdbus-1.so.3 (asked again next time).
[[nodiscard]] inline Result<const DbusLibrary*> dbus_library() {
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
