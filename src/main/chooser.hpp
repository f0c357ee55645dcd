#pragma once
// The desktop's folder and file choosers: the XDG desktop portal's, else zenity or kdialog.
// A chooser is open while the window goes on drawing; the frame loop asks for its answer.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/result.hpp"

namespace vhm {

inline constexpr const char* NO_CHOOSER_TEXT =
    "No file chooser found on this desktop - drag the folder or .zip onto the window instead.";
inline constexpr const char* FOLDER_CHOOSER_TITLE = "The folder with GAME.EXE";
inline constexpr const char* ZIP_CHOOSER_TITLE = "The .zip file with GAME.EXE";

struct ChooserCancelled {
  bool operator==(const ChooserCancelled&) const = default;
};
struct ChooserFailed {
  std::string text;
  bool operator==(const ChooserFailed&) const = default;
};

// A chooser's answer: the picked path, a cancel (also a chooser that could not show itself),
// or a failure to show on the status line (NO_CHOOSER_TEXT when the desktop has none).
using ChooserAnswer = std::variant<std::filesystem::path, ChooserCancelled, ChooserFailed>;

// The folder chooser titled FOLDER_CHOOSER_TITLE, or the file chooser titled
// ZIP_CHOOSER_TITLE with the one filter "Zip file" (zip, ZIP).
enum class ChooserKind { Folder, Zip };

// One open chooser. Dropping it before it answered closes the portal's request, or ends the
// chooser program without waiting for it.
class ChooserSession {
public:
  // Opens the chooser: the portal when the session bus has one, else the chooser program.
  [[nodiscard]] static ChooserSession open(ChooserKind kind);

  ChooserSession(ChooserSession&&) noexcept;
  ChooserSession& operator=(ChooserSession&&) noexcept;
  ~ChooserSession();

  // Nothing while the chooser is open; its answer once it closed. Never waits.
  [[nodiscard]] std::optional<ChooserAnswer> poll();

private:
  struct State;
  explicit ChooserSession(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// One OpenFile request to the XDG desktop portal's FileChooser, asked over the session bus
// without waiting. Dropping it before the answer closes the request, and with it the
// portal's chooser.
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
