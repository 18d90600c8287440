// A running application core without a window: temporary config and data folders, a recording handle
// with the AppState registered, the receiving ends of both channels, and, when a test starts it, the
// separation worker on its own thread.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dispatch.h"
#include "recording_handle.h"
#include "state.h"
#include "stems.h"
#include "temp_dir.h"

namespace app_testing {

// What a call of dispatch_command did.
struct CallOutcome {
  bool handled = false;
  bool answered = false;
  bool ok = false;
  std::string body;  // the result's JSON text, or the error text

  nlohmann::ordered_json json() const { return nlohmann::ordered_json::parse(body); }
};

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The recording handle, plus the moment of every emit and a hook that runs on the emitting thread right
// after an event was recorded (a test can cancel a job at an exact point of its life).
class ObservedHandle : public testing_support::RecordingHandle {
 public:
  using Clock = std::chrono::steady_clock;
  using Hook = std::function<void(std::string_view event, const std::string& payload)>;

  void emit(std::string_view event, std::string json_payload) override {
    const auto now = Clock::now();
    Hook hook;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
      times_.push_back({std::string(event), now});
    }
    const std::string payload = json_payload;
    testing_support::RecordingHandle::emit(event, std::move(json_payload));
    if (hook) hook(event, payload);
  }

  void on_emit(Hook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  std::vector<Clock::time_point> times_of(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<Clock::time_point> times;
    for (const auto& [name, time] : times_)
      if (name == event) times.push_back(time);
    return times;
  }

 private:
  mutable std::mutex mutex_;
  Hook hook_;
  std::vector<std::pair<std::string, Clock::time_point>> times_;
};

// Calls the command handler as the framework does and records how the call was answered.
inline CallOutcome call_command(framework::AppHandle& handle, std::string name,
                                nlohmann::json args = nlohmann::json::object()) {
  CallOutcome outcome;
  framework::CommandCall call{std::move(name), std::move(args), [&](bool ok, std::string body) {
                                outcome.answered = true;
                                outcome.ok = ok;
                                outcome.body = std::move(body);
                              }};
  outcome.handled = dispatch_command(handle, call);
  return outcome;
}

// Everything waiting in the channel, without blocking.
template <class T>
std::vector<T> drain(Receiver<T>& receiver) {
  std::vector<T> messages;
  ReceiveStatus status;
  while (auto message = receiver.recv_for(std::chrono::milliseconds(0), status))
    messages.push_back(std::move(*message));
  return messages;
}

template <class Variant, class Message>
std::vector<Variant> only(std::vector<Message> messages) {
  std::vector<Variant> found;
  for (auto& message : messages)
    if (auto* value = std::get_if<Variant>(&message.value)) found.push_back(std::move(*value));
  return found;
}

// Limits the size of files this process may write while it lives: writes beyond it fail with "File too
// large" (root is not exempt, so this works where permissions do not).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limited = old_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t old_signal_;
};

class AppHarness {
 public:
  AppHarness()
      : config_env_("XDG_CONFIG_HOME", (root_.path() / "config").c_str()),
        data_env_("XDG_DATA_HOME", (root_.path() / "data").c_str()) {
    auto [worker_tx, worker_rx] = make_channel<WorkerMessage>();
    auto [telemetry_tx, telemetry_rx] = make_channel<TelemetryMessage>();
    worker_rx_ = std::move(worker_rx);
    telemetry_rx_ = std::move(telemetry_rx);
    state_ = std::make_shared<AppState>();
    state_->worker_tx = worker_tx;
    state_->status = std::make_shared<Guarded<EngineStatus>>();
    state_->cancel_target = std::make_shared<std::atomic<uint64_t>>(0);
    state_->telemetry_tx = Telemetry(telemetry_tx);
    handle_.manage(state_);
  }
  ~AppHarness() { stop_worker(); }
  AppHarness(const AppHarness&) = delete;
  AppHarness& operator=(const AppHarness&) = delete;

  ObservedHandle& handle() { return handle_; }
  AppState& state() { return *state_; }
  std::filesystem::path config_dir() const { return root_.path() / "config" / "com.rovoroduv.rezaz"; }
  std::filesystem::path data_dir() const { return root_.path() / "data" / "com.rovoroduv.rezaz"; }
  std::filesystem::path settings_file() const { return config_dir() / "settings.json"; }
  std::filesystem::path models_dir() const { return data_dir() / "models"; }
  std::filesystem::path output_dir() const { return data_dir() / "output"; }
  const std::filesystem::path& root() const { return root_.path(); }

  CallOutcome call(std::string name, nlohmann::json args = nlohmann::json::object()) {
    return call_command(handle_, std::move(name), std::move(args));
  }

  // Messages the commands sent to the worker channel (only while no worker runs), and to telemetry.
  std::vector<WorkerMessage> take_worker_messages() { return drain(worker_rx_); }
  std::vector<TelemetryMessage> take_telemetry() { return drain(telemetry_rx_); }
  // Only the messages of one variant, such as WorkerMessage::Reload or TelemetryMessage::SetEnabled.
  template <class Variant>
  std::vector<Variant> take_worker_messages_of() {
    return only<Variant>(take_worker_messages());
  }
  template <class Variant>
  std::vector<Variant> take_telemetry_of() {
    return only<Variant>(take_telemetry());
  }
  std::vector<Event> take_tracked_events() {
    std::vector<Event> events;
    for (auto& track : take_telemetry_of<TelemetryMessage::Track>()) events.push_back(track.event);
    return events;
  }

  // Ends the worker's channel: later sends fail as they do once the worker thread has ended.
  void drop_worker_receiver() { worker_rx_ = Receiver<WorkerMessage>(); }

  // Starts the separation worker on the harness's channel.
  void start_worker(std::vector<std::filesystem::path> files, bool gpu, EngineLoader load = load_engine) {
    worker_ = std::thread(
        [this, files = std::move(files), gpu, load = std::move(load), receiver = std::move(worker_rx_)]() mutable {
          run_separation_worker(handle_, std::move(receiver), std::move(files), gpu, state_->status,
                                state_->cancel_target, std::move(load));
        });
  }
  // Closes the worker channel and waits for the worker thread to end.
  void stop_worker() {
    if (!worker_.joinable()) return;
    state_->worker_tx = Sender<WorkerMessage>();
    worker_.join();
  }

  // Places a model file of the catalogue: a copy of `source`, or an empty file.
  std::filesystem::path install_model_file(std::string_view name, const std::filesystem::path& source = {}) {
    auto path = models_dir() / name;
    std::filesystem::create_directories(models_dir());
    if (source.empty())
      write_file(path, "");
    else
      std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
    return path;
  }

 private:
  testing_support::TempDir root_;
  testing_support::ScopedEnv config_env_;
  testing_support::ScopedEnv data_env_;
  ObservedHandle handle_;
  Receiver<WorkerMessage> worker_rx_;
  Receiver<TelemetryMessage> telemetry_rx_;
  std::shared_ptr<AppState> state_;
  std::thread worker_;
};

// Collects what this process writes to standard error while it lives.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    ::dup2(::fileno(file_), 2);
  }
  ~StderrCapture() {
    restore();
    if (file_) std::fclose(file_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string text() {
    restore();
    std::string captured;
    std::rewind(file_);
    char buffer[4096];
    size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, file_)) > 0) captured.append(buffer, read);
    return captured;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }

  std::FILE* file_;
  int saved_ = -1;
};

}  // namespace app_testing
