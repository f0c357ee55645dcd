#include "game/server_check.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "platform/os.hpp"
#include "run_child.hpp"
#include "support/loopback.hpp"
#include "support/temp_dir.hpp"
#include "support/thread_wait.hpp"

namespace vhm {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
using test::Serving;

TEST(ServerCheck, SaysWhetherTheServerAnswersAndWhyNot) {
  const struct {
    const char* what;
    Serving serving;
    const char* reason; // nullptr: the server answers
  } cases[] = {
      {"answers", Serving::Answers, nullptr},
      {"refused", Serving::Refuses, "refused"},
      {"no answer within the limit", Serving::Silent, "no answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const LoopbackServer server(c.serving);
    ASSERT_FALSE(server.address().empty());
    const auto reach = check_server(server.address(), 300ms, std::stop_token());
    EXPECT_EQ(reach.host, "127.0.0.1");
    if (c.reason == nullptr) {
      ASSERT_TRUE(reach.round_trip) << reach.round_trip.error();
      // A loopback answer can take less than a millisecond, so the count has to be brought up to
      // at least 1.
      EXPECT_GE(reach.round_trip->count(), 1) << "a round trip shown as 0 ms";
      EXPECT_LE(*reach.round_trip, 300ms);
    } else {
      ASSERT_FALSE(reach.round_trip);
      EXPECT_EQ(reach.round_trip.error(), c.reason);
    }
  }
}

TEST(ServerCheck, AddressesItCannotDialAreSaidSo) {
  const struct {
    const char* address;
    const char* host;
    const char* reason;
  } cases[] = {
      // Blanks make a name no name server is asked about.
      {"no such server:5000", "no such server", "name not found"},
      {"127.0.0.1", "127.0.0.1", "no port number"},
      {"127.0.0.1:", "127.0.0.1:", "no port number"},
      {"127.0.0.1:0", "127.0.0.1:0", "no port number"},
      {"127.0.0.1:65536", "127.0.0.1:65536", "no port number"},
      {"127.0.0.1:50x", "127.0.0.1:50x", "no port number"},
      {":5000", ":5000", "no port number"},
      {"[::1]", "[::1]", "no port number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto reach = check_server(c.address, 3s, std::stop_token());
    EXPECT_EQ(reach.host, c.host);
    // The assertion has to come first: asking a std::expected that holds a value for its error is
    // undefined.
    ASSERT_FALSE(reach.round_trip);
    EXPECT_EQ(reach.round_trip.error(), c.reason);
  }
}

// The modem of the game's emulators (DOSBox 0.74, DOSBox Staging 0.81 and 0.82) dials IPv4
// only: an IPv6 address can't be reached even with a server listening there.
TEST(ServerCheck, AnIPv6AddressIsNeverDialled) {
  const LoopbackServer six(Serving::Answers, "::1");
  if (six.address().empty()) GTEST_SKIP() << "this machine has no ::1 to listen on";
  const std::string port = std::to_string(six.port());
  const struct {
    std::string address;
    const char* host;
  } cases[] = {
      {"[::1]:" + port, "::1"},
      {"::1:" + port, "::1"},
      {"[::ffff:127.0.0.1]:" + port, "::ffff:127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto reach = check_server(c.address, 3s, std::stop_token());
    ASSERT_FALSE(reach.round_trip);
    EXPECT_EQ(server_reach_text(reach),
              "Server " + std::string(c.host) + " can't be reached: the game dials IPv4 only");
  }
}

// Names under a hosts file of the test's own: Debian's lines for localhost and its IPv6
// names, and names of the test's. The modem looks a name up for IPv4 addresses only and
// dials the first; glibc gives a name whose only address is ::1 the IPv4 loopback address
// then, so ip6-localhost reaches a server on 127.0.0.1 and not one on ::1.
TEST(ServerCheck, NamesAreDialledAsTheGameDialsThem) {
  const test::TempDir temp;
  const LoopbackServer four(Serving::Answers);
  // A port where nothing takes a call on 127.0.0.1 or 127.0.0.2, and a server listens on
  // ::1 and on 127.0.0.3.
  const LoopbackServer refusing(Serving::Refuses);
  ASSERT_FALSE(four.address().empty());
  ASSERT_FALSE(refusing.address().empty());
  const LoopbackServer refusing_second(Serving::Refuses, "127.0.0.2", refusing.port());
  const LoopbackServer third(Serving::Answers, "127.0.0.3", refusing.port());
  const LoopbackServer six(Serving::Answers, "::1", refusing.port());
  ASSERT_FALSE(refusing_second.address().empty());
  ASSERT_FALSE(third.address().empty());
  if (six.address().empty()) GTEST_SKIP() << "this machine has no ::1 to listen on";
  ASSERT_TRUE(write_file(temp / "hosts", "127.0.0.1\tlocalhost\n"
                                         "::1\tlocalhost ip6-localhost ip6-loopback\n"
                                         "ff02::1\tip6-allnodes\n"
                                         "127.0.0.2\ttwo.vhm-test\n"
                                         "127.0.0.3\ttwo.vhm-test\n"));
  const std::string answers = std::to_string(four.port());
  const std::string refuses = std::to_string(refusing.port());
  const struct {
    std::string address;
    const char* line; // nullptr: the server answers
  } cases[] = {
      // Both families, the server on 127.0.0.1 only: the game reaches it.
      {"localhost:" + answers, nullptr},
      // Both families, the server on ::1 only: the game can't.
      {"localhost:" + refuses, "Server localhost can't be reached: refused"},
      {"ip6-localhost:" + answers, nullptr},
      {"ip6-localhost:" + refuses, "Server ip6-localhost can't be reached: refused"},
      {"ip6-allnodes:" + answers,
       "Server ip6-allnodes can't be reached: IPv6 only, the game dials IPv4"},
      // The first of two IPv4 addresses refuses; the modem never tries the second.
      {"two.vhm-test:" + refuses, "Server two.vhm-test can't be reached: refused"},
      {"nothing.vhm-test:" + answers, "Server nothing.vhm-test can't be reached: name not found"},
      // The modem looks brackets up as part of a name.
      {"[127.0.0.1]:" + answers, "Server [127.0.0.1] can't be reached: name not found"},
  };
  std::vector<std::string> args{(temp / "hosts").string()};
  for (const auto& c : cases) args.push_back(c.address);
  const auto run = test::run_program(SERVER_CHECK_NAMES, args, temp.path(), 60s);
  if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 77)
    GTEST_SKIP() << "names under a hosts file of the test's own need a mount namespace: "
                 << run.err;
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << run.err;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < run.out.size();) {
    const std::size_t end = run.out.find('\n', at);
    lines.push_back(run.out.substr(at, end - at));
    at = end == std::string::npos ? run.out.size() : end + 1;
  }
  ASSERT_EQ(lines.size(), std::size(cases)) << run.out;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].address);
    if (cases[i].line != nullptr) {
      EXPECT_EQ(lines[i], cases[i].line);
    } else {
      const std::string host = cases[i].address.substr(0, cases[i].address.rfind(':'));
      EXPECT_TRUE(lines[i].starts_with("Server " + host + " answers (")) << lines[i];
    }
  }
}

TEST(ServerCheck, AStopEndsACheckThatWaitsForAnAnswer) {
  const LoopbackServer server(Serving::Silent);
  ASSERT_FALSE(server.address().empty());
  std::atomic<pid_t> checker = 0;
  std::jthread check([&](std::stop_token stop) {
    checker = test::this_thread_id();
    const auto reach = check_server(server.address(), 60s, stop);
    EXPECT_FALSE(reach.round_trip);
  });
  // The stop comes while the check waits for the connection to be answered.
  ASSERT_TRUE(test::waits_in_poll(checker, 30s)) << "the check never began to wait";
  const auto stopped = std::chrono::steady_clock::now();
  check.request_stop();
  check.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 10s) << "the check ran on after its stop";
}

TEST(ServerCheck, TheLineUnderPlay) {
  EXPECT_EQ(server_reach_text({"vardenholm.example", 23ms}),
            "Server vardenholm.example answers (23 ms)");
  EXPECT_EQ(server_reach_text({"10.0.0.1", std::unexpected(std::string("refused"))}),
            "Server 10.0.0.1 can't be reached: refused");
}

} // namespace
} // namespace vhm
