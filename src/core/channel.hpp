#pragma once
// A channel that carries exactly one message from a background thread to the frame loop.
// The sender stores the value and then publishes it with a release store; the receiver
// polls with an acquire load, so no lock is ever taken.

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace vhm {

template <class T>
class OneShot {
  struct Slot {
    std::optional<T> value;
    std::atomic<bool> ready{false};
  };

public:
  class Sender {
  public:
    explicit Sender(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
    // Sends the one message; a second send is ignored.
    void send(T value) {
      if (!slot_ || slot_->ready.load(std::memory_order_acquire)) return;
      slot_->value.emplace(std::move(value));
      slot_->ready.store(true, std::memory_order_release);
      slot_.reset();
    }

  private:
    std::shared_ptr<Slot> slot_;
  };

  class Receiver {
  public:
    explicit Receiver(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
    // The message once it has arrived, without waiting; nothing before that.
    std::optional<T> try_receive() {
      if (!slot_ || !slot_->ready.load(std::memory_order_acquire)) return std::nullopt;
      std::optional<T> value = std::move(slot_->value);
      slot_.reset();
      return value;
    }

  private:
    std::shared_ptr<Slot> slot_;
  };

  static std::pair<Sender, Receiver> make() {
    auto slot = std::make_shared<Slot>();
    return {Sender(slot), Receiver(slot)};
  }
};

} // namespace vhm
