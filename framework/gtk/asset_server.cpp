/*
 * Answers GET and HEAD requests for files on a thread with its own GLib main loop. start()
 * launches the thread and blocks until the listener reports its port or an error. serve_request
 * opens the file, picks the range and sets the headers; the body then goes out as a chain in which
 * append_next_chunk adds one piece and the signal that it was written asks for the next. The
 * position is kept in a BodyStream tied to the message. The destructor ends the loop from inside
 * and joins the thread before freeing the context.
 */
#include "asset_server.h"

#include <libsoup/soup.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "asset_listener.h"
#include "asset_request.h"
#include "byte_range.h"
#include "gobject_ptr.h"
#include "os_error.h"
#include "random_hex.h"

namespace framework {
namespace {

// Upper bound of one read, and so of the file data added at a time: a 600 KiB file goes out as
// 262144, 262144 and 90112 bytes.
constexpr size_t kChunkSize = 256 * 1024;
constexpr const char* kStreamKey = "rezaz-asset-stream";

// What is left to send of one response.
struct BodyStream {
  AssetFile file;
  uint64_t offset = 0;
  uint64_t remaining = 0;
};

struct ServeContext {
  std::filesystem::path root;
  std::string token;
  AssetListener* listener = nullptr;
};

// Appends the next piece of the file, or completes the body when all is sent. When the file shrank or
// cannot be read the body cannot reach its announced length: it ends short and the connection is
// closed, so that the client sees the end at once instead of waiting for the rest.
void append_next_chunk(SoupServerMessage* message, gpointer user_data) {
  auto* stream = static_cast<BodyStream*>(g_object_get_data(G_OBJECT(message), kStreamKey));
  SoupMessageBody* body = soup_server_message_get_response_body(message);
  if (stream == nullptr || stream->remaining == 0) {
    soup_message_body_complete(body);
    return;
  }
  size_t size = static_cast<size_t>(std::min<uint64_t>(stream->remaining, kChunkSize));
  auto* buffer = static_cast<char*>(g_malloc(size));
  // pread takes the position from the stream. A short read is fine: only the bytes got are counted
  // below, and the next call resumes after them.
  ssize_t got = ::pread(stream->file.fd.get(), buffer, size, static_cast<off_t>(stream->offset));
  if (got <= 0) {
    g_free(buffer);
    // A further wrote-chunk signal must not read again, so it has to find nothing left.
    stream->remaining = 0;
    soup_message_body_complete(body);
    static_cast<const ServeContext*>(user_data)->listener->close_connection_of(message);
    return;
  }
  stream->offset += static_cast<uint64_t>(got);
  stream->remaining -= static_cast<uint64_t>(got);
  // The body takes the buffer over and frees it with g_free, so this path must not.
  soup_message_body_append_take(body, reinterpret_cast<guchar*>(buffer), static_cast<gsize>(got));
}

void prepare_request(SoupServer*, SoupServerMessage* message) {
  // No request here has a body: one that is sent anyway is read and dropped, never kept.
  soup_message_body_set_accumulate(soup_server_message_get_request_body(message), FALSE);
  // The server keeps a connection alive only for listeners of its own, and the connections come from
  // ours: each one ends after its response, and the response says so.
  soup_message_headers_append(soup_server_message_get_response_headers(message), "Connection", "close");
}

void serve_request(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer user_data) {
  const auto& context = *static_cast<const ServeContext*>(user_data);
  const char* method = soup_server_message_get_method(message);
  // libsoup interns method names, so comparing the pointers is enough.
  bool head = method == SOUP_METHOD_HEAD;
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  if (method != SOUP_METHOD_GET && !head) {
    soup_message_headers_append(headers, "Allow", "GET, HEAD");
    soup_server_message_set_status(message, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
    return;
  }
  const char* raw_path = g_uri_get_path(soup_server_message_get_uri(message));
  auto opened = open_asset(raw_path ? raw_path : "", context.token, context.root);
  if (!opened.ok()) {
    soup_server_message_set_status(message, static_cast<guint>(opened.error()), nullptr);
    return;
  }
  AssetFile file = std::move(opened).value();
  SoupMessageHeaders* request_headers = soup_server_message_get_request_headers(message);
  const char* range_header = soup_message_headers_get_one(request_headers, "Range");
  auto range = decide_range(range_header ? std::optional<std::string_view>(range_header) : std::nullopt, file.size);

  soup_message_headers_append(headers, "Accept-Ranges", "bytes");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (range.kind == RangeKind::Unsatisfiable) {
    soup_message_headers_append(headers, "Content-Range", ("bytes */" + std::to_string(file.size)).c_str());
    soup_server_message_set_status(message, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE, nullptr);
    return;
  }
  soup_message_headers_set_content_type(headers, file.content_type.c_str(), nullptr);
  uint64_t offset = 0;
  uint64_t length = file.size;
  if (range.kind == RangeKind::Partial) {
    offset = range.first;
    length = range.length();
    // Both ends are inclusive: first 100 and last 199 of a 1000-byte file give "bytes
    // 100-199/1000", which covers 100 bytes.
    std::string content_range = "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                                std::to_string(file.size);
    soup_message_headers_append(headers, "Content-Range", content_range.c_str());
    soup_server_message_set_status(message, SOUP_STATUS_PARTIAL_CONTENT, nullptr);
  } else {
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
  }
  soup_message_headers_set_content_length(headers, static_cast<goffset>(length));
  if (head) return;

  SoupMessageBody* body = soup_server_message_get_response_body(message);
  // Pieces are dropped once written; kept, a large file would pile up in memory.
  soup_message_body_set_accumulate(body, FALSE);
  auto* stream = new BodyStream{std::move(file), offset, length};
  // The message owns the stream, so the file state also goes when the client leaves before the
  // end.
  g_object_set_data_full(G_OBJECT(message), kStreamKey, stream,
                         [](gpointer pointer) { delete static_cast<BodyStream*>(pointer); });
  g_signal_connect(message, "wrote-chunk", G_CALLBACK(append_next_chunk), user_data);
  // The first piece has to be added by hand, since the signal comes only after a piece was
  // written.
  append_next_chunk(message, user_data);
}

}  // namespace

// The server thread works on this by reference, so it has to stay in place until the thread is
// joined.
struct AssetServer::Loop {
  GMainContext* context = nullptr;
  GMainLoop* main_loop = nullptr;
  std::thread thread;
  ServeContext serve;
};

Result<std::unique_ptr<AssetServer>, std::string> AssetServer::start(std::filesystem::path root,
                                                                AssetServerLimits limits) {
  auto token = random_hex(16);
  if (!token) return fail(std::string("asset server: the random source failed"));
  std::unique_ptr<AssetServer> server(new AssetServer());
  server->token_ = *token;
  server->loop_ = std::make_unique<Loop>();
  Loop& loop = *server->loop_;
  loop.serve = ServeContext{std::move(root), *token};
  loop.context = g_main_context_new();
  loop.main_loop = g_main_loop_new(loop.context, FALSE);

  // Carries the port or the error out of the thread, so origin_ is built only once the socket
  // listens.
  std::promise<Result<unsigned, std::string>> listening;
  auto listened = listening.get_future();
  try {
    loop.thread = std::thread([&loop, &listening, limits] {
      // Has to precede the server and the listener: their sources attach to the context that is
      // the thread's default when they are made.
      g_main_context_push_thread_default(loop.context);
      // "raw-paths" keeps percent escapes in the path undecoded for the handler.
      auto soup = GObjectPtr<SoupServer>::adopt(soup_server_new("raw-paths", TRUE, nullptr));
      soup_server_add_handler(soup.get(), nullptr, serve_request, &loop.serve, nullptr);
      g_signal_connect(soup.get(), "request-started", G_CALLBACK(prepare_request), nullptr);
      auto listener = AssetListener::listen(soup.get(), limits);
      if (!listener.ok()) {
        listening.set_value(fail("asset server: " + listener.error()));
        g_main_context_pop_thread_default(loop.context);
        return;
      }
      // Set before the loop runs: requests are dispatched only inside it, so append_next_chunk
      // finds the pointer set.
      loop.serve.listener = listener.value().get();
      listening.set_value(listener.value()->port());
      g_main_loop_run(loop.main_loop);
      // Accepting stops first, so no new connection reaches the server while it disconnects.
      listener.value().reset();
      soup_server_disconnect(soup.get());
      soup.reset();
      // Let the server's sources finish on this context before it goes.
      while (g_main_context_iteration(loop.context, FALSE)) {
      }
      g_main_context_pop_thread_default(loop.context);
    });
  } catch (const std::system_error& error) {
    return fail(std::string("asset server: ") + error.what());
  }
  auto port = listened.get();
  if (!port.ok()) return fail(std::move(port).error());
  server->origin_ = "http://127.0.0.1:" + std::to_string(port.value());
  return server;
}

AssetServer::~AssetServer() {
  if (!loop_) return;
  if (loop_->thread.joinable()) {
    // A source of the server's own context, so that the quit is dispatched inside its loop.
    GSource* quit = g_idle_source_new();
    // start() can return before g_main_loop_run begins, and a direct quit would then be lost; a
    // source waits in the context until the loop dispatches it.
    g_source_set_callback(
        quit,
        [](gpointer main_loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(main_loop));
          return G_SOURCE_REMOVE;
        },
        loop_->main_loop, nullptr);
    g_source_attach(quit, loop_->context);
    g_source_unref(quit);
    loop_->thread.join();
  }
  g_main_loop_unref(loop_->main_loop);
  g_main_context_unref(loop_->context);
}

}  // namespace framework
