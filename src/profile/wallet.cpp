/*
 * Changes to the stored gold go through here: the preference store is written first, then the
 * subscribed listeners are called with the new balance. Credits and purchases run inside a
 * preference transaction, so the gold and what belongs with it land together. The listener table
 * is shared-owned by the wallet and only weakly held by each subscription, which lets a
 * subscription end after the wallet has gone.
 */
#include "profile/wallet.h"

#include <limits>
#include <vector>

#include "engine/engine.h"
#include "engine/preferences.h"
#include "profile/career.h"
#include "profile/gold.h"

namespace profile {

struct Wallet::Subscription::Listeners {
  uint64_t next = 1;
  std::map<uint64_t, Listener> byId;
};

Wallet::Subscription& Wallet::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    owner_ = std::move(other.owner_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void Wallet::Subscription::reset() {
  // Locking fails when the table is gone or this subscription was moved from or reset before; then
  // nothing is left to erase, so repeated resets do no harm.
  if (auto owner = owner_.lock()) owner->byId.erase(id_);
  owner_.reset();
  id_ = 0;
}

Wallet::Wallet(engine::Engine& engine) : engine_(engine), listeners_(std::make_shared<Subscription::Listeners>()) {}

int32_t Wallet::balance() const { return FakeGold(engine_); }

bool Wallet::credit(int32_t n) {
  if (n < 0) return false;
  // Summed in 64 bits so the clamp sees the true total: 2147483600 plus 100 is held at 2147483647,
  // and the career counts 47 earned.
  int64_t total = static_cast<int64_t>(balance()) + n;
  // A balance at the top of its range stays there instead of wrapping round.
  total = std::min<int64_t>(total, std::numeric_limits<int32_t>::max());
  const int64_t earned = total - balance();
  // The career's gold earned lands with the gold.
  engine_.prefs().transaction([&] {
    SetFakeGold(engine_, static_cast<int32_t>(total));
    addToCareer(engine_.prefs(), kCareerGoldEarned, earned);
  });
  changed(static_cast<int32_t>(total));
  return true;
}

bool Wallet::trySpend(int32_t n, const std::function<void()>& buys) {
  if (n < 0) return false;
  bool spent = false;
  int32_t after = 0;
  engine_.prefs().transaction([&] {
    int32_t now = balance();
    // Returning here leaves spent false, so neither buys nor a notification runs.
    if (now < n) return;
    after = now - n;
    if (n > 0) SetFakeGold(engine_, after);
    if (buys) buys();
    spent = true;
  });
  if (spent && n > 0) changed(after);
  return spent;
}

void Wallet::set(int32_t value) {
  SetFakeGold(engine_, value);
  changed(value);
}

Wallet::Subscription Wallet::subscribe(Listener listener) {
  uint64_t id = listeners_->next++;
  listeners_->byId.emplace(id, std::move(listener));
  return Subscription(listeners_, id);
}

void Wallet::changed(int32_t balance) {
  // A listener may end its own or another's subscription while it runs.
  std::vector<uint64_t> ids;
  ids.reserve(listeners_->byId.size());
  for (const auto& [id, _] : listeners_->byId) ids.push_back(id);
  // Ids are walked instead of the map because a listener erasing its own entry would invalidate
  // the iterator; listeners added during the walk wait for the next change.
  for (uint64_t id : ids) {
    auto it = listeners_->byId.find(id);
    if (it == listeners_->byId.end()) continue;
    Listener call = it->second;  // a copy: the entry may go while it runs
    call(balance);
  }
}

Wallet& wallet(engine::Engine& engine) {
  if (auto* w = engine.services().find<Wallet>()) return *w;
  auto made = std::make_shared<Wallet>(engine);
  engine.services().set(made);
  return *made;
}

}  // namespace profile
