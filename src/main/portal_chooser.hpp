#pragma once
// The XDG desktop portal's FileChooser, asked over the session bus without waiting.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "main/chooser.hpp"
#include "platform/result.hpp"

namespace vhm {

// One OpenFile request to the portal. Dropping it before the answer closes the request,
// and with it the portal's chooser.
class PortalRequest {
public:
  // Connects to the session bus, subscribes to the request's answer and sends OpenFile.
  // An error says why the portal cannot be asked (no libdbus, no session bus).
  [[nodiscard]] static Result<PortalRequest> open(ChooserKind kind);

  PortalRequest(PortalRequest&&) noexcept;
  PortalRequest& operator=(PortalRequest&&) noexcept;
  ~PortalRequest();

  // Nothing while the chooser is open; its answer once it closed. An error when the portal
  // cannot serve after all (nobody owns its name, it has no file chooser, it ended the
  // request some other way, the bus went away): another chooser has to be asked then.
  [[nodiscard]] Result<std::optional<ChooserAnswer>> poll();

private:
  struct State;
  explicit PortalRequest(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The local path a file:// URI names (host empty or "localhost"), percent-decoded; an
// error naming the URI for any other.
[[nodiscard]] Result<std::filesystem::path> path_from_file_uri(std::string_view uri);

// The session bus's address: DBUS_SESSION_BUS_ADDRESS, else the socket "bus" in
// XDG_RUNTIME_DIR; nothing when neither is there.
[[nodiscard]] std::optional<std::string> session_bus_address();

} // namespace vhm
