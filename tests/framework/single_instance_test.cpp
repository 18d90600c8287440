// The single-instance guard between real processes and sockets: handover, restart, and peers of
// another user.
#include "single_instance.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "descriptor_limit.h"
#include "process.h"
#include "random_hex.h"
#include "temp_dir.h"

namespace {

using framework::acquire_instance_guard;
using framework::GuardOutcome;
using framework::Handover;
using framework::HandedOver;
using framework::InstanceGuard;
using std::chrono::milliseconds;

// User and group id the foreign peer switches to; it must differ from the id the test itself runs
// under, which is root's 0.
constexpr uid_t kNobody = 65534;

// The random part keeps tests that run at the same time, or leftovers of an earlier run, from
// meeting on one socket name.
std::string fresh_name() { return "rezaz-test." + random_hex(8).value(); }

// Takes a name that must be free. The handover is empty because nobody should receive it; if
// another holder did take it, the std::get below throws and the test fails.
InstanceGuard take(const std::string& name) {
  auto outcome = acquire_instance_guard(name, {});
  EXPECT_TRUE(outcome.ok());
  EXPECT_TRUE(std::holds_alternative<InstanceGuard>(outcome.value()));
  return std::move(std::get<InstanceGuard>(outcome.value()));
}

// Collects the handovers a serving guard receives.
struct Received {
  // Guards the list, which the guard's thread fills while the test reads it; tests lock it too
  // before they look at an entry.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Handover> handovers;

  std::function<void(Handover)> sink() {
    // The returned function keeps a pointer to this object, so the object must outlive the guard
    // that calls it.
    return [this](Handover handover) {
      {
        // The inner block ends the lock before the notification, so the woken test does not run
        // straight into a mutex that is still held.
        std::lock_guard lock(mutex);
        handovers.push_back(std::move(handover));
      }
      changed.notify_all();
    };
  }
  // True once at least `count` handovers are in, false when the time runs out first. A timeout of
  // 0 only looks at what has already arrived.
  bool wait_for(size_t count, milliseconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return handovers.size() >= count; });
  }
};

TEST(SingleInstance, NamesDependOnIdentifierUserAndFolders) {
  auto name = framework::instance_socket_name("com.rovoroduv.rezaz", 1000, "/home/a/.config\n/home/a/.local/share");
  EXPECT_EQ(name, framework::instance_socket_name("com.rovoroduv.rezaz", 1000, "/home/a/.config\n/home/a/.local/share"));
  // rfind with start position 0 can match only at the beginning, so this checks the readable
  // prefix. What follows it may change with the folders.
  EXPECT_EQ(name.rfind("com.rovoroduv.rezaz.instance.1000.", 0), 0u) << name;
  EXPECT_NE(name, framework::instance_socket_name("com.rovoroduv.rezaz", 1001, "/home/a/.config\n/home/a/.local/share"));
  EXPECT_NE(name, framework::instance_socket_name("com.rovoroduv.rezaz", 1000, "/tmp/b/.config\n/home/a/.local/share"));
  EXPECT_NE(name, framework::instance_socket_name("com.other.app", 1000, "/home/a/.config\n/home/a/.local/share"));
}

// The guard name of a process whose known folders are spelt `config` and `data`.
std::string guard_name_for(const std::string& config, const std::string& data) {
  // Both variables must be set before the scope is worked out below. Identifier and user id stay
  // fixed, so two names can differ only because of the folders.
  testing_support::ScopedEnv config_home("XDG_CONFIG_HOME", config.c_str());
  testing_support::ScopedEnv data_home("XDG_DATA_HOME", data.c_str());
  return framework::instance_socket_name("com.rovoroduv.rezaz", 1000, framework::instance_scope("com.rovoroduv.rezaz"));
}

TEST(SingleInstance, EverySpellingOfTheSameFoldersGivesTheSameName) {
  testing_support::TempDir dir;
  const std::string root = dir.path().string();
  std::filesystem::create_directories(dir.path() / "x" / "config" / "com.rovoroduv.rezaz");
  std::filesystem::create_directories(dir.path() / "x" / "data" / "com.rovoroduv.rezaz");
  std::filesystem::create_directories(dir.path() / "elsewhere");
  // The links must exist before a name is computed, because they are resolved against what is on
  // disk.
  std::filesystem::create_directory_symlink(dir.path() / "x" / "data", dir.path() / "data-link");
  std::filesystem::create_directory_symlink(dir.path() / "x", dir.path() / "x-link");
  // The application folder itself a link: its target is what the instance works in.
  std::filesystem::create_directories(dir.path() / "y" / "data");
  std::filesystem::create_directory_symlink(dir.path() / "x" / "data" / "com.rovoroduv.rezaz",
                                            dir.path() / "y" / "data" / "com.rovoroduv.rezaz");

  const std::string config = root + "/x/config";
  const std::string data = root + "/x/data";
  const std::string name = guard_name_for(config, data);
  struct Spelling {
    const char* what;
    std::string config;
    std::string data;
  };
  // Each row must fold to x/config and x/data. For example x/missing/deeper/../../data steps back
  // twice from a folder that does not exist and still ends at x/data.
  const Spelling same[] = {
      {"trailing separator", config + "/", data + "/"},
      {"doubled separators", root + "//x//config", root + "//x///data//"},
      {"dot components", root + "/./x/./config/.", root + "/x/./data"},
      {"dot-dot through an existing folder", root + "/x/data/../config", root + "/x/config/../data"},
      {"dot-dot through a missing folder", root + "/x/missing/../config", root + "/x/missing/deeper/../../data"},
      {"a link to the data folder", config, root + "/data-link"},
      {"a link to a parent", root + "/x-link/config", root + "/x-link/data/"},
      {"a link as the application folder", config, root + "/y/data"},
  };
  for (const auto& spelling : same)
    EXPECT_EQ(guard_name_for(spelling.config, spelling.data), name) << spelling.what;

  // Folders that do not exist yet fold the same way.
  const std::string fresh = guard_name_for(root + "/new/config", root + "/new/data");
  EXPECT_EQ(guard_name_for(root + "/new/config/", root + "/new//data/."), fresh);

  // The counterpart: a name that ignored one of the two folders would pass the table above, but
  // fail on one of the first two rows here, where just one folder changes.
  const Spelling different[] = {
      {"another data folder", config, root + "/elsewhere"},
      {"another settings folder", root + "/elsewhere", data},
      {"a data folder below the first", config, data + "/com.rovoroduv.rezaz"},
      {"folders that do not exist yet", root + "/new/config", root + "/new/data"},
  };
  for (const auto& spelling : different)
    EXPECT_NE(guard_name_for(spelling.config, spelling.data), name) << spelling.what;
}

TEST(SingleInstance, ASecondStartHandsItsArgumentsAndFolderToTheFirst) {
  const std::string name = fresh_name();
  Received received;  // declared first: the guard's thread may notify it until the guard is gone
  InstanceGuard guard = take(name);
  // Without serving, the second start would connect but get no reply, as
  // AHolderThatNeverAnswersIsAnErrorNotAHang shows.
  ASSERT_TRUE(guard.serve(received.sink()).ok());

  // The third argument is two bytes that cannot occur in UTF-8. Each becomes one U+FFFD, written
  // as the three bytes EF BF BD, so six bytes arrive.
  Handover handover{{"/music/a song.mp3", "--flag", "\xff\xfe"}, "/home/me/Music"};
  auto second = acquire_instance_guard(name, handover);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(second.value()));
  ASSERT_TRUE(received.wait_for(1, milliseconds(5000)));
  std::lock_guard lock(received.mutex);
  EXPECT_EQ(received.handovers[0].args[0], "/music/a song.mp3");
  EXPECT_EQ(received.handovers[0].args[1], "--flag");
  EXPECT_EQ(received.handovers[0].args[2], "\xEF\xBF\xBD\xEF\xBF\xBD");  // bytes that are no UTF-8 are replaced
  EXPECT_EQ(received.handovers[0].cwd, "/home/me/Music");
}

TEST(SingleInstance, TheGuardIsFreeAgainWhenItsHolderGoes) {
  // The guard gives the name up in its destructor, at the end of this block; otherwise the next
  // take would fail.
  const std::string name = fresh_name();
  { InstanceGuard guard = take(name); }
  InstanceGuard again = take(name);
}

TEST(SingleInstance, ARestartWaitsForTheEndingInstanceInsteadOfHandingOver) {
  const std::string name = fresh_name();
  Received received;
  // Held by pointer so that the other thread can end the guard's life at a chosen moment.
  auto holder = std::make_unique<InstanceGuard>(take(name));
  ASSERT_TRUE(holder->serve(received.sink()).ok());
  std::thread ending([&] {
    std::this_thread::sleep_for(milliseconds(300));
    holder.reset();
  });
  // The third argument is how long to wait for the holder to go. The holder leaves after about 300
  // ms, well inside the 10 seconds, so the call ends with the guard itself.
  auto restarted = acquire_instance_guard(name, {{"--x"}, "/"}, milliseconds(10000));
  // Joined before the first ASSERT: a failing one returns from the test, and destroying a thread
  // that is still joinable ends the whole process.
  ending.join();
  ASSERT_TRUE(restarted.ok()) << restarted.error();
  EXPECT_TRUE(std::holds_alternative<InstanceGuard>(restarted.value()));
  EXPECT_FALSE(received.wait_for(1, milliseconds(0))) << "the restart was taken for a second start";
}

TEST(SingleInstance, AHolderThatNeverAnswersIsAnErrorNotAHang) {
  const std::string name = fresh_name();
  InstanceGuard silent = take(name);  // bound and listening, but nobody accepts
  // The kernel completes the connection from the listen queue without an accept, so the second
  // start gets as far as waiting for a reply and has to give up by itself.
  auto second = acquire_instance_guard(name, {{}, "/"});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "the running instance did not answer");
}

// CPU time this process has used so far.
milliseconds cpu_time() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // User and system time are added in microseconds and cut to whole milliseconds: 1 s and 250000
  // us give 1250 ms. RUSAGE_SELF covers every thread of this process, so the guard's thread
  // counts, but not the forked child.
  auto micros = [](const timeval& time) { return time.tv_sec * 1000000LL + time.tv_usec; };
  return milliseconds((micros(usage.ru_utime) + micros(usage.ru_stime)) / 1000);
}

TEST(SingleInstance, AGuardOutOfDescriptorsWaitsWithoutSpinningAndThenTakesTheHandover) {
  const std::string name = fresh_name();
  Received received;
  InstanceGuard guard = take(name);
  ASSERT_TRUE(guard.serve(received.sink()).ok());
  const std::string message = R"({"args":["/late.mp3"],"cwd":"/"})";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying from the second byte leaves the first one zero, which on Linux puts the name in the
  // abstract namespace: there is no file to remove, and the name goes with its last socket.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  // In an abstract address every counted byte belongs to the name, so the length must stop right
  // after it. With the path at offset 2, a name of 10 bytes gives 13; passing the size of the
  // whole struct would mean a different socket.
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

  testing_support::ScopedDescriptorLimit limit(0);  // the guard cannot accept anything now
  ASSERT_TRUE(limit.applied());
  pid_t second = ::fork();
  if (second == 0) {
    ::alarm(10);  // it holds a copy of the guard's socket: without the parent nobody would answer
    // The child inherited the lowered limit and could not open its own socket. Limits belong to a
    // process, so lifting it here leaves the parent short of descriptors.
    testing_support::ScopedDescriptorLimit::lift();
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) ::_exit(2);
    // From here each failure has its own exit status, which the parent prints: 2 for connecting, 3
    // for sending, 4 for the reply.
    if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size())) ::_exit(3);
    ::shutdown(fd, SHUT_WR);
    char reply[8];
    ::_exit(::read(fd, reply, sizeof reply) == 3 ? 0 : 4);  // "ok\n"
  }
  auto before = cpu_time();
  // The connection waits in the listen queue during this time. A loop retrying accept without a
  // pause would burn close to 600 ms of CPU, twice the allowed 300.
  std::this_thread::sleep_for(milliseconds(600));
  auto used = cpu_time() - before;
  // Only now can the guard accept, so this must come before waiting for the handover.
  limit.restore();
  EXPECT_LT(used.count(), 300) << "ms of CPU while waiting for a descriptor";
  ASSERT_TRUE(received.wait_for(1, milliseconds(5000)));
  int status = 0;
  ::waitpid(second, &status, 0);
  // A child ended by its alarm did not exit normally, so WIFEXITED is false and that case fails
  // here too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::lock_guard lock(received.mutex);
  EXPECT_EQ(received.handovers[0].args, std::vector<std::string>{"/late.mp3"});
}

// A child process under another user id that binds `name` (or connects to it) and waits.
pid_t start_foreign_peer(const std::string& name, bool bind_it, int ready_fd) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The group goes first: once the user id is no longer root's, the process may not change its
  // group.
  if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (bind_it) {
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0) ::_exit(3);
    char ok = 1;
    // Written only after bind and listen, so the parent's read returns once the name is really
    // taken.
    if (::write(ready_fd, &ok, 1) != 1) ::_exit(4);
    // Takes one connection and reads until the other side closes, without ever replying.
    int connection = ::accept(fd, nullptr, nullptr);
    char buffer[256];
    while (connection >= 0 && ::read(connection, buffer, sizeof buffer) > 0) {
    }
    ::_exit(0);
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) ::_exit(3);
  // The guard may already have dropped the connection: a failed send is no failure here.
  const char message[] = R"({"args":["/x"],"cwd":"/"})";
  // The size less one leaves out the terminating zero. MSG_NOSIGNAL turns a closed connection into
  // an error return instead of a fatal SIGPIPE.
  [[maybe_unused]] ssize_t sent = ::send(fd, message, sizeof message - 1, MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  char reply[8];
  // An orderly close gives 0 and a reset gives -1; both count as no answer.
  ssize_t got = ::read(fd, reply, sizeof reply);
  ::_exit(got > 0 ? 5 : 0);  // 5: the guard answered a stranger
}

TEST(SingleInstance, PeersOfAnotherUserAreRefusedBothWays) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  {
    // Another user's process holds the name: no handover goes to it.
    const std::string name = fresh_name();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = start_foreign_peer(name, true, ready[1]);
    char byte = 0;
    // Blocks until the peer holds the name; starting earlier could win the guard for this process.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    auto outcome = acquire_instance_guard(name, {{"/secret/path.mp3"}, "/home/me"});
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "the single-instance guard is held by another user");
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  {
    // Another user's process connects to our guard: it gets no answer and hands nothing over.
    const std::string name = fresh_name();
    Received received;
    InstanceGuard guard = take(name);
    ASSERT_TRUE(guard.serve(received.sink()).ok());
    pid_t client = start_foreign_peer(name, false, -1);
    int status = 0;
    ::waitpid(client, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    // Status 0 also proves that the peer got as far as connecting, since failing to switch user or
    // to connect ends with 2 or 3.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The short wait gives a handover that was wrongly accepted time to show up.
    EXPECT_FALSE(received.wait_for(1, milliseconds(200)));
  }
}

TEST(RestartMark, IsSeenOnceAndNotPassedOn) {
  ::setenv("REZAZ_RESTARTED", "1", 1);
  // Taking the mark also removes it from the environment, so programs started later do not inherit
  // it.
  EXPECT_TRUE(framework::take_restart_mark());
  EXPECT_EQ(std::getenv("REZAZ_RESTARTED"), nullptr);
  EXPECT_FALSE(framework::take_restart_mark());
}

}  // namespace
