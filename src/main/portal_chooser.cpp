#include "main/chooser.hpp"

#include <algorithm>
#include <cctype>
#include <dbus/dbus.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "platform/library.hpp"
#include "platform/os.hpp"

namespace vhm {

namespace {

// The functions of libdbus-1 that the program calls, each under its own name. The library is
// opened at run time: the desktop has it, the program does not depend on it.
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
[[nodiscard]] Result<const DbusLibrary*> dbus_library() {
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

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* REQUEST_INTERFACE = "org.freedesktop.portal.Request";
// The portal's answer in Request.Response when the player picked something.
constexpr dbus_uint32_t RESPONSE_PICKED = 0;

// A D-Bus error taken out of the library's struct, which is freed on the way.
struct BusError {
  const DbusLibrary& dbus;
  DBusError error;
  explicit BusError(const DbusLibrary& library) : dbus(library) { dbus.dbus_error_init(&error); }
  ~BusError() { dbus.dbus_error_free(&error); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  [[nodiscard]] std::unexpected<std::string> failure() const {
    return std::unexpected(std::string(error.message != nullptr ? error.message : "D-Bus error"));
  }
};

// Characters a D-Bus address carries as they are; every other byte is %-escaped.
std::string escape_address_value(std::string_view value) {
  std::string escaped;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || std::string_view("-_/.\\*").find(c) != std::string_view::npos)
      escaped += c;
    else
      escaped += '%' + hex_text(std::string_view(&c, 1));
  }
  return escaped;
}

// A container of a message being built, open while this lives: what is appended to it
// goes inside.
struct Container {
  const DbusLibrary& dbus;
  DBusMessageIter& parent;
  DBusMessageIter iter{};

  Container(const DbusLibrary& library, DBusMessageIter& outer, int type, const char* signature)
      : dbus(library), parent(outer) {
    dbus.dbus_message_iter_open_container(&parent, type, signature, &iter);
  }
  Container(Container& outer, int type, const char* signature)
      : Container(outer.dbus, outer.iter, type, signature) {}
  Container(const Container&) = delete;
  ~Container() { dbus.dbus_message_iter_close_container(&parent, &iter); }

  template <typename T>
  void append(int type, T value) {
    dbus.dbus_message_iter_append_basic(&iter, type, &value);
  }
};

// Appends the basic value as the variant of one a{sv} entry.
template <typename T>
void append_entry(Container& dict, const char* key, int type, const char* signature, T value) {
  Container entry(dict, DBUS_TYPE_DICT_ENTRY, nullptr);
  entry.append(DBUS_TYPE_STRING, key);
  Container(entry, DBUS_TYPE_VARIANT, signature).append(type, value);
}

// "filters": a(sa(us)) with the one filter "Zip file" by glob patterns.
void append_zip_filter(Container& dict) {
  Container entry(dict, DBUS_TYPE_DICT_ENTRY, nullptr);
  entry.append(DBUS_TYPE_STRING, "filters");
  Container variant(entry, DBUS_TYPE_VARIANT, "a(sa(us))");
  Container filters(variant, DBUS_TYPE_ARRAY, "(sa(us))");
  Container filter(filters, DBUS_TYPE_STRUCT, nullptr);
  filter.append(DBUS_TYPE_STRING, "Zip file");
  Container patterns(filter, DBUS_TYPE_ARRAY, "(us)");
  for (const char* glob : {"*.zip", "*.ZIP"}) {
    Container pattern(patterns, DBUS_TYPE_STRUCT, nullptr);
    pattern.append(DBUS_TYPE_UINT32, dbus_uint32_t{0}); // a glob, not a MIME type
    pattern.append(DBUS_TYPE_STRING, glob);
  }
}

// The first of results["uris"] in a Response, or nothing.
std::optional<std::string> first_uri(const DbusLibrary& dbus, DBusMessageIter& results) {
  if (dbus.dbus_message_iter_get_arg_type(&results) != DBUS_TYPE_ARRAY) return std::nullopt;
  DBusMessageIter entries;
  dbus.dbus_message_iter_recurse(&results, &entries);
  for (; dbus.dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY;
       dbus.dbus_message_iter_next(&entries)) {
    DBusMessageIter entry;
    dbus.dbus_message_iter_recurse(&entries, &entry);
    if (dbus.dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
    const char* key = nullptr;
    dbus.dbus_message_iter_get_basic(&entry, &key);
    if (std::string_view(key) != "uris" || !dbus.dbus_message_iter_next(&entry)) continue;
    DBusMessageIter variant;
    DBusMessageIter uris;
    dbus.dbus_message_iter_recurse(&entry, &variant);
    if (dbus.dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY) return std::nullopt;
    dbus.dbus_message_iter_recurse(&variant, &uris);
    if (dbus.dbus_message_iter_get_arg_type(&uris) != DBUS_TYPE_STRING) return std::nullopt;
    const char* uri = nullptr;
    dbus.dbus_message_iter_get_basic(&uris, &uri);
    return std::string(uri);
  }
  return std::nullopt;
}

} // namespace

struct PortalRequest::State {
  const DbusLibrary& dbus;
  DBusConnection* connection = nullptr;
  // Where the portal puts the request: the path it was told to use, and the one its reply
  // names (older portals choose their own).
  std::string request_path;
  std::string handle_path;
  dbus_uint32_t call_serial = 0;
  bool answered = false;

  State(const DbusLibrary& library, DBusConnection* bus) : dbus(library), connection(bus) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    // A request is there to close only once the call went out.
    if (!answered && call_serial != 0) {
      const std::string& path = handle_path.empty() ? request_path : handle_path;
      (void)send_call(path.c_str(), REQUEST_INTERFACE, "Close", [](DBusMessageIter&) {});
    }
    dbus.dbus_connection_close(connection);
    dbus.dbus_connection_unref(connection);
  }

  // Sends the portal a call whose arguments fill appends; false when out of memory.
  template <typename Fill>
  bool send_call(const char* path, const char* interface, const char* member, Fill fill,
                 dbus_uint32_t* serial = nullptr) {
    DBusMessage* call = dbus.dbus_message_new_method_call(PORTAL_NAME, path, interface, member);
    if (call == nullptr) return false;
    DBusMessageIter arguments;
    dbus.dbus_message_iter_init_append(call, &arguments);
    fill(arguments);
    const bool sent = dbus.dbus_connection_send(connection, call, serial) != 0;
    dbus.dbus_message_unref(call);
    dbus.dbus_connection_flush(connection);
    return sent;
  }

  [[nodiscard]] Status subscribe(const std::string& path) {
    const std::string rule = "type='signal',sender='" + std::string(PORTAL_NAME) + "',interface='" +
                             REQUEST_INTERFACE + "',member='Response',path='" + path + "'";
    BusError error(dbus);
    dbus.dbus_bus_add_match(connection, rule.c_str(), &error.error);
    if (error.error.name != nullptr) return error.failure();
    return {};
  }

  [[nodiscard]] Status send_open_file(ChooserKind kind, const std::string& token) {
    const auto fill = [&](DBusMessageIter& arguments) {
      const char* parent_window = "";
      const char* title = kind == ChooserKind::Folder ? FOLDER_CHOOSER_TITLE : ZIP_CHOOSER_TITLE;
      dbus.dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &parent_window);
      dbus.dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &title);
      Container options(dbus, arguments, DBUS_TYPE_ARRAY, "{sv}");
      append_entry(options, "handle_token", DBUS_TYPE_STRING, "s", token.c_str());
      append_entry(options, "modal", DBUS_TYPE_BOOLEAN, "b", dbus_bool_t{1});
      if (kind == ChooserKind::Folder)
        append_entry(options, "directory", DBUS_TYPE_BOOLEAN, "b", dbus_bool_t{1});
      else
        append_zip_filter(options);
    };
    if (!send_call(PORTAL_PATH, "org.freedesktop.portal.FileChooser", "OpenFile", fill,
                   &call_serial))
      return std::unexpected(std::string("out of memory"));
    return {};
  }

  // The reply to OpenFile: the request's path, or why the portal cannot serve.
  [[nodiscard]] Status take_reply(DBusMessage* reply) {
    if (dbus.dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
      const char* name = dbus.dbus_message_get_error_name(reply);
      return std::unexpected(std::string(name != nullptr ? name : "D-Bus error"));
    }
    DBusMessageIter arguments;
    if (dbus.dbus_message_iter_init(reply, &arguments) == 0 ||
        dbus.dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_OBJECT_PATH)
      return std::unexpected(std::string("OpenFile gave no request"));
    const char* path = nullptr;
    dbus.dbus_message_iter_get_basic(&arguments, &path);
    handle_path = path;
    if (handle_path != request_path) return subscribe(handle_path);
    return {};
  }

  // The chooser's answer out of Request.Response (u response, a{sv} results).
  [[nodiscard]] Result<ChooserAnswer> take_response(DBusMessage* response) {
    DBusMessageIter arguments;
    if (dbus.dbus_message_iter_init(response, &arguments) == 0 ||
        dbus.dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_UINT32)
      return std::unexpected(std::string("a Response without its code"));
    dbus_uint32_t code = 0;
    dbus.dbus_message_iter_get_basic(&arguments, &code);
    // 1 is the chooser's Cancel button, 2 its close button or Escape (and any other end):
    // the player closed it either way, and no other chooser is to be asked.
    if (code != RESPONSE_PICKED) return ChooserCancelled{};
    dbus.dbus_message_iter_next(&arguments);
    const auto uri = first_uri(dbus, arguments);
    if (!uri) return ChooserCancelled{};
    const auto path = path_from_file_uri(*uri);
    if (!path) return ChooserFailed{path.error()};
    return *path;
  }

  // One message off the connection: nothing when it is not for this request.
  [[nodiscard]] Result<std::optional<ChooserAnswer>> take_message(DBusMessage* message) {
    const int type = dbus.dbus_message_get_type(message);
    if ((type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) &&
        dbus.dbus_message_get_reply_serial(message) == call_serial) {
      VHM_TRY(take_reply(message));
      return std::nullopt;
    }
    if (dbus.dbus_message_is_signal(message, REQUEST_INTERFACE, "Response") == 0)
      return std::nullopt;
    const char* path = dbus.dbus_message_get_path(message);
    if (path == nullptr || (path != request_path && path != handle_path)) return std::nullopt;
    return VHM_TRY(take_response(message));
  }
};

PortalRequest::PortalRequest(std::unique_ptr<State> state) : state_(std::move(state)) {}
PortalRequest::PortalRequest(PortalRequest&&) noexcept = default;
PortalRequest& PortalRequest::operator=(PortalRequest&&) noexcept = default;
PortalRequest::~PortalRequest() = default;

Result<PortalRequest> PortalRequest::open(ChooserKind kind) {
  const DbusLibrary& dbus = *VHM_TRY(dbus_library());
  const auto address = session_bus_address();
  if (!address) return std::unexpected(std::string("no session bus"));
  BusError error(dbus);
  // A private connection of its own: closing it ends the request's subscriptions too, and
  // a bus that goes away does not end the program (as the shared connection would).
  DBusConnection* connection = dbus.dbus_connection_open_private(address->c_str(), &error.error);
  if (connection == nullptr) return error.failure();
  auto state = std::make_unique<State>(dbus, connection);
  dbus.dbus_connection_set_exit_on_disconnect(connection, 0);
  if (dbus.dbus_bus_register(connection, &error.error) == 0) return error.failure();

  // The request's path follows from the connection's name and a token of ours, so the
  // answer is subscribed to before the call and cannot slip past.
  static unsigned requests = 0;
  const std::string token =
      fill("vhm{}_{}", {std::to_string(::getpid()), std::to_string(++requests)});
  std::string sender = dbus.dbus_bus_get_unique_name(connection);
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  std::ranges::replace(sender, '.', '_');
  state->request_path = fill("{}/request/{}/{}", {PORTAL_PATH, sender, token});
  VHM_TRY(state->subscribe(state->request_path));
  VHM_TRY(state->send_open_file(kind, token));
  return PortalRequest(std::move(state));
}

Result<std::optional<ChooserAnswer>> PortalRequest::poll() {
  State& state = *state_;
  if (state.answered) return std::unexpected(std::string("the request has been answered"));
  if (state.dbus.dbus_connection_read_write(state.connection, 0) == 0)
    return std::unexpected(std::string("the session bus closed the connection"));
  while (DBusMessage* message = state.dbus.dbus_connection_pop_message(state.connection)) {
    auto answer = state.take_message(message);
    state.dbus.dbus_message_unref(message);
    if (!answer || *answer) {
      // Either way the portal is done with this request.
      state.answered = true;
      return answer;
    }
  }
  return std::nullopt;
}

Result<std::filesystem::path> path_from_file_uri(std::string_view uri) {
  const auto refused = [&] {
    return std::unexpected(fill("The chooser gave {}, which is not on this computer.", {uri}));
  };
  constexpr std::string_view SCHEME = "file://";
  if (!equals_ignoring_ascii_case(uri.substr(0, SCHEME.size()), SCHEME)) return refused();
  std::string_view rest = uri.substr(SCHEME.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return refused();
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return refused();
  rest.remove_prefix(slash);
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const bool escaped = rest[i] == '%';
    const auto byte = escaped ? bytes_from_hex(rest.substr(i + 1, 2)) : std::string(1, rest[i]);
    if (!byte || byte->size() != 1 || *byte == std::string(1, '\0')) return refused();
    path += *byte;
    if (escaped) i += 2;
  }
  return std::filesystem::path(path);
}

std::optional<std::string> session_bus_address() {
  if (auto address = env_var("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty())
    return address;
  const auto runtime = env_var("XDG_RUNTIME_DIR");
  if (!runtime || runtime->empty()) return std::nullopt;
  const std::string socket = *runtime + "/bus";
  struct stat info;
  if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
  return "unix:path=" + escape_address_value(socket);
}

} // namespace vhm
