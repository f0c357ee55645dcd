/*
 * Exercises the updater's HTTP client against a local server: how addresses are built, size and
 * time limits, redirects, error statuses, stopping, proxies and TLS. The usual path is to point
 * VHM_UPDATE_BASE at the server, make a client, call fetch_limited, and check either the body or
 * an error whose text begins with the requested path. The environment is shared by the whole
 * process, so tests change it through scoped objects, and the base, proxy and certificate
 * variables are in place before the client is made. Where several limits could end a transfer, the
 * values are spread far apart or the error text tells which one did.
 */
#include "update/download.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "build_config.hpp"
#include "platform/embedded.hpp"
#include "support/temp_dir.hpp"
#include "update_test_support.hpp"

VHM_EMBEDDED(vhm_ca_bundle)

namespace vhm {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::TestServer;

TEST(UpdateUrl, JoinsBaseAndPathWithOneSlash) {
  struct Case {
    const char* base;
    const char* path;
    std::string url;
  };
  // An unset base and the bytes FF FE, which are not valid UTF-8, give the built-in base. An empty
  // base counts as set: it is kept, and only the joining slash precedes the path.
  const Case cases[] = {
      {"https://host/files", "launcher.txt", "https://host/files/launcher.txt"},
      {"https://host/files/", "launcher.txt", "https://host/files/launcher.txt"},
      {"http://127.0.0.1:8000", "release/VHM.COM", "http://127.0.0.1:8000/release/VHM.COM"},
      {"", "launcher.txt", "/launcher.txt"},
      {"\xff\xfe", "launcher.txt", std::string(DEFAULT_UPDATE_BASE) + "launcher.txt"},
      {nullptr, "release/manifest.txt", std::string(DEFAULT_UPDATE_BASE) + "release/manifest.txt"},
  };
  for (const auto& c : cases) {
    // A null base unsets the variable. The object ends with each round, so no case sees the value
    // of the one before.
    ScopedEnv base("VHM_UPDATE_BASE", c.base);
    EXPECT_EQ(update_url(c.path), c.url) << (c.base ? c.base : "(unset)");
  }
}

TEST(UpdateUrl, BuiltInBaseIsHttpsOnTheSite) {
  // Also pins the closing slash, which the fallback cases above rely on when they append a path
  // directly to the constant.
  EXPECT_EQ(std::string(DEFAULT_UPDATE_BASE), std::string("https://") + SITE + "/download/");
}

TEST(CarriedRoots, AreAPemBundle) {
  const auto bytes = vhm_ca_bundle_bytes();
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The size floor rules out an empty or stub bundle, which a search for one marker alone could
  // let through.
  EXPECT_GT(text.size(), 10'000u);
  EXPECT_NE(text.find("-----BEGIN CERTIFICATE-----"), std::string_view::npos);
}

// Downloads from the local test server, whose files are set up per test.
class FetchTest : public ::testing::Test {
protected:
  // Creates the parent folders too, so name may contain slashes.
  void put(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(create_dirs((root_ / name).parent_path()));
    ASSERT_TRUE(write_file(root_ / name, bytes));
  }
  // Makes a new client for each call, so no connection or setting carries over. Tests that need
  // their own time limits, a stop token or a reused client call fetch_limited themselves.
  std::expected<Bytes, FetchError> fetch(std::string_view path, std::uint64_t limit,
                                         DownloadProgress* progress = nullptr) {
    auto client = make_update_client();
    return fetch_limited(client, path, limit, progress);
  }

  // The order of these members matters: the folder must exist before the server is given its path,
  // and the server must exist before its address can go into the environment. Destruction runs the
  // other way, so the variable is restored before the server goes.
  test::NoProxyEnv no_proxy_;
  TempDir root_;
  TestServer server_{root_.path()};
  // The pointer need not outlive this initializer, because setenv copies the value.
  ScopedEnv base_{"VHM_UPDATE_BASE", server_.base().c_str()};
};

TEST_F(FetchTest, BodyUpToTheLimitIsAcceptedOneMoreByteIsNot) {
  put("file.bin", std::string(1000, 'a'));
  struct Case {
    std::uint64_t limit;
    bool accepted;
  };
  // The limit is inclusive: the 1000-byte file passes at 1000 and fails at 999. A limit of 0 does
  // not mean unlimited.
  for (const Case c : {Case{1001, true}, Case{1000, true}, Case{999, false}, Case{0, false}}) {
    const auto body = fetch("file.bin", c.limit);
    if (c.accepted) {
      ASSERT_TRUE(body) << c.limit << ": " << body.error().text;
      EXPECT_EQ(*body, std::string(1000, 'a'));
    } else {
      ASSERT_FALSE(body) << c.limit;
      EXPECT_EQ(body.error().text, "file.bin: bigger than expected");
      // The server did answer this request, yet the status stays 0: the field is filled for HTTP
      // error answers, not for a body refused by size.
      EXPECT_EQ(body.error().http_status, 0);
    }
  }
}

TEST_F(FetchTest, EmptyBodyWithZeroLimit) {
  put("empty", "");
  // Zero bytes do not exceed a limit of zero, so this is a success with an empty body and not a
  // refusal.
  const auto body = fetch("empty", 0);
  ASSERT_TRUE(body) << body.error().text;
  EXPECT_EQ(*body, "");
}

TEST_F(FetchTest, SendsTheUserAgent) {
  put("launcher.txt", "x");
  ASSERT_TRUE(fetch("launcher.txt", 10));
  const auto requests = server_.requests();
  // Exactly one logged request also shows that the client sends no probe or repeat for a simple
  // download.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0],
            std::string("DIRECT /launcher.txt VHMRelumen/") + LAUNCHER_VERSION + " (linux)");
}

TEST_F(FetchTest, StatusOf400AndAboveIsAFailureWithItsNumber) {
  // 404 comes from a file that was never put in the folder; the other numbers are asked of the
  // server through the path. 400 is the lowest status that counts as a failure.
  for (const int status : {404, 400, 500, 503}) {
    const std::string path =
        status == 404 ? "release/manifest.txt" : "status/" + std::to_string(status) + "/x";
    const auto body = fetch(path, 100);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().text, path + ": http status: " + std::to_string(status));
    EXPECT_EQ(body.error().http_status, status);
  }
}

TEST_F(FetchTest, FollowsTenRedirectsButNotEleven) {
  put("target", "arrived");
  const auto ten = fetch("redirect/9/target", 100); // the 10th answer sends it to /target
  ASSERT_TRUE(ten) << ten.error().text;
  EXPECT_EQ(*ten, "arrived");

  // Starting at 10 instead of 9 adds one hop, so reaching the target would take an eleventh
  // redirect.
  const auto eleven = fetch("redirect/10/target", 100);
  ASSERT_FALSE(eleven);
  EXPECT_TRUE(eleven.error().text.starts_with("redirect/10/target: ")) << eleven.error().text;
  EXPECT_EQ(eleven.error().http_status, 0);
  // Only the first download reached the target.
  const auto requests = server_.requests();
  EXPECT_EQ(
      std::count_if(requests.begin(), requests.end(),
                    [](const std::string& line) { return line.starts_with("DIRECT /target "); }),
      1);
}

TEST_F(FetchTest, RedirectToAnotherSchemeIsRefused) {
  // The generous limit keeps the size check from being the likely reason for the failure.
  const auto body = fetch("redirect-file/x", 1'000'000);
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().text.starts_with("redirect-file/x: ")) << body.error().text;
}

TEST_F(FetchTest, BodyShorterThanTheServerStatedIsAFailure) {
  put("file.bin", "12345");
  // The limit of 100 is well above the five bytes, so only the mismatch with the stated length can
  // fail this. A partial body must not be returned as if it were whole.
  const auto body = fetch("truncate/file.bin", 100);
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().text.starts_with("truncate/file.bin: ")) << body.error().text;
}

TEST_F(FetchTest, ProgressEndsAtTheBodyLength) {
  const std::string big(200'000, 'z');
  put("archive.tar.gz", big);
  DownloadProgress progress{0};
  // The limit equals the body's length, so the largest permitted body is also the one counted.
  const auto body = fetch("archive.tar.gz", big.size(), &progress);
  ASSERT_TRUE(body) << body.error().text;
  EXPECT_EQ(*body, big);
  // The counter must hold the running total: the size of the last piece received would fall short
  // whenever the body arrives in several.
  EXPECT_EQ(progress.load(), big.size());
}

TEST_F(FetchTest, OversizedBodyStopsOneBytePastTheLimit) {
  put("archive.tar.gz", std::string(300'000, 'z'));
  DownloadProgress progress{0};
  const auto body = fetch("archive.tar.gz", 100'000, &progress);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().text, "archive.tar.gz: bigger than expected");
  // Of 300,000 bytes, 100,001 are counted: the one byte past the limit proves the body too big,
  // and the rest is not taken.
  EXPECT_EQ(progress.load(), 100'001u);
}

TEST_F(FetchTest, StalledServerEndsAtTheOverallTimeLimit) {
  // The server sends ten bytes and then goes quiet, so neither the end of the body nor the size
  // limit can finish this request.
  auto client = make_update_client(ClientTimeouts{.overall = std::chrono::milliseconds(1500)});
  const auto start = std::chrono::steady_clock::now();
  const auto body = fetch_limited(client, "stall/10", 1'000'000);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().text.starts_with("stall/10: ")) << body.error().text;
  // A loose bound that leaves room for a slow machine, yet lies far below the default overall
  // limit of 600 s.
  EXPECT_LT(took, std::chrono::seconds(20));
}

// A server that sends nothing for the stall limit, before its answer or part way through
// the body, ends the request long before the overall limit; one that keeps sending, however
// slowly, does not.
TEST_F(FetchTest, StalledServerEndsAtTheStallLimit) {
  // With 60 s overall against 1 s of silence, the two limits cannot be confused.
  const auto timeouts =
      ClientTimeouts{.overall = std::chrono::seconds(60), .stall = std::chrono::seconds(1)};
  // The first path stalls before any answer, the second after 70,000 bytes of body, still far
  // under the size limit given below.
  for (const char* path : {"silent", "stall/70000"}) {
    auto client = make_update_client(timeouts);
    const auto body = fetch_limited(client, path, 1'000'000);
    ASSERT_FALSE(body) << path;
    EXPECT_EQ(body.error().text, std::string(path) + ": the server sent nothing for 1 second");
    EXPECT_EQ(body.error().http_status, 0) << path;
  }
  auto client = make_update_client(timeouts);
  // The eight bytes come slowly but with no gap as long as the stall limit, so the whole body must
  // arrive. This shows that the limit measures silence and not slowness.
  const auto body = fetch_limited(client, "trickle/8", 100);
  ASSERT_TRUE(body) << body.error().text;
  EXPECT_EQ(*body, "tttttttt");

  // A limit that is not a whole number of seconds is reported in milliseconds: 1500 ms here,
  // against "1 second" above.
  auto shorter = make_update_client(ClientTimeouts{.stall = std::chrono::milliseconds(1500)});
  const auto stalled = fetch_limited(shorter, "silent", 100);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().text, "silent: the server sent nothing for 1500 ms");
}

TEST_F(FetchTest, StalledServerPastTheLimitIsCutShortWithoutWaiting) {
  // The default 600 s limit applies here: only the size limit can end this quickly.
  const auto body = fetch("stall/70000", 1000);
  ASSERT_FALSE(body);
  // The text is what tells the limits apart: a stall or a timeout would be worded differently. The
  // 70,000 bytes sent before the silence already exceed 1000, so there is nothing to wait for.
  EXPECT_EQ(body.error().text, "stall/70000: bigger than expected");
}

TEST_F(FetchTest, AStopRequestEndsATransferUnderWayAndEveryLaterOne) {
  // The default 600 s limit applies: only the stop can end the stalled body in time.
  std::stop_source stop;
  // Written by the transfer thread and polled here. Waiting until it reaches ten puts the stop in
  // the middle of the body, not before the request has begun.
  DownloadProgress progress{0};
  auto client = make_update_client({}, stop.get_token());
  // Filled in by the transfer thread and read only after the join. The optional also shows whether
  // the thread stored a result at all.
  std::optional<std::expected<Bytes, FetchError>> stalled;
  std::thread transfer([&] { stalled = fetch_limited(client, "stall/10", 1'000'000, &progress); });
  while (progress.load() < 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop.request_stop();
  transfer.join();
  ASSERT_TRUE(stalled.has_value());
  ASSERT_FALSE(*stalled);
  EXPECT_EQ(stalled->error().text, "stall/10: stopped");

  // The file does exist, so the failure cannot be a 404. The client keeps its stop token, and once
  // stopped it refuses later downloads before any request reaches the server.
  put("later", "never fetched");
  const auto later = fetch_limited(client, "later", 100);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().text, "later: stopped");
  EXPECT_FALSE(server_.requested("/later"));
}

TEST_F(FetchTest, ReusesTheClientForSeveralFiles) {
  put("a", "first");
  put("b", "second");
  auto client = make_update_client();
  // Starts with a 404, because a failed download must leave the client usable for the next one.
  ASSERT_FALSE(fetch_limited(client, "missing", 10));
  const auto a = fetch_limited(client, "a", 10);
  const auto b = fetch_limited(client, "b", 10);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, "first");
  // Also shows that no bytes of the previous body are left over in front of this one.
  EXPECT_EQ(*b, "second");
}

TEST(FetchFailure, EmptyBaseFailsNamingThePath) {
  test::NoProxyEnv no_proxy;
  ScopedEnv base("VHM_UPDATE_BASE", "");
  auto client = make_update_client();
  // The empty base yields "/launcher.txt", which has no scheme or host to connect to. The error
  // still begins with the path as passed, not with that joined address.
  const auto body = fetch_limited(client, "launcher.txt", 100);
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().text.starts_with("launcher.txt: ")) << body.error().text;
}

TEST(FetchFailure, NothingListeningIsAnErrorWithoutStatus) {
  test::NoProxyEnv no_proxy;
  const std::string base = "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/";
  ScopedEnv env("VHM_UPDATE_BASE", base.c_str());
  auto client = make_update_client();
  const auto body = fetch_limited(client, "launcher.txt", 100);
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().text.starts_with("launcher.txt: ")) << body.error().text;
  // No HTTP answer was received, so there is no status to report; 0 lets a caller tell this from a
  // server that answered with an error.
  EXPECT_EQ(body.error().http_status, 0);
}

// The proxy variables, tried in their fixed order. The test server doubles as the proxy;
// the update host only exists behind it.
TEST(FetchProxy, TakesTheFirstUsableVariableInOrder) {
  // Keeps proxy settings of the machine running the tests out of the cases, which count on their
  // own variables alone.
  test::NoProxyEnv no_proxy;
  TempDir root;
  ASSERT_TRUE(write_file(root / "launcher.txt", "through the proxy"));
  TestServer proxy(root.path());
  const std::string live = "http://127.0.0.1:" + std::to_string(proxy.port());
  const std::string dead = "http://127.0.0.1:" + std::to_string(test::unused_port());
  // Names under .invalid are reserved and never resolve, so a body can only have come through the
  // proxy.
  ScopedEnv base("VHM_UPDATE_BASE", "http://vhm-updates.invalid/");

  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::string>> env;
    bool reaches;
  };
  // In the cases with two variables, the live and dead addresses show which one was chosen. With
  // the dead one first the download must fail, because the client does not fall back to the next
  // variable after a failed connection; only empty or unsuitable values are passed over.
  const Case cases[] = {
      {"ALL_PROXY alone", {{"ALL_PROXY", live}}, true},
      {"all_proxy alone", {{"all_proxy", live}}, true},
      {"HTTPS_PROXY alone", {{"HTTPS_PROXY", live}}, true},
      {"https_proxy alone", {{"https_proxy", live}}, true},
      {"HTTP_PROXY alone", {{"HTTP_PROXY", live}}, true},
      {"http_proxy alone", {{"http_proxy", live}}, true},
      {"ALL_PROXY before HTTP_PROXY", {{"ALL_PROXY", live}, {"HTTP_PROXY", dead}}, true},
      {"all_proxy before https_proxy", {{"all_proxy", dead}, {"https_proxy", live}}, false},
      {"HTTPS_PROXY before HTTP_PROXY even for http",
       {{"HTTPS_PROXY", dead}, {"HTTP_PROXY", live}},
       false},
      {"an empty value is skipped", {{"ALL_PROXY", ""}, {"http_proxy", live}}, true},
      {"a scheme that is no proxy is skipped",
       {{"ALL_PROXY", "ftp://127.0.0.1:1"}, {"http_proxy", live}},
       true},
      {"no proxy at all", {}, false},
  };
  for (const auto& c : cases) {
    // Held by pointer because a ScopedEnv can be neither copied nor moved, which a growing vector
    // would need. The variables stay set until the end of the round, past the download.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : c.env)
      env.push_back(std::make_unique<ScopedEnv>(name, value.c_str()));
    // A shorter connection limit keeps the cases that cannot reach anything from holding up the
    // test.
    auto client = make_update_client(ClientTimeouts{.connect = std::chrono::seconds(5)});
    const auto body = fetch_limited(client, "launcher.txt", 100);
    EXPECT_EQ(body.has_value(), c.reaches) << c.what << ": " << (body ? *body : body.error().text);
    if (body) {
      EXPECT_EQ(*body, "through the proxy") << c.what;
    }
  }
  // The log must show requests addressed to a proxy; a direct request would be marked DIRECT.
  for (const auto& line : proxy.requests())
    EXPECT_TRUE(line.starts_with("PROXY /launcher.txt ")) << line;
}

TEST(FetchProxy, NoProxyHostsGoDirect) {
  test::NoProxyEnv no_proxy;
  TempDir root;
  ASSERT_TRUE(write_file(root / "launcher.txt", "direct"));
  TestServer server(root.path());
  ScopedEnv base("VHM_UPDATE_BASE", server.base().c_str());
  const std::string dead = "http://127.0.0.1:" + std::to_string(test::unused_port());
  // The server is alive and the proxy dead, so here a success means that the proxy was bypassed.
  ScopedEnv proxy("ALL_PROXY", dead.c_str());

  struct Case {
    const char* upper;
    const char* lower;
    bool reaches;
  };
  // The first case matches the second entry of a comma-separated list. In the third, NO_PROXY is
  // set but empty and still takes precedence over no_proxy, so the request goes to the dead proxy
  // and fails.
  for (const Case c :
       {Case{"example.org,127.0.0.1", nullptr, true}, Case{nullptr, "127.0.0.1", true},
        Case{"", "127.0.0.1", false}, Case{"example.org", nullptr, false}}) {
    ScopedEnv upper("NO_PROXY", c.upper);
    ScopedEnv lower("no_proxy", c.lower);
    auto client = make_update_client();
    const auto body = fetch_limited(client, "launcher.txt", 100);
    EXPECT_EQ(body.has_value(), c.reaches)
        << (c.upper ? c.upper : "-") << " / " << (c.lower ? c.lower : "-");
  }
}

// A TLS server whose certificate is signed by itself, also when the machine's OpenSSL is
// told to trust it: only the carried roots count.
TEST(FetchTls, SelfSignedCertificateIsRefused) {
  test::NoProxyEnv no_proxy;
  TempDir keys;
  ASSERT_EQ(test::run_bounded({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                               "2", "-subj", "/CN=127.0.0.1", "-addext",
                               "subjectAltName=IP:127.0.0.1", "-keyout",
                               (keys / "key.pem").string(), "-out", (keys / "cert.pem").string()}),
            0);
  TempDir root;
  ASSERT_TRUE(write_file(root / "launcher.txt", "secret"));
  TestServer server(root.path(), TestServer::Tls{keys / "cert.pem", keys / "key.pem"});
  ScopedEnv base("VHM_UPDATE_BASE", server.base("https").c_str());
  // OpenSSL takes its default trusted certificates from the places these two variables name. They
  // are set before the client is made, so a client using those defaults would pick them up.
  ScopedEnv cert_file("SSL_CERT_FILE", (keys / "cert.pem").c_str());
  ScopedEnv cert_dir("SSL_CERT_DIR", keys.path().c_str());

  auto client = make_update_client();
  const auto body = fetch_limited(client, "launcher.txt", 100);
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().text.starts_with("launcher.txt: ")) << body.error().text;
  // Requiring this word keeps an unrelated failure, such as a refused connection, from passing as
  // a rejected certificate.
  EXPECT_NE(body.error().text.find("certificate"), std::string::npos) << body.error().text;
}

} // namespace
} // namespace vhm
