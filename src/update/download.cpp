#include "update/download.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <curl/curl.h>

#include "build_config.hpp"
#include "core/text.hpp"
#include "platform/embedded.hpp"

VHM_EMBEDDED(vhm_ca_bundle)

namespace vhm {

namespace {

// The read buffer, and so the largest step of the progress counter.
constexpr std::size_t CHUNK_BYTES = 65'536;
constexpr long MAX_REDIRECTS = 10;
// The longest wait between two steps of a transfer; curl wakes it earlier when it has work.
constexpr int POLL_MILLISECONDS = 1000;

// A proxy URL curl can use: it parses (a missing scheme means http, as curl reads it),
// names a host, and uses a scheme curl speaks to proxies.
bool usable_proxy(const std::string& value) {
  if (value.empty() || !is_valid_utf8(value)) return false;
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  char* scheme = nullptr;
  char* host = nullptr;
  constexpr std::string_view SCHEMES[] = {"http",    "https",  "socks4",
                                          "socks4a", "socks5", "socks5h"};
  const bool usable = url &&
                      curl_url_set(url.get(), CURLUPART_URL, value.c_str(),
                                   CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
                      curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                      curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
                      host[0] != '\0' &&
                      std::ranges::find(SCHEMES, std::string_view(scheme)) != std::end(SCHEMES);
  curl_free(scheme);
  curl_free(host);
  return usable;
}

// The first variable that holds a usable proxy URL gives the proxy for every request.
std::string chosen_proxy() {
  for (const char* name :
       {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
    if (auto value = env_var(name); value && usable_proxy(*value)) return *value;
  return {};
}

// Where the body of one request goes; it holds at most limit + 1 bytes, as one byte past
// the limit is enough to know it is too big.
struct BodySink {
  Bytes body;
  std::uint64_t limit = 0;
  DownloadProgress* progress = nullptr;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  const std::size_t length = size * count;
  for (std::size_t offset = 0; offset < length; offset += CHUNK_BYTES) {
    const std::size_t chunk = std::min(length - offset, CHUNK_BYTES);
    const std::uint64_t left = sink.limit - sink.body.size();
    sink.body.append(data + offset, chunk <= left ? chunk : static_cast<std::size_t>(left + 1));
    if (sink.progress != nullptr) sink.progress->store(sink.body.size(), std::memory_order_relaxed);
    if (sink.body.size() > sink.limit) return 0; // a short count makes curl stop the transfer
  }
  return length;
}

// Header and body bytes the transfer has received so far.
curl_off_t bytes_received(CURL* handle) {
  curl_off_t body = 0;
  long header = 0;
  curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &body);
  curl_easy_getinfo(handle, CURLINFO_HEADER_SIZE, &header);
  return body + header;
}

// "30 seconds", "1 second", or milliseconds for a limit that is no whole number of seconds.
std::string duration_text(std::chrono::milliseconds duration) {
  const auto count = duration.count();
  if (count % 1000 != 0) return std::to_string(count) + " ms";
  return std::to_string(count / 1000) + (count == 1000 ? " second" : " seconds");
}

enum class Ending { Done, Stopped, Stalled };
struct Transfer {
  Ending ending = Ending::Done;
  CURLcode code = CURLE_OK;
};

// One transfer of handle through multi, driven step by step so that a stop request wakes
// the wait and ends it in whatever stage it is: name lookup, connecting, handshake or body.
// Between the steps it watches for a server that has sent nothing for the stall limit.
// The multi handle outlives the transfer, so its connections serve the client's next one.
Transfer perform(CURLM* multi, CURL* handle, const std::stop_token& stop,
                 std::chrono::milliseconds stall) {
  if (curl_multi_add_handle(multi, handle) != CURLM_OK) return {.code = CURLE_FAILED_INIT};
  // Woken often enough to see a stall soon after the limit, short as it may be in tests.
  const auto poll_milliseconds =
      static_cast<int>(std::clamp<std::int64_t>(stall.count() / 4, 1, POLL_MILLISECONDS));
  Transfer transfer{.ending = Ending::Stopped, .code = CURLE_ABORTED_BY_CALLBACK};
  {
    const std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    auto last_arrival = std::chrono::steady_clock::now();
    curl_off_t received = 0;
    int running = 1;
    while (running > 0 && !stop.stop_requested()) {
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        transfer = {.code = CURLE_FAILED_INIT};
        break;
      }
      const auto now = std::chrono::steady_clock::now();
      if (const curl_off_t total = bytes_received(handle); total != received) {
        received = total;
        last_arrival = now;
      } else if (running > 0 && now - last_arrival >= stall) {
        transfer.ending = Ending::Stalled;
        break;
      }
      if (running > 0) (void)curl_multi_poll(multi, nullptr, 0, poll_milliseconds, nullptr);
    }
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi, &left))
      if (message->msg == CURLMSG_DONE) transfer = {.code = message->data.result};
  }
  curl_multi_remove_handle(multi, handle);
  return transfer;
}

} // namespace

struct UpdateClient::Impl {
  CURLM* multi = nullptr;
  CURL* handle = nullptr;
  std::array<char, CURL_ERROR_SIZE> error{};
  std::stop_token stop;
  std::chrono::milliseconds stall{};

  ~Impl() {
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

void UpdateClient::Drop::operator()(Impl* impl) const { delete impl; }

UpdateClient make_update_client(const ClientTimeouts& timeouts, std::stop_token stop) {
  [[maybe_unused]] static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  UpdateClient client;
  client.impl.reset(new UpdateClient::Impl{.multi = curl_multi_init(),
                                           .handle = curl_easy_init(),
                                           .stop = std::move(stop),
                                           .stall = timeouts.stall});
  CURL* handle = client.impl->handle;
  // Without the handles every fetch fails with a text; making the client itself cannot fail.
  if (handle == nullptr) return client;

  static const std::string user_agent = fill("VHMRelumen/{} ({})", {LAUNCHER_VERSION, PLATFORM});
  curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.overall.count()));
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, static_cast<long>(CHUNK_BYTES));
  // The client runs on background threads; timeouts must not rely on signals there.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // A stopped transfer must not wait for a name lookup that is still under way.
  curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, client.impl->error.data());

  // Only the roots carried in the program are trusted; the machine's store (and whatever
  // SSL_CERT_FILE or SSL_CERT_DIR point at) is never read.
  const auto bundle = vhm_ca_bundle_bytes();
  curl_blob blob{const_cast<std::uint8_t*>(bundle.data()), bundle.size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(handle, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(handle, CURLOPT_PROXY_CAPATH, nullptr);
  curl_easy_setopt(handle, CURLOPT_PROXY_CAINFO_BLOB, &blob);

  // The proxy is chosen here in our own order; an empty one also stops curl from reading
  // the environment by its own rules.
  const std::string proxy = chosen_proxy();
  curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
  const std::string no_proxy = env_var("NO_PROXY").value_or(env_var("no_proxy").value_or(""));
  curl_easy_setopt(handle, CURLOPT_NOPROXY, no_proxy.c_str());
  return client;
}

std::string update_url(std::string_view relative_path) {
  std::string base = DEFAULT_UPDATE_BASE;
  if (auto value = env_var("VHM_UPDATE_BASE"); value && is_valid_utf8(*value)) base = *value;
  if (base.empty() || base.back() != '/') base += '/';
  base += relative_path;
  return base;
}

std::expected<Bytes, FetchError> fetch_limited(UpdateClient& client, std::string_view relative_path,
                                               std::uint64_t limit, DownloadProgress* progress) {
  const auto failure = [&](std::string_view text, int http_status = 0) {
    return std::unexpected(FetchError{fill("{}: {}", {relative_path, text}), http_status});
  };
  auto& impl = *client.impl;
  if (impl.handle == nullptr || impl.multi == nullptr)
    return failure("the download client could not be set up");

  const std::string url = update_url(relative_path);
  BodySink sink{.limit = limit, .progress = progress};
  impl.error[0] = '\0';
  curl_easy_setopt(impl.handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(impl.handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(impl.handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(impl.handle, CURLOPT_WRITEDATA, &sink);
  // A download that starts on https never continues in plain http.
  curl_easy_setopt(impl.handle, CURLOPT_REDIR_PROTOCOLS_STR,
                   equals_ignoring_ascii_case(url.substr(0, 8), "https://") ? "https"
                                                                            : "http,https");

  const Transfer transfer = perform(impl.multi, impl.handle, impl.stop, impl.stall);
  curl_easy_setopt(impl.handle, CURLOPT_WRITEDATA, nullptr);
  if (transfer.ending == Ending::Stopped) return failure("stopped");
  if (transfer.ending == Ending::Stalled)
    return failure(fill("the server sent nothing for {}", {duration_text(impl.stall)}));
  const CURLcode code = transfer.code;
  if (sink.body.size() > limit) return failure("bigger than expected");
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(impl.handle, CURLINFO_RESPONSE_CODE, &status);
    return failure(fill("http status: {}", {std::to_string(status)}), static_cast<int>(status));
  }
  if (code != CURLE_OK)
    return failure(impl.error[0] != '\0' ? impl.error.data() : curl_easy_strerror(code));
  return std::move(sink.body);
}

} // namespace vhm
