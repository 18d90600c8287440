/*
 * Accepts loopback connections itself and passes them to a SoupServer, so that their number and
 * idle time can be limited. An entry in connections_ lasts from adopt until its stream is
 * destroyed, and the server's request signals switch it between waiting and busy. A timer closes
 * connections that wait too long. When the limit is reached, accepting stops, the longest-waiting
 * connection is ended, and forget starts accepting again once a stream has gone. The callbacks run
 * in the main context that was the creating thread's default.
 */
#include "asset_listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>

namespace framework {
namespace {

constexpr int kListenBacklog = 64;
// How long accepting pauses after an accept failed for want of descriptors or memory.
constexpr guint kAcceptRetryMs = 100;
// Connections accepted per wake-up, so that a flood cannot keep the loop from serving requests.
constexpr int kAcceptsPerWake = 16;
constexpr guint kMinSweepMs = 50;

GQuark connection_quark() {
  static const GQuark quark = g_quark_from_static_string("rezaz-asset-connection");
  return quark;
}

// Clears the caller's pointer too, since start_accepting takes a null pointer to mean that the
// source is not running.
void destroy_source(GSource*& source) {
  if (source == nullptr) return;
  g_source_destroy(source);
  g_source_unref(source);
  source = nullptr;
}

}  // namespace

AssetListener::AssetListener(SoupServer* server, AssetServerLimits limits)
    : server_(GObjectPtr<SoupServer>::share(server)),
      limits_(limits),
      context_(g_main_context_ref_thread_default()) {}

Result<std::unique_ptr<AssetListener>, std::string> AssetListener::listen(SoupServer* server,
                                                                          AssetServerLimits limits) {
  std::unique_ptr<AssetListener> listener(new AssetListener(server, limits));
  GErrorPtr error;
  listener->socket_ = GObjectPtr<GSocket>::adopt(
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, error.out()));
  if (!listener->socket_) return fail(std::string(error.message()));
  GSocket* socket = listener->socket_.get();
  // An accept with nobody queued then returns WOULD_BLOCK and does not stall the main loop.
  g_socket_set_blocking(socket, FALSE);
  g_socket_set_listen_backlog(socket, kListenBacklog);
  auto loopback = GObjectPtr<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  // Port 0 lets the system choose a free port, which is read back from the bound socket below.
  auto address = GObjectPtr<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), 0));
  if (!g_socket_bind(socket, address.get(), TRUE, error.out()) || !g_socket_listen(socket, error.out()))
    return fail(std::string(error.message()));
  auto bound = GObjectPtr<GSocketAddress>::adopt(g_socket_get_local_address(socket, error.out()));
  if (!bound) return fail(std::string(error.message()));
  listener->port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));

  using MessageCallback = void (*)(SoupServer*, SoupServerMessage*, gpointer);
  MessageCallback waiting = [](SoupServer*, SoupServerMessage* message, gpointer self) {
    static_cast<AssetListener*>(self)->set_waiting(message, true);
  };
  MessageCallback read = [](SoupServer*, SoupServerMessage* message, gpointer self) {
    static_cast<AssetListener*>(self)->set_waiting(message, false);
  };
  AssetListener* self = listener.get();
  // A connection counts as waiting from the start of a request until it is fully read, and again
  // once the request has finished or been aborted. In between it is being answered, so a long
  // transfer is not taken for an idle connection.
  g_signal_connect(server, "request-started", G_CALLBACK(waiting), self);
  g_signal_connect(server, "request-read", G_CALLBACK(read), self);
  g_signal_connect(server, "request-finished", G_CALLBACK(waiting), self);
  g_signal_connect(server, "request-aborted", G_CALLBACK(waiting), self);

  // A request_timeout count of 10000 gives a sweep every 2500 ms; a count of 100 would give 25 and
  // is raised to 50. A connection can therefore outlast its limit by about one interval.
  auto interval = static_cast<guint>(std::max<int64_t>(limits.request_timeout.count() / 4, kMinSweepMs));
  listener->sweep_source_ = g_timeout_source_new(interval);
  g_source_set_callback(
      listener->sweep_source_,
      [](gpointer self) -> gboolean {
        static_cast<AssetListener*>(self)->close_idle();
        return G_SOURCE_CONTINUE;
      },
      self, nullptr);
  g_source_attach(listener->sweep_source_, listener->context_);
  listener->start_accepting();
  return listener;
}

AssetListener::~AssetListener() {
  // Sources, signal handlers and weak references all hold a bare `this`. They are removed before
  // the members go, because the server and its streams may live longer than the listener.
  destroy_source(accept_source_);
  destroy_source(retry_source_);
  destroy_source(sweep_source_);
  g_signal_handlers_disconnect_by_data(server_.get(), this);
  for (auto& [id, connection] : connections_) g_object_weak_unref(G_OBJECT(connection.stream), stream_gone, this);
  connections_.clear();
  if (socket_) g_socket_close(socket_.get(), nullptr);
  g_main_context_unref(context_);
}

void AssetListener::start_accepting() {
  // Does nothing while accepting is on or a retry is pending, so forget can call it each time
  // without cutting a pause short.
  if (accept_source_ != nullptr || retry_source_ != nullptr) return;
  full_ = false;
  accept_source_ = g_socket_create_source(socket_.get(), G_IO_IN, nullptr);
  GSocketSourceFunc on_incoming = [](GSocket*, GIOCondition, gpointer self) {
    return static_cast<AssetListener*>(self)->accept_pending();
  };
  g_source_set_callback(accept_source_, G_SOURCE_FUNC(on_incoming), this, nullptr);
  g_source_attach(accept_source_, context_);
}

void AssetListener::stop_accepting() { destroy_source(accept_source_); }

gboolean AssetListener::accept_pending() {
  // After a full batch the source stays, and connections still queued wake it again on the next
  // turn of the loop.
  for (int i = 0; i < kAcceptsPerWake; ++i) {
    if (connections_.size() >= limits_.max_connections) {
      // Room is made only for a newcomer that waits; it stays queued until a connection has gone.
      if ((g_socket_condition_check(socket_.get(), G_IO_IN) & G_IO_IN) == 0) return G_SOURCE_CONTINUE;
      stop_accepting();
      full_ = true;
      make_room();
      // stop_accepting has already destroyed the source that is being dispatched, so it must not
      // be kept.
      return G_SOURCE_REMOVE;
    }
    GErrorPtr error;
    GSocket* client = g_socket_accept(socket_.get(), nullptr, error.out());
    if (client == nullptr) {
      if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) return G_SOURCE_CONTINUE;
      // No descriptor left, say: the connection stays queued; try again shortly.
      stop_accepting();
      back_off();
      return G_SOURCE_REMOVE;
    }
    adopt(GObjectPtr<GSocket>::adopt(client));
  }
  return G_SOURCE_CONTINUE;
}

// Call stop_accepting first. The connection that could not be accepted keeps the socket readable,
// so without a pause the loop would wake for it again and again.
void AssetListener::back_off() {
  retry_source_ = g_timeout_source_new(kAcceptRetryMs);
  g_source_set_callback(
      retry_source_,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<AssetListener*>(data);
        // Must be cleared before start_accepting, which would otherwise see a pending retry and
        // return.
        destroy_source(self->retry_source_);
        self->start_accepting();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(retry_source_, context_);
}

void AssetListener::adopt(GObjectPtr<GSocket> client) {
  g_socket_set_option(client.get(), IPPROTO_TCP, TCP_NODELAY, TRUE, nullptr);
  auto local = GObjectPtr<GSocketAddress>::adopt(g_socket_get_local_address(client.get(), nullptr));
  auto remote = GObjectPtr<GSocketAddress>::adopt(g_socket_get_remote_address(client.get(), nullptr));
  if (!local || !remote) return;  // the peer is gone already; the socket closes with its owner
  auto stream = GObjectPtr<GSocketConnection>::adopt(g_socket_connection_factory_create_connection(client.get()));

  // The server hands this address back with each of the connection's messages.
  uint64_t id = next_id_++;
  // The ID itself is stored in the pointer value, so there is nothing to free. connection_of reads
  // it back.
  g_object_set_qdata(G_OBJECT(remote.get()), connection_quark(), reinterpret_cast<gpointer>(static_cast<uintptr_t>(id)));
  // Starts as waiting, so a client that connects and sends nothing also runs into the timeout. The
  // stream pointer is borrowed.
  connections_.emplace(id, Connection{stream.get(), true, Clock::now(), false});
  // Set before the server gets the stream, so the entry is removed when the stream is destroyed,
  // even if the server refuses it.
  g_object_weak_ref(G_OBJECT(stream.get()), stream_gone, this);
  if (!soup_server_accept_iostream(server_.get(), G_IO_STREAM(stream.get()), local.get(), remote.get(), nullptr))
    g_io_stream_close(G_IO_STREAM(stream.get()), nullptr, nullptr);
}

// Ends at most one connection at a time. With one waiting for 10 s, one for 4 s and one busy, the
// first is ended. If all are busy nothing happens, and set_waiting tries again when one becomes
// free.
void AssetListener::make_room() {
  Connection* oldest = nullptr;
  for (auto& [id, connection] : connections_) {
    if (connection.closing) return;  // a place is being made already
    if (connection.waiting && (oldest == nullptr || connection.waiting_since < oldest->waiting_since))
      oldest = &connection;
  }
  if (oldest != nullptr) end(*oldest);
}

void AssetListener::close_idle() {
  auto now = Clock::now();
  for (auto& [id, connection] : connections_)
    if (connection.waiting && !connection.closing && now - connection.waiting_since >= limits_.request_timeout)
      end(connection);
}

void AssetListener::end(Connection& connection) {
  // Shutting the socket down (rather than closing it under the server) makes the server's pending read
  // see the end of the stream, and the server then closes the connection itself.
  connection.closing = true;
  g_socket_shutdown(g_socket_connection_get_socket(connection.stream), TRUE, TRUE, nullptr);
}

AssetListener::Connection* AssetListener::connection_of(SoupServerMessage* message) {
  GSocketAddress* remote = soup_server_message_get_remote_address(message);
  if (remote == nullptr) return nullptr;
  auto id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(g_object_get_qdata(G_OBJECT(remote), connection_quark())));
  auto found = connections_.find(id);
  return found == connections_.end() ? nullptr : &found->second;
}

void AssetListener::set_waiting(SoupServerMessage* message, bool waiting) {
  Connection* connection = connection_of(message);
  if (connection == nullptr) return;
  connection->waiting = waiting;
  // Each change restarts the clock, so the time spent sending an answer does not count towards the
  // next wait.
  connection->waiting_since = Clock::now();
  // A newcomer is queued and make_room may have found nobody to end before; this connection is now
  // a candidate.
  if (waiting && full_) make_room();
}

void AssetListener::close_connection_of(SoupServerMessage* message) {
  if (Connection* connection = connection_of(message)) end(*connection);
}

void AssetListener::stream_gone(gpointer self, GObject* stream) { static_cast<AssetListener*>(self)->forget(stream); }

void AssetListener::forget(GObject* stream) {
  // The stream is already being destroyed, so its address is just compared and the object is not
  // used.
  auto gone = std::find_if(connections_.begin(), connections_.end(),
                           [stream](const auto& entry) { return G_OBJECT(entry.second.stream) == stream; });
  if (gone != connections_.end()) connections_.erase(gone);
  // Resumes accepting if the limit had stopped it.
  start_accepting();
}

}  // namespace framework
