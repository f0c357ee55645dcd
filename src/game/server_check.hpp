#pragma once
// Whether the game server can be reached: a TCP connection opened and closed at once, as a
// first step of what the Hall program does when it dials through the emulator's modem.

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/channel.hpp"
#include "platform/result.hpp"

namespace vhm {

struct ServerReach {
  std::string host;
  // How long the connection took to open, or why it did not open, in plain words.
  Result<std::chrono::milliseconds> round_trip = std::unexpected(std::string());
};

using ServerCheckChannel = OneShot<ServerReach>;

// Connects to address ("host:port") as the game's modem dials it and closes the connection
// at once: the first IPv4 address of the host, which may be a name or an IPv4 address. An
// IPv6 address ("[::1]:port" or "::1:port") and a name with IPv6 addresses only can't be
// reached, as the modem cannot dial them. The name lookup and the connection together take
// at most limit; a stop ends the check within a fraction of a second (the lookup is left
// to finish on its own thread).
[[nodiscard]] ServerReach check_server(std::string_view address, std::chrono::milliseconds limit,
                                       const std::stop_token& stop);

// The line under PLAY: "Server {host} answers ({} ms)" or "Server {host} can't be
// reached: {why}".
[[nodiscard]] std::string server_reach_text(const ServerReach& reach);

} // namespace vhm
