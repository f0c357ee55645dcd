#include "game/server_check.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "support/loopback.hpp"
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
    ASSERT_FALSE(reach.round_trip);
    EXPECT_EQ(reach.round_trip.error(), c.reason);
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
