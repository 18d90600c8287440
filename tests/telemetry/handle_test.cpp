/*
 * Checks the telemetry handle from both ends. Most tests put a bare channel behind it, or nothing
 * at all, so that no worker or network takes part and the messages can be read back directly. The
 * last test starts the real worker against a loopback server and follows it until its thread has
 * gone. There the order matters: the server address goes into the environment before the start,
 * and the thread must be seen running before shutdown is sent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "event_matchers.h"
#include "loopback_server.h"
#include "telemetry.h"
#include "temp_dir.h"
#include "wait_until.h"
#include "worker.h"

namespace {

using namespace std::chrono_literals;
using telemetry_testing::LoopbackServer;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// Takes out what is already queued: with a timeout of zero, the first receive that yields no
// message ends the loop. Messages other than Track are removed and dropped.
std::vector<Event> received_events(Receiver<TelemetryMessage>& receiver) {
  std::vector<Event> events;
  ReceiveStatus status;
  while (auto message = receiver.recv_for(0ms, status)) {
    if (auto* track = std::get_if<TelemetryMessage::Track>(&message->value)) events.push_back(track->event);
  }
  return events;
}

// Reads the names of this process's own threads from /proc, so it needs Linux. The line feed that
// ends comm is stripped by getline before the comparison.
bool telemetry_thread_running() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "telemetry") return true;
  }
  return false;
}

TEST(TelemetryHandle, OperationsPutOneMessageEachIntoTheChannel) {
  auto [sender, receiver] = make_channel<TelemetryMessage>();
  const Telemetry telemetry(sender);
  record_event(telemetry, "app_open");
  record_value(telemetry, "separate_run", 1500);
  record_value(telemetry, "odd", std::nan(""));
  set_enabled(telemetry, false);
  shutdown_telemetry(telemetry);

  ReceiveStatus status;
  std::vector<TelemetryMessage> messages;
  while (auto message = receiver.recv_for(0ms, status)) messages.push_back(std::move(*message));
  // Must stop the test on a wrong count, since the lines below index up to messages[4].
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(std::get<TelemetryMessage::Track>(messages[0].value).event, named("app_open"));
  EXPECT_EQ(std::get<TelemetryMessage::Track>(messages[1].value).event, valued("separate_run", 1500));
  // NaN passes through the channel as a value; it is not turned into an absent one on the way.
  EXPECT_TRUE(std::isnan(*std::get<TelemetryMessage::Track>(messages[2].value).event.d));
  EXPECT_FALSE(std::get<TelemetryMessage::SetEnabled>(messages[3].value).enabled);
  EXPECT_TRUE(std::holds_alternative<TelemetryMessage::Shutdown>(messages[4].value));
}

TEST(TelemetryHandle, SendsFromManyThreadsKeepTheirOrder) {
  auto [sender, receiver] = make_channel<TelemetryMessage>();
  const Telemetry telemetry(sender);
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) record_value(telemetry, "t" + std::to_string(t), i);
    });
  for (auto& thread : threads) thread.join();

  std::vector<int> next(kThreads, 0);
  // Threads may interleave freely, so only the order within each thread is checked. next[t] is the
  // value due from thread t: after t3 has delivered 0 and 1, its next event must hold 2. The final
  // comparison with 500 for each thread shows that none was lost.
  for (const Event& event : received_events(receiver)) {
    const int t = std::stoi(event.e.substr(1));
    EXPECT_EQ(*event.d, next[t]++) << event.e;
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
}

// Covers a handle that never had a channel and one whose receiver has been destroyed. There is no
// result to compare; the test passes when the calls simply return.
TEST(TelemetryHandle, SendsWithoutReceiverAreDroppedSilently) {
  const Telemetry never_started;
  record_event(never_started, "app_open");
  shutdown_telemetry(never_started);

  auto [sender, receiver] = make_channel<TelemetryMessage>();
  const Telemetry telemetry(sender);
  { auto gone = std::move(receiver); }
  record_event(telemetry, "app_open");
  record_value(telemetry, "separate_run", 1);
  set_enabled(telemetry, true);
  shutdown_telemetry(telemetry);
}

TEST(StartTelemetry, RunsTheWorkerOnADetachedThreadNamedTelemetry) {
  LoopbackServer server;
  ScopedEnv base(kApiBaseVariable, server.base().c_str());
  TempDir dir;
  const Telemetry telemetry = start_telemetry(dir.path(), "rezaz", "0.5.0", true, TelemetryTiming{50ms, 60s});
  record_event(telemetry, "app_open");
  // Without this check, the later wait for the thread to disappear would also pass if no thread
  // had ever carried the name.
  EXPECT_TRUE(wait_until(telemetry_thread_running));
  shutdown_telemetry(telemetry);

  ASSERT_TRUE(server.wait_for_requests(1));
  // The test never records app_close itself; it has to arrive after app_open in the same request
  // once shutdown is sent.
  EXPECT_EQ(server.requests()[0].event_names(), (std::vector<std::string>{"app_open", "app_close"}));
  const auto body = server.requests()[0].json();
  EXPECT_EQ(body["app"], "rezaz");
  EXPECT_EQ(body["version"], "0.5.0");
  ASSERT_TRUE(wait_until([] { return !telemetry_thread_running(); }));

  // The handle outlives the worker; its sends do nothing.
  record_event(telemetry, "model_download");
  shutdown_telemetry(telemetry);
  // Spends the full 200 ms when all is well, because only the timeout can show that no second
  // request came.
  EXPECT_FALSE(server.wait_for_requests(2, 200ms));
  EXPECT_FALSE(std::filesystem::exists(dir / "telemetry-queue.jsonl"));
  EXPECT_TRUE(std::filesystem::exists(dir / "telemetry-id"));
}

}  // namespace
