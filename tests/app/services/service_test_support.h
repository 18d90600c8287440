// Small helpers shared by the service tests: whole-file reads and writes, and a telemetry receiver that
// counts what the code under test recorded.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "telemetry.h"
#include "temp_dir.h"

namespace testing_support {

inline std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The names of the entries of a folder.
inline std::set<std::string> folder_entries(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Neither "APPDATA" nor a config folder: Claude Desktop's configuration has no path.
struct NoConfigFolder {
  ScopedEnv appdata{"APPDATA", nullptr};
  ScopedEnv xdg{"XDG_CONFIG_HOME", nullptr};
  ScopedEnv home{"HOME", nullptr};
};

class TelemetryProbe {
 public:
  TelemetryProbe() {
    auto [sender, receiver] = make_channel<TelemetryMessage>();
    handle_ = Telemetry(sender);
    receiver_ = std::move(receiver);
  }

  const Telemetry& handle() const { return handle_; }

  // How many events of that name were recorded since the last call.
  size_t take_count(const std::string& name) {
    size_t count = 0;
    ReceiveStatus status;
    while (auto message = receiver_.recv_for(std::chrono::milliseconds(0), status))
      if (auto* track = std::get_if<TelemetryMessage::Track>(&message->value)) count += track->event.e == name;
    return count;
  }

 private:
  Telemetry handle_;
  Receiver<TelemetryMessage> receiver_;
};

}  // namespace testing_support
