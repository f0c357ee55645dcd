#pragma once
// What the update tests share: a local update server, running tools with a deadline, a
// release key of the tests' own, and an environment without proxies.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace vhm::test {

inline std::filesystem::path source_dir() { return VHM_SOURCE_DIR; }
inline std::filesystem::path release_tool() { return source_dir() / "tools/release/vhm-release"; }

// Runs a program to its end, killing it after the deadline. Gives its exit code, or -1
// when it could not start, died of a signal or ran too long. Its error output goes to err
// (nowhere by default).
inline int run_bounded(std::vector<std::string> command,
                       std::chrono::seconds deadline = std::chrono::seconds(60),
                       Stdio err = Stdio::null()) {
  SpawnOptions options{.program = command.front()};
  options.args.assign(command.begin() + 1, command.end());
  options.in = Stdio::null();
  options.err = err;
  auto child = spawn_process(options);
  if (!child) return -1;
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (true) {
    auto status = child->try_wait();
    if (!status) return -1;
    if (*status) return WIFEXITED(**status) ? WEXITSTATUS(**status) : -1;
    if (std::chrono::steady_clock::now() > end) {
      ::kill(child->pid(), SIGKILL);
      (void)child->wait();
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A TCP port on 127.0.0.1 where nothing listens (taken and given back at once).
inline int unused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// True when something accepts connections on the port.
inline bool port_in_use(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// tests/update/update_server.py serving root, stopped when this goes away.
class TestServer {
public:
  struct Tls {
    std::filesystem::path cert;
    std::filesystem::path key;
  };

  explicit TestServer(const std::filesystem::path& root, std::optional<Tls> tls = std::nullopt) {
    std::vector<std::string> args = {(source_dir() / "tests/update/update_server.py").string(),
                                     "--root",
                                     root.string(),
                                     "--state",
                                     state_.path().string(),
                                     "--lifetime",
                                     "300"};
    if (tls) args.insert(args.end(), {"--cert", tls->cert.string(), "--key", tls->key.string()});
    auto child = spawn_process({.program = "python3", .args = args, .in = Stdio::null()});
    if (!child) throw std::runtime_error("python3: " + child.error());
    child_ = std::move(*child);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(port_ = read_port())) {
      if (std::chrono::steady_clock::now() > end)
        throw std::runtime_error("the test server did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~TestServer() {
    ::kill(child_.pid(), SIGTERM);
    (void)child_.wait();
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string base(std::string_view scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/";
  }
  // The lines "<PROXY|DIRECT> <path> <user agent>" of every request so far.
  [[nodiscard]] std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    const std::string text = read_file(state_ / "requests.log").value_or("");
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    return lines;
  }
  [[nodiscard]] bool requested(std::string_view path) const {
    for (const auto& line : requests()) {
      const auto first = line.find(' ');
      const auto second = line.find(' ', first + 1);
      if (line.substr(first + 1, second - first - 1) == path) return true;
    }
    return false;
  }

private:
  [[nodiscard]] int read_port() const {
    const auto text = read_file(state_ / "port");
    return text ? std::stoi(*text) : 0;
  }

  TempDir state_;
  Child child_;
  int port_ = 0;
};

// A key pair made by the release tool for one test program; its private half lives only
// in a temporary folder.
class TestKey {
public:
  TestKey() {
    if (run_bounded({"bash", release_tool().string(), "keygen", private_key().string(),
                     (dir_ / "public.txt").string()}) != 0)
      throw std::runtime_error("vhm-release keygen failed");
    public_text_ = read_file(dir_ / "public.txt").value();
  }
  [[nodiscard]] std::filesystem::path private_key() const { return dir_ / "private.pem"; }
  [[nodiscard]] const std::string& public_text() const { return public_text_; }
  // Signs file into signature the way the release tool does.
  [[nodiscard]] bool sign(const std::filesystem::path& file,
                          const std::filesystem::path& signature) const {
    return run_bounded({"openssl", "dgst", "-sha256", "-sign", private_key().string(), "-out",
                        signature.string(), file.string()}) == 0;
  }

private:
  TempDir dir_;
  std::string public_text_;
};

inline const TestKey& test_key() {
  static const TestKey key;
  return key;
}

// Each test starts without proxies from the machine's environment, since the test server
// is reached directly.
class NoProxyEnv {
public:
  NoProxyEnv() {
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                             "http_proxy", "NO_PROXY", "no_proxy"})
      cleared_.push_back(std::make_unique<ScopedEnv>(name, nullptr));
  }

private:
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

} // namespace vhm::test
