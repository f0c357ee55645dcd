#pragma once
// TCP sockets on 127.0.0.1 that stand in for the game server.

#include <arpa/inet.h>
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
  explicit LoopbackServer(Serving serving) {
    socket_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof where;
    auto* address = reinterpret_cast<sockaddr*>(&where);
    if (::bind(socket_.get(), address, size) != 0 || ::getsockname(socket_.get(), address, &size))
      return;
    address_ = "127.0.0.1:" + std::to_string(ntohs(where.sin_port));
    if (serving == Serving::Refuses) return;
    // A queue of one: with Silent, one connection that nobody takes fills it.
    if (::listen(socket_.get(), serving == Serving::Silent ? 0 : 8) != 0) return;
    if (serving == Serving::Silent) fill_queue(where);
  }

  // "127.0.0.1:port"; empty when the socket could not be set up.
  [[nodiscard]] const std::string& address() const { return address_; }

private:
  void fill_queue(const sockaddr_in& where) {
    UniqueFd filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(filler.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0)
      address_.clear();
    fillers_.push_back(std::move(filler));
  }

  UniqueFd socket_;
  std::vector<UniqueFd> fillers_;
  std::string address_;
};

} // namespace vhm::test
