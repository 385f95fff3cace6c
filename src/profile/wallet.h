#pragma once
// Wallet: the one owner of the gold balance. Every purchase and reward goes
// through it (garage cars, parts and ride height, the glass tint and light
// colour shops, cargo deliveries, the rewarded video), and labels that show
// the balance subscribe to its change notification instead of polling.
//
// The balance itself stays where the profile keeps it, in its two stored
// forms ("currency" and the guarded copy "FakeGold", profile/gold.h): the
// wallet reads and writes them through readGold / SetFakeGold on the engine's
// preference store, under the engine's gold key, so what lies on disk is the
// same whether or not a wallet is in use.
//
// Reached through the engine's services: profile::wallet(engine) returns the
// engine's Wallet, putting one in on first use (an engine without the app, as
// tests and benches make, gets one the same way).
//
// Main thread only, like the preference store it writes.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace engine {
class Engine;
}

namespace profile {

class Wallet {
 public:
  /// Called with the new balance after every change that landed.
  using Listener = std::function<void(int32_t balance)>;

  /// Ends its listener's calls when it goes (or on reset). Safe to outlive the wallet.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }
    void reset();

   private:
    friend class Wallet;
    struct Listeners;
    Subscription(std::weak_ptr<Listeners> owner, uint64_t id) : owner_(std::move(owner)), id_(id) {}
    std::weak_ptr<Listeners> owner_;
    uint64_t id_ = 0;
  };

  explicit Wallet(engine::Engine& engine);

  /// The balance as stored (the guarded copy wins; see profile/gold.h).
  [[nodiscard]] int32_t balance() const;

  /// Adds n (n >= 0). A sum past the top of the range stays at the top
  /// (INT32_MAX), never wraps round. False, and nothing written, for n < 0.
  bool credit(int32_t n);

  /// Takes n (n >= 0) when the balance holds it, and runs buys in the same
  /// preference transaction: the debit and what it buys land together or not
  /// at all (an exception from buys undoes both, and propagates). False, and
  /// nothing written or run, when n < 0 or n is above the balance. A price of
  /// 0 runs buys and leaves the stored balance untouched.
  bool trySpend(int32_t n, const std::function<void()>& buys = {});

  /// Writes value as the balance (the starting gift; GarageManager.FakeGold's
  /// setter). Inside an open transaction it lands with it.
  void set(int32_t value);

  /// Calls listener after each change; the subscription ends it.
  [[nodiscard]] Subscription subscribe(Listener listener);

 private:
  void changed(int32_t balance);

  engine::Engine& engine_;
  std::shared_ptr<Subscription::Listeners> listeners_;
};

/// The engine's wallet (put into its services on first use).
[[nodiscard]] Wallet& wallet(engine::Engine& engine);

}  // namespace profile
