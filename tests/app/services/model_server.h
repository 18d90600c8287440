// A model download server for tests: serves files below "/models/" in the ways a real server and a
// bad network can, on a LoopbackHttpServer.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "loopback_http_server.h"

namespace testing_support {

enum class Serve {
  Whole,            // 200, or 206 with the rest for "Range: bytes=N-", 416 past the end
  IgnoreRange,      // always 200 with the whole body
  Status,           // the status of `status` with a small error page
  CutShort,         // announces the whole length, sends half, closes
  DropChunked,      // chunked, sends half in one chunk, closes without the last chunk
  StallAfterHead,   // announces the whole length, sends 100 bytes, then nothing
  HeadOnly,         // the head of `status` announcing the whole length, then closes
  HeadThenSilence,  // the head of `status` announcing the whole length, then nothing
  StallBeforeHead,  // accepts the request and never answers
  Slow,             // as Whole, in pieces of 500 bytes 10 ms apart
  SlowIgnoreRange,  // as IgnoreRange, in pieces of 500 bytes 10 ms apart
  Redirect,         // 302 to `location`, by default "/moved/{name}", which is served as Whole
};

struct ServedFile {
  std::string body;
  Serve serve = Serve::Whole;
  int status = 200;
  std::function<void()> before_answer;  // runs when the request has arrived
  std::string location;                 // where Redirect sends the client, when not "/moved/{name}"
};

inline std::string make_body(size_t length, unsigned seed) {
  std::string body(length, '\0');
  unsigned value = seed * 2654435761u + 1;
  for (auto& byte : body) {
    value = value * 1103515245u + 12345u;
    byte = static_cast<char>(value >> 16);
  }
  return body;
}

class ModelServer {
 public:
  ModelServer() : server_([this](const HttpRequest& request, HttpConnection& connection) {
                    answer(request, connection);
                  }) {}

  void serve(const std::string& name, ServedFile file) {
    std::lock_guard lock(mutex_);
    files_[name] = std::move(file);
  }

  std::string base_url() const { return server_.base_url() + "/models"; }
  std::string root_url() const { return server_.base_url(); }
  LoopbackHttpServer& http() { return server_; }

 private:
  void answer(const HttpRequest& request, HttpConnection& connection) {
    std::string name;
    bool moved = false;
    if (request.target.starts_with("/models/")) {
      name = request.target.substr(8);
    } else if (request.target.starts_with("/moved/")) {
      name = request.target.substr(7);
      moved = true;
    }
    ServedFile file;
    {
      std::lock_guard lock(mutex_);
      auto found = files_.find(name);
      if (found == files_.end()) {
        connection.respond(404, "Not Found", "no such file");
        return;
      }
      file = found->second;
    }
    if (file.before_answer) file.before_answer();
    if (moved) file.serve = Serve::Whole;

    const std::string& body = file.body;
    const size_t half = body.size() / 2;
    switch (file.serve) {
      case Serve::Whole:
      case Serve::Slow:
        return answer_range(request, connection, body, file.serve == Serve::Slow, true);
      case Serve::SlowIgnoreRange:
        return answer_range(request, connection, body, true, false);
      case Serve::IgnoreRange:
        connection.respond(200, "OK", body);
        return;
      case Serve::Status:
        connection.respond(file.status, "Nope", "an error page");
        return;
      case Serve::CutShort:
        connection.send(HttpConnection::head(200, "OK", body.size()));
        connection.send(std::string_view(body).substr(0, half));
        return;
      case Serve::DropChunked: {
        connection.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", half);
        connection.send(size);
        connection.send(std::string_view(body).substr(0, half));
        connection.send("\r\n");
        connection.wait(std::chrono::milliseconds(50));
        return;
      }
      case Serve::StallAfterHead:
        connection.send(HttpConnection::head(200, "OK", body.size()));
        connection.send(std::string_view(body).substr(0, 100));
        connection.stall();
        return;
      case Serve::HeadOnly:
      case Serve::HeadThenSilence:
        connection.send(HttpConnection::head(file.status, "Nope", body.size()));
        if (file.serve == Serve::HeadThenSilence) connection.stall();
        return;
      case Serve::StallBeforeHead:
        connection.stall();
        return;
      case Serve::Redirect: {
        const std::string location = file.location.empty() ? "/moved/" + name : file.location;
        connection.respond(302, "Found", "", {"Location: " + location});
        return;
      }
    }
  }

  static void answer_range(const HttpRequest& request, HttpConnection& connection, const std::string& body,
                           bool slowly, bool honour_range) {
    size_t offset = 0;
    const std::string range = request.header("range");
    if (honour_range && range.starts_with("bytes=")) offset = std::stoul(range.substr(6));
    if (offset > 0 && offset >= body.size()) {
      connection.respond(416, "Range Not Satisfiable", "", {"Content-Range: bytes */" + std::to_string(body.size())});
      return;
    }
    const std::string_view rest = std::string_view(body).substr(offset);
    std::vector<std::string> headers;
    if (offset > 0)
      headers.push_back("Content-Range: bytes " + std::to_string(offset) + "-" + std::to_string(body.size() - 1) +
                        "/" + std::to_string(body.size()));
    const int status = offset > 0 ? 206 : 200;
    const char* reason = offset > 0 ? "Partial Content" : "OK";
    if (!slowly) {
      connection.respond(status, reason, rest, headers);
      return;
    }
    if (!connection.send(HttpConnection::head(status, reason, rest.size(), headers))) return;
    for (size_t at = 0; at < rest.size(); at += 500) {
      if (!connection.send(rest.substr(at, 500))) return;
      if (!connection.wait(std::chrono::milliseconds(10))) return;
    }
  }

  std::mutex mutex_;
  std::map<std::string, ServedFile> files_;
  LoopbackHttpServer server_;  // last: it stops before the files go
};

}  // namespace testing_support
