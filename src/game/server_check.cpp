#include "game/server_check.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>

#include "platform/os.hpp"

namespace vhm {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a connection that is still being made looks for a stop.
constexpr int STOP_LOOK_MS = 50;
constexpr const char* NO_ANSWER = "no answer";
constexpr const char* NO_NETWORK = "no network";
constexpr const char* NAME_NOT_FOUND = "name not found";
// Why an address the game's modem cannot dial can't be reached: an IPv6 address, or a name
// that has IPv6 addresses only.
constexpr const char* IPV4_ONLY = "the game dials IPv4 only";
constexpr const char* NO_IPV4 = "IPv6 only, the game dials IPv4";

// The host and port of address, split at its last colon as the game's modem splits what
// it dials; nothing when it has no port number. Brackets stay: the modem looks up
// "[127.0.0.1]" as a name.
std::optional<std::pair<std::string, std::string>> split_address(std::string_view address) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = address.substr(0, colon);
  const std::string_view port = address.substr(colon + 1);
  unsigned number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (host.empty() || error != std::errc() || end != port.data() + port.size() || number == 0 ||
      number > 65535)
    return std::nullopt;
  return std::pair{std::string(host), std::string(port)};
}

// The IPv6 address that host is written as, bracketed or not; nothing for anything else.
std::optional<std::string> ipv6_literal(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const std::string text(host);
  in6_addr parsed{};
  if (::inet_pton(AF_INET6, text.c_str(), &parsed) != 1) return std::nullopt;
  return text;
}

// A name lookup on a thread of its own: getaddrinfo cannot be interrupted and may take far
// longer than the check's limit, so the check waits for it only within that limit and
// otherwise leaves it behind. The thread shares nothing with the check but this.
struct Lookup {
  std::mutex mutex;
  std::condition_variable_any done;
  bool finished = false;
  int error = 0;
  int system_error = 0; // errno, for EAI_SYSTEM
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> found{nullptr, &::freeaddrinfo};
};

// The addresses of host in the family (AF_INET or AF_UNSPEC), or why there are none
// (NO_ANSWER when the deadline passed or the check was stopped first).
Result<std::shared_ptr<Lookup>> look_up(const std::string& host, const std::string& port,
                                        int family, Clock::time_point deadline,
                                        const std::stop_token& stop) {
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, host, port, family] {
      const addrinfo hints{
          .ai_flags = AI_NUMERICSERV, .ai_family = family, .ai_socktype = SOCK_STREAM};
      addrinfo* found = nullptr;
      const int error = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
      const int system_error = errno;
      const std::lock_guard lock(lookup->mutex);
      lookup->error = error;
      lookup->system_error = system_error;
      lookup->found.reset(found);
      lookup->finished = true;
      lookup->done.notify_all();
    }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(os_error_text(error.code()));
  }
  std::unique_lock lock(lookup->mutex);
  if (!lookup->done.wait_until(lock, stop, deadline, [&] { return lookup->finished; }))
    return std::unexpected(std::string(NO_ANSWER));
  switch (lookup->error) {
  case 0: return lookup;
  case EAI_NONAME:
  case EAI_NODATA:
  case EAI_ADDRFAMILY:
  case EAI_FAIL: return std::unexpected(std::string(NAME_NOT_FOUND));
  // No name server could be asked, which mostly means no network at all.
  case EAI_AGAIN: return std::unexpected(std::string(NO_NETWORK));
  case EAI_SYSTEM: return os_failure(lookup->system_error);
  default: return std::unexpected(std::string(::gai_strerror(lookup->error)));
  }
}

// One connection to address, made before deadline and closed at once: 0, or the errno of
// why not (ETIMEDOUT when the deadline or a stop came first).
int connect_once(const addrinfo& address, Clock::time_point deadline, const std::stop_token& stop) {
  const UniqueFd socket(::socket(
      address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
  if (!socket.valid()) return errno;
  if (::connect(socket.get(), address.ai_addr, address.ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  while (!stop.stop_requested()) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd wanted{.fd = socket.get(), .events = POLLOUT, .revents = 0};
    const int ready = ::poll(&wanted, 1, static_cast<int>(std::min<long long>(left, STOP_LOOK_MS)));
    if (ready < 0 && errno != EINTR) return errno;
    if (ready <= 0) continue;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    return error;
  }
  return ETIMEDOUT;
}

std::string connect_failure_text(int error) {
  switch (error) {
  case ECONNREFUSED: return "refused";
  case ETIMEDOUT: return NO_ANSWER;
  case ENETUNREACH:
  case ENETDOWN:
  case EHOSTUNREACH: return NO_NETWORK;
  default: return os_error_text(error);
  }
}

} // namespace

ServerReach check_server(std::string_view address, milliseconds limit,
                         const std::stop_token& stop) {
  const auto parts = split_address(address);
  if (!parts) return {std::string(address), std::unexpected(std::string("no port number"))};
  const auto& [host, port] = *parts;
  // The check reaches the server as the modem of DOSBox 0.74 and DOSBox Staging 0.81 and
  // 0.82 does, so that the line says what the Hall will meet: SDL_net looks the host up for
  // IPv4 only (gethostbyname) and dials the first address it gets, once. An IPv6 address
  // is never dialled, and a name with IPv6 addresses only is not found.
  if (const auto literal = ipv6_literal(host)) return {*literal, std::unexpected(IPV4_ONLY)};
  const Clock::time_point deadline = Clock::now() + limit;
  const auto lookup = look_up(host, port, AF_INET, deadline, stop);
  if (!lookup) {
    // A second look, for any family, only to tell the player why.
    if (lookup.error() == NAME_NOT_FOUND && look_up(host, port, AF_UNSPEC, deadline, stop))
      return {host, std::unexpected(NO_IPV4)};
    return {host, std::unexpected(lookup.error())};
  }
  const Clock::time_point start = Clock::now();
  const int error = connect_once(*(*lookup)->found, deadline, stop);
  if (error == 0) return {host, std::chrono::ceil<milliseconds>(Clock::now() - start)};
  return {host, std::unexpected(connect_failure_text(error))};
}

std::string server_reach_text(const ServerReach& reach) {
  if (!reach.round_trip)
    return fill("Server {} can't be reached: {}", {reach.host, reach.round_trip.error()});
  return fill("Server {} answers ({} ms)", {reach.host, std::to_string(reach.round_trip->count())});
}

} // namespace vhm
