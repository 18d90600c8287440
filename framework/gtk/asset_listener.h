// The asset server's listening socket on 127.0.0.1. It accepts connections itself and hands each one to
// the SoupServer, so that what a client can hold stays bounded:
// - at most `max_connections` are open at once; when that many are open, the one that has waited
//   longest for a request is closed to make room, and accepting resumes when one has gone;
// - a connection that has not sent a whole request within `request_timeout` (idle, or with its request
//   half-sent) is closed; one whose response is being sent is left alone;
// - a failed accept (no descriptors left, say) pauses accepting briefly instead of ending it.
// Everything runs on the thread whose default main context was current when it was made.
#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "asset_server.h"
#include "gobject_ptr.h"
#include "result.h"

namespace framework {

class AssetListener {
 public:
  static Result<std::unique_ptr<AssetListener>, std::string> listen(SoupServer* server, AssetServerLimits limits);
  // Stops accepting and lets go of the server's connections; the server still disconnects them.
  ~AssetListener();
  AssetListener(const AssetListener&) = delete;
  AssetListener& operator=(const AssetListener&) = delete;

  unsigned port() const { return port_; }

  // Ends the connection that carries `message` now: its peer sees the connection close.
  void close_connection_of(SoupServerMessage* message);

 private:
  using Clock = std::chrono::steady_clock;

  struct Connection {
    GSocketConnection* stream;  // weakly referenced: the entry goes when the server lets the stream go
    bool waiting;               // for (the rest of) a request
    Clock::time_point waiting_since;
    bool closing;
  };

  AssetListener(SoupServer* server, AssetServerLimits limits);

  void start_accepting();
  void stop_accepting();
  gboolean accept_pending();
  void back_off();
  void adopt(GObjectPtr<GSocket> client);
  void make_room();
  void close_idle();
  void end(Connection& connection);
  Connection* connection_of(SoupServerMessage* message);
  void set_waiting(SoupServerMessage* message, bool waiting);
  static void stream_gone(gpointer self, GObject* stream);
  void forget(GObject* stream);

  GObjectPtr<SoupServer> server_;
  AssetServerLimits limits_;
  GMainContext* context_;
  GObjectPtr<GSocket> socket_;
  unsigned port_ = 0;
  GSource* accept_source_ = nullptr;
  GSource* retry_source_ = nullptr;
  GSource* sweep_source_ = nullptr;
  bool full_ = false;  // accepting waits for a connection to go
  std::map<uint64_t, Connection> connections_;
  uint64_t next_id_ = 1;
};

}  // namespace framework
