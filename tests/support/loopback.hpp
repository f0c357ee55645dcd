#pragma once
// TCP sockets on the loopback device that stand in for the game server.

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "platform/os.hpp"

namespace vhm::test {

// How the stand-in server takes a connection.
enum class Serving {
  Answers, // it listens
  Refuses, // the port is taken but nothing listens on it
  Silent,  // it listens, but its queue is full: the system drops new connections unanswered
};

class LoopbackServer {
public:
  // On ip, an address of the loopback device: 127.0.0.1 by default, any other of 127/8, or
  // ::1; on the port, or on one the system picks.
  explicit LoopbackServer(Serving serving, const std::string& ip = "127.0.0.1", int port = 0) {
    sockaddr_storage where{};
    socklen_t size = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&where);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&where);
    if (::inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(static_cast<std::uint16_t>(port));
      size = sizeof *v4;
    } else if (::inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(static_cast<std::uint16_t>(port));
      size = sizeof *v6;
    } else {
      return;
    }
    socket_ = UniqueFd(::socket(where.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto* address = reinterpret_cast<sockaddr*>(&where);
    if (::bind(socket_.get(), address, size) != 0 || ::getsockname(socket_.get(), address, &size))
      return;
    port_ = ntohs(where.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    address_ = (where.ss_family == AF_INET ? ip : "[" + ip + "]") + ":" + std::to_string(port_);
    if (serving == Serving::Refuses) return;
    // A queue of one: with Silent, one connection that nobody takes fills it.
    if (::listen(socket_.get(), serving == Serving::Silent ? 0 : 8) != 0) {
      address_.clear();
      return;
    }
    if (serving == Serving::Silent) fill_queue(where, size);
  }

  // "127.0.0.1:port" or "[::1]:port"; empty when the socket could not be set up.
  [[nodiscard]] const std::string& address() const { return address_; }
  [[nodiscard]] int port() const { return port_; }

private:
  void fill_queue(const sockaddr_storage& where, socklen_t size) {
    UniqueFd filler(::socket(where.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(filler.get(), reinterpret_cast<const sockaddr*>(&where), size) != 0)
      address_.clear();
    fillers_.push_back(std::move(filler));
  }

  UniqueFd socket_;
  std::vector<UniqueFd> fillers_;
  std::string address_;
  int port_ = 0;
};

} // namespace vhm::test
