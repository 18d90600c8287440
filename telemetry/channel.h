// An unbounded first-in-first-out channel with many senders and one receiver.
//
// `make_channel<T>()` gives a copyable `Sender<T>` and a move-only `Receiver<T>`. A send never blocks;
// it fails (returns false, dropping the message) once the receiver is gone. The receiver sees the
// channel closed when every sender is gone and no message is waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace channel_detail {

template <class T>
struct Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  size_t senders = 0;
  bool receiver_alive = true;
};

// Counts live senders; the last one to go wakes a waiting receiver.
template <class T>
struct SenderToken {
  explicit SenderToken(std::shared_ptr<Shared<T>> shared) : shared(std::move(shared)) {
    std::lock_guard lock(this->shared->mutex);
    ++this->shared->senders;
  }
  ~SenderToken() {
    {
      std::lock_guard lock(shared->mutex);
      --shared->senders;
    }
    shared->ready.notify_all();
  }
  SenderToken(const SenderToken&) = delete;
  SenderToken& operator=(const SenderToken&) = delete;

  std::shared_ptr<Shared<T>> shared;
};

}  // namespace channel_detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();

template <class T>
class Sender {
 public:
  Sender() = default;

  // Queues the message; false when there is no receiver (the message is dropped).
  bool send(T message) const {
    if (!token_) return false;
    auto& shared = *token_->shared;
    {
      std::lock_guard lock(shared.mutex);
      if (!shared.receiver_alive) return false;
      shared.queue.push_back(std::move(message));
    }
    shared.ready.notify_one();
    return true;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<channel_detail::SenderToken<T>> token) : token_(std::move(token)) {}

  // All copies of one sender share one token, so the count is of sender families; the channel closes
  // when the last copy is gone.
  std::shared_ptr<channel_detail::SenderToken<T>> token_;
};

enum class ReceiveStatus { Message, Timeout, Closed };

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    release();
    shared_ = std::move(other.shared_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  // Blocks until a message arrives; nothing when the channel is closed.
  std::optional<T> recv() {
    std::unique_lock lock(shared_->mutex);
    shared_->ready.wait(lock, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    return pop(lock);
  }

  // Waits at most `timeout`. Sets `status` to Message (and returns it), Timeout or Closed.
  std::optional<T> recv_for(std::chrono::steady_clock::duration timeout, ReceiveStatus& status) {
    std::unique_lock lock(shared_->mutex);
    const bool woken = shared_->ready.wait_for(
        lock, timeout, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    if (!woken) {
      status = ReceiveStatus::Timeout;
      return std::nullopt;
    }
    auto message = pop(lock);
    status = message ? ReceiveStatus::Message : ReceiveStatus::Closed;
    return message;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}

  std::optional<T> pop(std::unique_lock<std::mutex>&) {
    if (shared_->queue.empty()) return std::nullopt;
    T message = std::move(shared_->queue.front());
    shared_->queue.pop_front();
    return message;
  }

  // Messages still queued are dropped with the receiver; later sends fail.
  void release() {
    if (!shared_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_alive = false;
      dropped.swap(shared_->queue);
    }
    shared_.reset();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  auto token = std::make_shared<channel_detail::SenderToken<T>>(shared);
  return {Sender<T>(std::move(token)), Receiver<T>(std::move(shared))};
}
