// A stand-in for the desktop portal's file chooser on a test's own session bus.
//
//   fake_portal <record file> <mode> [uri]
//
// Owns org.freedesktop.portal.Desktop, prints "ready" once it does, and answers every
// FileChooser.OpenFile with the request's path. It writes what each call carried to the
// record file, one "name=value" a line, and then, by mode:
//   pick        Response 0 with results {"uris": [uri]}
//   cancel      Response 1
//   other       Response 2 (the close button or Escape)
//   silent      no Response ever (Request.Close is recorded as "closed=<path>")
//   own-path    a request path of its own choosing, then Response 0 with the uri once the
//               caller has subscribed to that path (seen on a monitor of the bus)
//   no-chooser  an UnknownMethod error instead of a request
#include <chrono>
#include <cstdio>
#include <dbus/dbus.h>
#include <string>
#include <thread>

namespace {

FILE* record = nullptr;
// In own-path mode: a second connection that watches the bus for subscriptions.
DBusConnection* monitor = nullptr;

// Makes a connection of its own a monitor of every AddMatch call on the bus, so that
// none made after this can pass unseen.
DBusConnection* watch_subscriptions(DBusError& error) {
  DBusConnection* watcher = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  if (watcher == nullptr) return nullptr;
  dbus_connection_set_exit_on_disconnect(watcher, 0);
  DBusMessage* call =
      dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus.Monitoring", "BecomeMonitor");
  DBusMessageIter arguments;
  DBusMessageIter rules;
  dbus_message_iter_init_append(call, &arguments);
  dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "s", &rules);
  const char* rule = "type='method_call',interface='org.freedesktop.DBus',member='AddMatch'";
  dbus_message_iter_append_basic(&rules, DBUS_TYPE_STRING, &rule);
  dbus_message_iter_close_container(&arguments, &rules);
  const dbus_uint32_t flags = 0;
  dbus_message_iter_append_basic(&arguments, DBUS_TYPE_UINT32, &flags);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(watcher, call, 10000, &error);
  dbus_message_unref(call);
  if (reply == nullptr) return nullptr;
  dbus_message_unref(reply);
  return watcher;
}

// Waits (up to a minute, a bound only against a fault) until some connection subscribes
// to signals of the path.
void wait_for_subscription(const std::string& path) {
  const std::string wanted = "path='" + path + "'";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline && dbus_connection_read_write(monitor, 100)) {
    while (DBusMessage* message = dbus_connection_pop_message(monitor)) {
      const char* rule = nullptr;
      const bool found =
          dbus_message_is_method_call(message, "org.freedesktop.DBus", "AddMatch") &&
          dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &rule, DBUS_TYPE_INVALID) &&
          std::string(rule).find(wanted) != std::string::npos;
      dbus_message_unref(message);
      if (found) return;
    }
  }
}

void note(const std::string& name, const std::string& value) {
  std::fprintf(record, "%s=%s\n", name.c_str(), value.c_str());
  std::fflush(record);
}

// The variant's value as text: booleans as true/false, strings as they are, the filter
// list as "name:kind:pattern,kind:pattern;...".
std::string variant_text(DBusMessageIter& variant) {
  switch (dbus_message_iter_get_arg_type(&variant)) {
  case DBUS_TYPE_BOOLEAN: {
    dbus_bool_t value = 0;
    dbus_message_iter_get_basic(&variant, &value);
    return value != 0 ? "true" : "false";
  }
  case DBUS_TYPE_STRING: {
    const char* value = nullptr;
    dbus_message_iter_get_basic(&variant, &value);
    return value;
  }
  case DBUS_TYPE_ARRAY: {
    std::string text;
    DBusMessageIter filters;
    dbus_message_iter_recurse(&variant, &filters);
    for (; dbus_message_iter_get_arg_type(&filters) == DBUS_TYPE_STRUCT;
         dbus_message_iter_next(&filters)) {
      DBusMessageIter filter;
      DBusMessageIter patterns;
      dbus_message_iter_recurse(&filters, &filter);
      const char* name = nullptr;
      dbus_message_iter_get_basic(&filter, &name);
      text += std::string(text.empty() ? "" : ";") + name + ":";
      dbus_message_iter_next(&filter);
      dbus_message_iter_recurse(&filter, &patterns);
      bool first = true;
      for (; dbus_message_iter_get_arg_type(&patterns) == DBUS_TYPE_STRUCT;
           dbus_message_iter_next(&patterns)) {
        DBusMessageIter pattern;
        dbus_message_iter_recurse(&patterns, &pattern);
        dbus_uint32_t kind = 0;
        const char* glob = nullptr;
        dbus_message_iter_get_basic(&pattern, &kind);
        dbus_message_iter_next(&pattern);
        dbus_message_iter_get_basic(&pattern, &glob);
        text += std::string(first ? "" : ",") + std::to_string(kind) + ":" + glob;
        first = false;
      }
    }
    return text;
  }
  default: return "<signature " + std::string(dbus_message_iter_get_signature(&variant)) + ">";
  }
}

// Records parent_window, title and the options; gives handle_token.
std::string record_call(DBusMessage* call) {
  DBusMessageIter arguments;
  DBusMessageIter options;
  const char* parent = nullptr;
  const char* title = nullptr;
  std::string token;
  dbus_message_iter_init(call, &arguments);
  note("signature", dbus_message_get_signature(call));
  dbus_message_iter_get_basic(&arguments, &parent);
  dbus_message_iter_next(&arguments);
  dbus_message_iter_get_basic(&arguments, &title);
  dbus_message_iter_next(&arguments);
  note("parent_window", parent);
  note("title", title);
  dbus_message_iter_recurse(&arguments, &options);
  for (; dbus_message_iter_get_arg_type(&options) == DBUS_TYPE_DICT_ENTRY;
       dbus_message_iter_next(&options)) {
    DBusMessageIter entry;
    DBusMessageIter variant;
    const char* key = nullptr;
    dbus_message_iter_recurse(&options, &entry);
    dbus_message_iter_get_basic(&entry, &key);
    dbus_message_iter_next(&entry);
    dbus_message_iter_recurse(&entry, &variant);
    const std::string value = variant_text(variant);
    note(key, value);
    if (std::string(key) == "handle_token") token = value;
  }
  return token;
}

void send_response(DBusConnection* bus, const std::string& path, dbus_uint32_t code,
                   const char* uri) {
  DBusMessage* signal =
      dbus_message_new_signal(path.c_str(), "org.freedesktop.portal.Request", "Response");
  DBusMessageIter arguments;
  DBusMessageIter results;
  dbus_message_iter_init_append(signal, &arguments);
  dbus_message_iter_append_basic(&arguments, DBUS_TYPE_UINT32, &code);
  dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &results);
  if (uri != nullptr) {
    DBusMessageIter entry;
    DBusMessageIter variant;
    DBusMessageIter uris;
    const char* key = "uris";
    dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &uris);
    dbus_message_iter_append_basic(&uris, DBUS_TYPE_STRING, &uri);
    dbus_message_iter_close_container(&variant, &uris);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&results, &entry);
  }
  dbus_message_iter_close_container(&arguments, &results);
  // Sent to everyone, as a broadcast: only a caller that subscribed before it asked gets it.
  dbus_connection_send(bus, signal, nullptr);
  dbus_message_unref(signal);
  dbus_connection_flush(bus);
}

void answer_open_file(DBusConnection* bus, DBusMessage* call, const std::string& mode,
                      const char* uri) {
  const std::string token = record_call(call);
  if (mode == "no-chooser") {
    DBusMessage* error = dbus_message_new_error(call, DBUS_ERROR_UNKNOWN_METHOD, "no FileChooser");
    dbus_connection_send(bus, error, nullptr);
    dbus_message_unref(error);
    dbus_connection_flush(bus);
    return;
  }
  std::string sender = dbus_message_get_sender(call) + 1;
  for (char& c : sender)
    if (c == '.') c = '_';
  const std::string path = mode == "own-path"
                               ? std::string("/org/freedesktop/portal/desktop/request/own/1")
                               : "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
  DBusMessage* reply = dbus_message_new_method_return(call);
  const char* path_text = path.c_str();
  dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &path_text, DBUS_TYPE_INVALID);
  dbus_connection_send(bus, reply, nullptr);
  dbus_message_unref(reply);
  dbus_connection_flush(bus);
  if (mode == "pick") send_response(bus, path, 0, uri);
  if (mode == "cancel") send_response(bus, path, 1, nullptr);
  if (mode == "other") send_response(bus, path, 2, nullptr);
  if (mode == "own-path") {
    // Older portals: the caller subscribes once it has the reply, and the answer comes
    // later (when the player has picked), after that.
    wait_for_subscription(path);
    send_response(bus, path, 0, uri);
  }
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  record = std::fopen(argv[1], "w");
  if (record == nullptr) return 2;
  const std::string mode = argv[2];
  const char* uri = argc > 3 ? argv[3] : nullptr;
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_bus_get(DBUS_BUS_SESSION, &error);
  if (bus == nullptr) return 3;
  // The stand-in a test stopped just before may not have let go of the name yet.
  for (int tries = 0;
       dbus_bus_request_name(bus, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                             &error) != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
       ++tries) {
    if (tries == 100) return 4;
    dbus_error_free(&error);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (mode == "own-path" && (monitor = watch_subscriptions(error)) == nullptr) return 5;
  std::printf("ready\n");
  std::fflush(stdout);
  while (dbus_connection_read_write(bus, -1)) {
    while (DBusMessage* message = dbus_connection_pop_message(bus)) {
      if (dbus_message_is_method_call(message, "org.freedesktop.portal.FileChooser", "OpenFile")) {
        answer_open_file(bus, message, mode, uri);
      } else if (dbus_message_is_method_call(message, "org.freedesktop.portal.Request", "Close")) {
        note("closed", dbus_message_get_path(message));
        DBusMessage* reply = dbus_message_new_method_return(message);
        dbus_connection_send(bus, reply, nullptr);
        dbus_message_unref(reply);
        dbus_connection_flush(bus);
      }
      dbus_message_unref(message);
    }
  }
  return 0;
}
