// A small HTTP/1.1 server on 127.0.0.1 and a random free port, for tests that need exact control over
// what the client receives: status lines, headers, bodies cut short, connections dropped or left
// silent. One request per connection; each connection is handled on a thread of its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testing_support {

// One parsed request head; a body is not kept. A header sent twice keeps its last value.
struct HttpRequest {
  std::string method;
  std::string target;                         // "/models/x.onnx"
  std::map<std::string, std::string> headers;  // names in lower case

  // The header's value, or "" when it was not sent.
  std::string header(const std::string& lower_case_name) const {
    auto found = headers.find(lower_case_name);
    return found == headers.end() ? std::string() : found->second;
  }
  bool has_header(const std::string& lower_case_name) const { return headers.count(lower_case_name) > 0; }
};

// Handed to the handler for the length of one request. It borrows the socket, which serve() closes
// once the handler returns, and the server's stop flag, so a handler must not keep it.
class HttpConnection {
 public:
  HttpConnection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

  // Sends raw bytes; false once the client has gone.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      // The kernel may take part of the data, so the loop drops what was sent and goes on.
      // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
      // end the test process.
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

  // A whole answer with "Content-Length" and "Connection: close".
  bool respond(int status, std::string_view reason, std::string_view body,
               const std::vector<std::string>& extra_headers = {}) {
    return send(head(status, reason, body.size(), extra_headers)) && send(body);
  }

  // The length is a parameter of its own, so a handler can promise more than it sends: head(200,
  // "OK", 100) followed by 40 bytes gives a body cut short. Extra headers are passed without line
  // ends.
  static std::string head(int status, std::string_view reason, size_t content_length,
                          const std::vector<std::string>& extra_headers = {}) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    text += "Content-Length: " + std::to_string(content_length) + "\r\nConnection: close\r\n";
    for (const auto& header : extra_headers) text += header + "\r\n";
    return text + "\r\n";
  }

  // Waits for `duration`, or less when the server stops or the client goes away; false then.
  bool wait(std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {
      if (stopping_.load() || client_gone()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Keeps the connection open without sending anything until the server stops or the client goes.
  void stall() {
    while (wait(std::chrono::milliseconds(50))) {
    }
  }

 private:
  // Does not block. A readable socket can mean more data or the end of the stream; peeking tells
  // them apart, because recv returns 0 for the end, and it leaves the byte in place. A client that
  // closed its sending side counts as gone too.
  bool client_gone() const {
    pollfd watch{fd_, POLLIN, 0};
    if (::poll(&watch, 1, 0) <= 0) return false;
    if (watch.revents & (POLLHUP | POLLERR)) return true;
    char byte;
    return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }

  int fd_;
  const std::atomic<bool>& stopping_;
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpConnection&)>;

  // Port 0 lets the kernel choose, and getsockname reads the choice back. The thread starts last,
  // when port_ is set and the mutex and vectors it uses, though declared after it, are built.
  explicit LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_fd_, 64);
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  // The order matters: the flag stops the loops, joining the accept thread ends additions to
  // connections_, and then the connection threads are joined without the lock, as serve() may
  // still need it to record a request. A handler that blocks outside wait() or stall() holds this
  // up.
  ~LoopbackHttpServer() {
    stopping_.store(true);
    accept_thread_.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    for (auto& connection : connections) connection.join();
    ::close(listen_fd_);
  }

  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Waits until `count` requests have arrived.
  bool wait_for_requests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    // Counts requests since the server started, not since the call; false on timeout.
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  }

 private:
  void accept_loop() {
    while (!stopping_.load()) {
      pollfd watch{listen_fd_, POLLIN, 0};
      // The 20 ms limit lets the loop notice the stop flag when no client connects.
      if (::poll(&watch, 1, 20) <= 0) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // The request is recorded before the handler runs, so wait_for_requests() can return while the
  // answer is still pending. A connection whose head never completes is closed without a record.
  void serve(int fd) {
    HttpRequest request;
    if (read_request(fd, request)) {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      arrived_.notify_all();
      HttpConnection connection(fd, stopping_);
      handler_(request, connection);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  bool read_request(int fd, HttpRequest& request) {
    std::string text;
    // A head can arrive in pieces, so bytes are gathered until the blank line. Whatever follows it
    // in the buffer is ignored.
    while (text.find("\r\n\r\n") == std::string::npos) {
      if (stopping_.load() || text.size() > 65536) return false;
      pollfd watch{fd, POLLIN, 0};
      if (::poll(&watch, 1, 20) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      text.append(buffer, static_cast<size_t>(got));
    }
    size_t line_end = text.find("\r\n");
    const std::string request_line = text.substr(0, line_end);
    const size_t first_space = request_line.find(' ');
    const size_t second_space = request_line.find(' ', first_space + 1);
    request.method = request_line.substr(0, first_space);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target starts at 4 and has 6 - 3 - 1
    // = 2 characters.
    request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
    size_t at = line_end + 2;
    for (;;) {
      line_end = text.find("\r\n", at);
      // An empty line ends the headers; the loop above made sure there is one.
      if (line_end == at) break;
      const std::string line = text.substr(at, line_end - at);
      const size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      request.headers[name] = value;
      at = line_end + 2;
    }
    return true;
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  // Guards connections_ and requests_; mutable so that requests() can lock it while const.
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::thread> connections_;
  std::vector<HttpRequest> requests_;
};

}  // namespace testing_support
