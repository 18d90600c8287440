// The loopback asset server: plays result files to the page's audio players. It listens on 127.0.0.1
// at a random port, answers only paths that begin with its random token, and serves only regular
// files below its folder (GET and HEAD, byte ranges with 206). It runs on a thread of its own, so
// reading files never holds up the window. Any local process can connect to it, so it bounds what a
// client can hold: the number of open connections, and the time a connection may take to send a
// request.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "result.h"

namespace framework {

// At most this many connections are open at once; the players of a page need a handful.
inline constexpr size_t kMaxAssetConnections = 64;
// A connection that has not sent a whole request this long after it opened is closed: idle
// connections and half-sent requests alike. A response may take as long as its reader needs.
inline constexpr std::chrono::milliseconds kAssetRequestTimeout{10000};

struct AssetServerLimits {
  size_t max_connections = kMaxAssetConnections;
  std::chrono::milliseconds request_timeout = kAssetRequestTimeout;
};

class AssetServer {
 public:
  // Starts serving the files below `root` (which need not exist yet) with a fresh token.
  static Result<std::unique_ptr<AssetServer>, std::string> start(std::filesystem::path root,
                                                                  AssetServerLimits limits = {});
  ~AssetServer();
  AssetServer(const AssetServer&) = delete;
  AssetServer& operator=(const AssetServer&) = delete;

  // "http://127.0.0.1:PORT"
  const std::string& origin() const { return origin_; }
  // origin + "/" + token: a file's URL is this followed by its percent-encoded absolute path.
  std::string base_url() const { return origin_ + "/" + token_; }
  const std::string& token() const { return token_; }

 private:
  struct Loop;
  AssetServer() = default;

  std::string origin_;
  std::string token_;
  std::unique_ptr<Loop> loop_;
};

}  // namespace framework
