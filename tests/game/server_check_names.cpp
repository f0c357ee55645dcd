// Runs the server check on names under a hosts file of the test's own, so that a test can
// have names with both address families, with IPv6 addresses only or with two IPv4
// addresses on any machine. It makes a mount namespace of its own (inside a user namespace
// of its own where it does not run as root), puts HOSTS over /etc/hosts and a name service
// configuration that asks that file only over /etc/nsswitch.conf, hides a name service
// cache daemon's socket, and prints the line under PLAY for each ADDRESS, one a line. No
// name server is ever asked. The machine's own files stay as they are: the mounts live and
// die with this process.
//
//   server_check_names HOSTS ADDRESS...
//
// Exit status 77, with why on standard error, where this machine lets it make no such
// namespace.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

#include "game/server_check.hpp"

namespace {

constexpr int CANNOT = 77;

int cannot(const std::string& what) {
  std::fprintf(stderr, "server_check_names: %s: %s\n", what.c_str(), std::strerror(errno));
  return CANNOT;
}

bool write_whole(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// A mount namespace of our own, in a user namespace of our own where we are not root;
// nothing mounted in it reaches the rest of the machine.
bool own_namespace() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::geteuid() == 0) {
    if (::unshare(CLONE_NEWNS) != 0) return false;
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    if (!write_whole("/proc/self/setgroups", "deny") ||
        !write_whole("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_whole("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return false;
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: server_check_names HOSTS ADDRESS...\n", stderr);
    return 2;
  }
  const std::filesystem::path hosts = argv[1];
  const std::filesystem::path nsswitch = hosts.string() + ".nsswitch.conf";
  {
    std::FILE* out = std::fopen(nsswitch.c_str(), "w");
    if (out == nullptr || std::fputs("hosts: files\n", out) < 0 || std::fclose(out) != 0) {
      std::perror(nsswitch.c_str());
      return 1;
    }
  }
  if (!own_namespace()) return cannot("no mount namespace of our own");
  if (::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
    return cannot("can't put the hosts file over /etc/hosts");
  if (::mount(nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
    return cannot("can't put the name service configuration over /etc/nsswitch.conf");
  // glibc asks a running nscd before the files; an empty folder over its socket's leaves
  // the files alone to answer.
  std::error_code ec;
  if (std::filesystem::is_directory("/run/nscd", ec) &&
      ::mount("none", "/run/nscd", "tmpfs", 0, nullptr) != 0)
    return cannot("can't hide the socket of nscd");

  for (int i = 2; i < argc; ++i) {
    const auto reach = vhm::check_server(argv[i], std::chrono::seconds(3), std::stop_token());
    std::printf("%s\n", vhm::server_reach_text(reach).c_str());
  }
  return 0;
}
