// An HTTP server on 127.0.0.1 (random port) for the upload tests: it answers every request with a status
// the test chooses (and a small body, but for 204) and records what it received.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace telemetry_testing {

struct RecordedRequest {
  std::string method;
  std::string target;                          // path and query as sent
  std::map<std::string, std::string> headers;  // names in lower case, the server's own entries left out
  std::string body;

  nlohmann::json json() const { return nlohmann::json::parse(body); }
  // The "e" of every event in the body, in order.
  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    const nlohmann::json body = json();
    for (const auto& event : body.at("events")) names.push_back(event.at("e").get<std::string>());
    return names;
  }
};

class LoopbackServer {
 public:
  LoopbackServer() {
    const auto answer = [this](const httplib::Request& request, httplib::Response& response) {
      record(request);
      int status;
      std::chrono::milliseconds delay;
      {
        std::lock_guard lock(mutex_);
        status = status_;
        delay = delay_;
      }
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      response.status = status;
      if (status != 204) response.set_content("{\"ok\":true}", "application/json");  // a body that is not read
    };
    server_.Post(".*", answer);
    server_.Get(".*", answer);
    server_.Put(".*", answer);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LoopbackServer() {
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_.stop();
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void answer_with(int status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  void delay_answers(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Waits until `count` requests have arrived; false when `timeout` ran out first.
  bool wait_for_requests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  }

 private:
  void record(const httplib::Request& request) {
    RecordedRequest recorded{request.method, request.target, {}, request.body};
    for (const auto& [name, value] : request.headers) {
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" || lower == "local_port") continue;
      recorded.headers[lower] = value;
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(recorded));
    }
    arrived_.notify_all();
  }

  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  int status_ = 200;
  std::chrono::milliseconds delay_{0};
  std::vector<RecordedRequest> requests_;
};

}  // namespace telemetry_testing
