/*
 * Lets one process hold a socket name while later ones pass their arguments to it.
 * acquire_instance_guard either binds the name or connects to its holder, sends a JSON handover
 * and waits for the acknowledgement. In the holder, the thread started by InstanceGuard::serve
 * takes connections one at a time and passes valid handovers to the callback, until a byte in the
 * stop pipe ends it. Both processes must build the name from the same identifier, user id and
 * scope, or they do not find each other. A guard that holds the name without serving leaves later
 * starts waiting until their timeout.
 */
#include "single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <nlohmann/json.hpp>

#include "json_form.h"
#include "known_folders.h"
#include "os_error.h"
#include "outside_json.h"

namespace framework {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kRetryPause{20};
constexpr milliseconds kListenerGrace{2000};  // a holder may be between bind and listen
constexpr milliseconds kAckTimeout{5000};
constexpr milliseconds kReadTimeout{2000};
constexpr milliseconds kAcceptRetry{100};  // after an accept failed for want of descriptors
constexpr size_t kMaxMessage = 1 << 20;
constexpr std::string_view kAck = "ok\n";

struct SocketAddress {
  sockaddr_un address{};
  socklen_t length = 0;
};

// sun_path[0] stays NUL, which puts the name in the abstract namespace: there is no file to
// remove, and the kernel frees the name once the socket is closed. At most 107 bytes of `name`
// fit.
SocketAddress abstract_address(const std::string& name) {
  SocketAddress result;
  result.address.sun_family = AF_UNIX;
  size_t size = std::min(name.size(), sizeof(result.address.sun_path) - 1);
  std::memcpy(result.address.sun_path + 1, name.data(), size);
  // The length ends right after the name, because in the abstract namespace trailing zeros would
  // count as part of it. A name of 20 bytes gives 2 + 1 + 20 = 23.
  result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
  return result;
}

Result<UniqueFd, int> new_socket() {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.is_open()) return fail(errno);
  return fd;
}

Result<UniqueFd, int> bind_listener(const std::string& name) {
  auto fd = new_socket();
  if (!fd.ok()) return fd;
  auto address = abstract_address(name);
  if (::bind(fd->get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) return fail(errno);
  if (::listen(fd->get(), 16) != 0) return fail(errno);
  return fd;
}

Result<UniqueFd, int> connect_to(const std::string& name) {
  auto fd = new_socket();
  if (!fd.ok()) return fd;
  auto address = abstract_address(name);
  if (::connect(fd->get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0)
    return fail(errno);
  return fd;
}

// The user id comes from the kernel, not from anything the peer sends. A failed lookup counts as
// another user.
bool peer_is_same_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::getuid();
}

// Waits until `fd` is readable or the deadline passes.
bool wait_readable(int fd, Clock::time_point deadline) {
  for (;;) {
    // Worked out anew on each round, so that interrupting signals do not lengthen the wait. Less
    // than a whole millisecond left counts as passed.
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(left));
    // A hang-up or socket error also counts as ready; the read that follows then reports it.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Reads until the peer closes its side, the limit or the deadline; nothing on a failure.
std::optional<std::string> read_all(int fd, Clock::time_point deadline, size_t limit) {
  std::string data;
  char buffer[4096];
  for (;;) {
    // One deadline covers the whole message, so a peer that sends in small pieces gains no time.
    if (!wait_readable(fd, deadline)) return std::nullopt;
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return data;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    data.append(buffer, static_cast<size_t>(got));
    // Exactly `limit` bytes are still accepted, one more is not.
    if (data.size() > limit) return std::nullopt;
  }
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, a peer that has closed would raise SIGPIPE, which by default ends the
    // process; this way the call fails with EPIPE.
    ssize_t put = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

std::string handover_text(const Handover& handover) {
  return compact_json(nlohmann::json{{"args", handover.args}, {"cwd", handover.cwd}});
}

// All or nothing: args ["a", 1] gives no handover, not one with just "a". Other members of the
// object are ignored.
std::optional<Handover> parse_handover(const std::string& text) {
  auto parsed = parse_outside_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& message = parsed.value();
  auto args = message.find("args");
  auto cwd = message.find("cwd");
  if (args == message.end() || !args->is_array() || cwd == message.end() || !cwd->is_string()) return std::nullopt;
  Handover handover;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    handover.args.push_back(arg.get<std::string>());
  }
  handover.cwd = cwd->get<std::string>();
  return handover;
}

Result<void, std::string> hand_over(int fd, const Handover& handover) {
  if (!peer_is_same_user(fd)) return fail(std::string("the single-instance guard is held by another user"));
  // The message has no length field: closing the writing side is what tells the receiver's
  // read_all that it is complete. The reading side stays open for the reply.
  if (!write_all(fd, handover_text(handover)) || ::shutdown(fd, SHUT_WR) != 0)
    return fail("could not reach the running instance: " + os_error_text(errno));
  // The reply counts only once the other side closes, which it does after its callback has
  // returned; that callback has to finish within kAckTimeout.
  auto reply = read_all(fd, Clock::now() + kAckTimeout, kAck.size());
  if (!reply || *reply != kAck) return fail(std::string("the running instance did not answer"));
  return {};
}

// A peer of another user, a late or oversized message and an invalid one all end the same way: the
// connection closes without an acknowledgement, and the sender reports that it got no answer.
void serve_one(int connection, const std::function<void(Handover)>& on_handover) {
  if (!peer_is_same_user(connection)) return;
  auto text = read_all(connection, Clock::now() + kReadTimeout, kMaxMessage);
  if (!text) return;
  auto handover = parse_handover(*text);
  if (!handover) return;
  write_all(connection, kAck);
  on_handover(std::move(*handover));
}

// 64-bit FNV-1a, with the multiplication wrapping at 2^64. Processes of different builds must get
// the same value for the same text, or they would bind different names.
uint64_t fnv1a(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

}  // namespace

std::string instance_socket_name(std::string_view identifier, uid_t uid, std::string_view scope) {
  // 16 hex digits and the closing NUL. Hashing keeps the name short however long the folder paths
  // are, as a socket address has little room.
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(scope)));
  return std::string(identifier) + ".instance." + std::to_string(uid) + "." + hash;
}

std::string instance_scope(std::string_view identifier) {
  auto app_folder = [identifier](const std::optional<std::filesystem::path>& base) {
    return base ? resolved_folder(*base / identifier).string() : std::string();
  };
  // The line break keeps the two folders apart, so that text moved from the end of one to the
  // start of the other gives another scope.
  return app_folder(config_home()) + "\n" + app_folder(data_home());
}

InstanceGuard::InstanceGuard(UniqueFd listener) : listener_(std::move(listener)) {}

// A moved-from thread is not joinable, so the destructor of `other` neither signals nor waits.
InstanceGuard::InstanceGuard(InstanceGuard&& other) noexcept
    : listener_(std::move(other.listener_)),
      stop_read_(std::move(other.stop_read_)),
      stop_write_(std::move(other.stop_write_)),
      acceptor_(std::move(other.acceptor_)) {}

InstanceGuard::~InstanceGuard() {
  // The thread uses the listener and the pipe, so it has to end before the members close them. The
  // join also waits for a handover in progress; the guard must therefore not be destroyed from
  // within its own callback.
  if (acceptor_.joinable()) {
    char stop = 1;
    [[maybe_unused]] auto ignored = ::write(stop_write_.get(), &stop, 1);
    acceptor_.join();
  }
}

Result<void, std::string> InstanceGuard::serve(std::function<void(Handover)> on_handover) {
  if (acceptor_.joinable()) return fail(std::string("the single-instance guard is already serving"));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail("could not serve the single-instance guard: " + os_error_text(errno));
  stop_read_ = UniqueFd(pipe_fds[0]);
  stop_write_ = UniqueFd(pipe_fds[1]);
  // The thread gets descriptor numbers and not `this`, so the guard can be moved while it serves.
  int listener = listener_.get();
  int stop = stop_read_.get();
  try {
    acceptor_ = std::thread([listener, stop, on_handover = std::move(on_handover)] {
      for (;;) {
        pollfd entries[2] = {{listener, POLLIN, 0}, {stop, POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return;
        }
        // Checked before the listener, so a stop wins over connections still queued.
        if (entries[1].revents != 0) return;
        if ((entries[0].revents & POLLIN) == 0) continue;
        UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.is_open()) {
          serve_one(connection.get(), on_handover);
        } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // No descriptor left: the handover stays queued; try again in a while instead of spinning.
          pollfd stopping{stop, POLLIN, 0};
          // Waits on the stop pipe alone: the queued connection would make the listener readable
          // at once, while a stop still cuts the pause short.
          if (::poll(&stopping, 1, static_cast<int>(kAcceptRetry.count())) > 0) return;
        }
      }
    });
  } catch (const std::system_error& error) {
    return fail(std::string("could not serve the single-instance guard: ") + error.what());
  }
  return {};
}

Result<GuardOutcome, std::string> acquire_instance_guard(const std::string& name, const Handover& handover,
                                                         milliseconds wait_for_release) {
  // With no wait, the deadline has passed by the first check, so the name is tried once before
  // turning to its holder.
  auto release_deadline = Clock::now() + wait_for_release;
  for (;;) {
    auto bound = bind_listener(name);
    if (bound.ok()) return GuardOutcome(InstanceGuard(std::move(bound).value()));
    // Only EADDRINUSE shows that somebody holds the name; after other errors the caller can go on
    // unguarded.
    if (bound.error() != EADDRINUSE)
      return GuardOutcome(Unguarded{"could not take the single-instance guard: " + os_error_text(bound.error())});
    if (Clock::now() >= release_deadline) break;
    std::this_thread::sleep_for(kRetryPause);
  }
  // From here each round tries to connect and, if refused, to bind, so it copes both with a holder
  // that is about to listen and with one that has just gone.
  auto listener_deadline = Clock::now() + kListenerGrace;
  for (;;) {
    auto connected = connect_to(name);
    if (connected.ok()) {
      auto handed = hand_over(connected->get(), handover);
      // Not retried: the holder may already have acted on the message.
      if (!handed.ok()) return fail(std::move(handed).error());
      return GuardOutcome(HandedOver{});
    }
    if (connected.error() != ECONNREFUSED)
      return fail("could not reach the running instance: " + os_error_text(connected.error()));
    // Refused: the holder is not listening yet, or has just ended and the name is free again.
    auto bound = bind_listener(name);
    if (bound.ok()) return GuardOutcome(InstanceGuard(std::move(bound).value()));
    if (Clock::now() >= listener_deadline) return fail(std::string("the running instance does not take handovers"));
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace framework
