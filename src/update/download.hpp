#pragma once
// The HTTPS client of the update server and the one download operation.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/os.hpp"

namespace vhm {

// Body bytes received so far by a launcher download; stored by the download thread,
// read by the banner.
using DownloadProgress = std::atomic<std::uint64_t>;

// One client per background job (an update check or a self-update).
struct UpdateClient {
  struct Impl;
  struct Drop {
    void operator()(Impl* impl) const;
  };
  std::unique_ptr<Impl, Drop> impl;
};

// How long one request may take. The program always uses the defaults; tests of stalling
// servers pass shorter ones so that they end quickly.
struct ClientTimeouts {
  std::chrono::milliseconds overall{std::chrono::seconds(600)};
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  // A server that sends nothing (no header, no body byte) for this long has stalled: the
  // request then fails at once instead of holding the player up to the overall limit.
  std::chrono::milliseconds stall{std::chrono::seconds(30)};
};

// A request for stop ends the transfer under way at once, in whatever stage it is, and
// every later one before it starts; the fetch then fails with "<path>: stopped".
[[nodiscard]] UpdateClient make_update_client(const ClientTimeouts& timeouts = {},
                                              std::stop_token stop = {});

// The update base (VHM_UPDATE_BASE, or the built-in one) with one "/" ensured, then path.
[[nodiscard]] std::string update_url(std::string_view relative_path);

// The whole body of one GET, at most limit bytes. Errors begin with the relative path; a
// stalled server gives "<path>: the server sent nothing for <stall limit>".
struct FetchError {
  std::string text;
  int http_status = 0; // the status when the server answered 400 or above, else 0
};
[[nodiscard]] std::expected<Bytes, FetchError> fetch_limited(UpdateClient& client,
                                                             std::string_view relative_path,
                                                             std::uint64_t limit,
                                                             DownloadProgress* progress = nullptr);

} // namespace vhm
