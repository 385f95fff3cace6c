// The wallet: the one owner of the gold balance.
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <vector>

#include "engine/preferences.h"
#include "profile/gold.h"
#include "profile/keys.h"
#include "profile/wallet.h"
#include "support/engine_fixture.h"

namespace {

// Drives the wallet through credits, spends and failed purchases, and checks the returned result,
// the stored balance and what listeners hear. A table covers the ordinary and the limiting
// amounts; separate tests cover a purchase that throws, the stored forms and the end of a
// subscription. Each case gets a new engine, and the wallet belongs to its engine, so no balance
// carries over.
enum class Op { Credit, Spend };

struct WalletCase {
  const char* why;
  int32_t start;
  Op op;
  int32_t amount;
  bool accepted;  // what credit / trySpend returns
  int32_t after;  // the stored balance afterwards
  bool bought;    // the purchase ran (spends only)
  // Not the same as a changed balance: a credit of 1 at INT32_MAX is announced though the balance
  // stays, while a spend of 0 is not.
  bool notified;  // a listener heard of a change
};

// The rows sit on the limits: a credit of 200 at INT32_MAX - 10 stops at INT32_MAX instead of
// overflowing, and a price of 700 passes with 700 but not with 699. Negative amounts are refused
// both ways, so neither call can do the other's work.
const WalletCase kCases[] = {
    {"a plain credit", 100, Op::Credit, 50, true, 150, false, true},
    {"credit at the top stays at the top", INT32_MAX - 10, Op::Credit, 200, true, INT32_MAX, false, true},
    {"credit at exactly the top", INT32_MAX, Op::Credit, 1, true, INT32_MAX, false, true},
    {"a negative credit takes nothing", 100, Op::Credit, -50, false, 100, false, false},
    {"spend at exactly the balance leaves 0", 700, Op::Spend, 700, true, 0, true, true},
    {"spend above the balance is refused", 699, Op::Spend, 700, false, 699, false, false},
    {"price 0 buys and leaves the balance", 10, Op::Spend, 0, true, 10, true, false},
    {"price 0 on an empty balance still buys", 0, Op::Spend, 0, true, 0, true, false},
    {"a negative price gives no gold", 10, Op::Spend, -5, false, 10, false, false},
};

TEST(Wallet, CreditsSpendsAndNotifiesAsTheTableSays) {
  for (const WalletCase& c : kCases) {
    SCOPED_TRACE(c.why);
    testing_support::EngineFixture f;
    engine::Engine& e = *f.engine;
    profile::Wallet& wallet = profile::wallet(e);
    EXPECT_EQ(&wallet, &profile::wallet(e)) << "one wallet per engine";
    // Set before subscribing, so the starting balance is not among the values heard.
    wallet.set(c.start);

    std::vector<int32_t> heard;
    // The returned handle must be kept: letting it go ends the subscription.
    auto sub = wallet.subscribe([&](int32_t b) { heard.push_back(b); });
    bool bought = false;
    bool accepted = c.op == Op::Credit ? wallet.credit(c.amount) : wallet.trySpend(c.amount, [&] {
      bought = true;
      e.prefs().setInt("CarBought[Pickup]", 1);
    });
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(wallet.balance(), c.after);
    EXPECT_EQ(profile::readGold(e).state, profile::GoldState::Agreed) << "both stored forms agree";
    // The default of -1 is no row's expected balance, so a missing entry cannot pass.
    EXPECT_EQ(e.prefs().getInt(profile::kCurrency, -1), c.after);
    EXPECT_EQ(bought, c.bought);
    EXPECT_EQ(e.prefs().getInt("CarBought[Pickup]", 0), c.bought ? 1 : 0);
    // Comparing the whole list also catches a change announced twice.
    if (c.notified)
      EXPECT_EQ(heard, std::vector<int32_t>{c.after});
    else
      EXPECT_TRUE(heard.empty());
  }
}

// A purchase that fails undoes its debit: the gold and the goods land together.
TEST(Wallet, APurchaseThatThrowsKeepsTheGold) {
  testing_support::EngineFixture f;
  profile::Wallet& wallet = profile::wallet(*f.engine);
  wallet.set(1000);
  int heard = 0;
  auto sub = wallet.subscribe([&](int32_t) { ++heard; });
  EXPECT_THROW(wallet.trySpend(300,
                               [&] {
                                 // Written before the throw, so there are goods to take back as
                                 // well as gold.
                                 f.engine->prefs().setInt("CarBought[Pickup]", 1);
                                 throw std::runtime_error("the purchase failed");
                               }),
               std::runtime_error);
  EXPECT_EQ(wallet.balance(), 1000);
  EXPECT_EQ(f.engine->prefs().getInt("CarBought[Pickup]", 0), 0);
  // Listeners must not hear of the passing balance of 700, since the purchase was undone.
  EXPECT_EQ(heard, 0);
}

// The stored forms are exactly those the profile always wrote: the guarded
// copy under "FakeGold" and the integer under "currency".
TEST(Wallet, StoresTheBalanceAsTheProfileAlwaysDid) {
  testing_support::EngineFixture f;
  const profile::GoldKey key{"wallet test key 0123456789abcdef0123"};
  f.engine->services().set(std::make_shared<profile::GoldKey>(key));
  profile::wallet(*f.engine).set(1234);
  profile::wallet(*f.engine).credit(66);
  // 1234 + 66 = 1300, so the guarded copy must have been renewed by the credit, not only by the
  // first set.
  EXPECT_EQ(f.engine->prefs().getString(profile::kFakeGold, ""), profile::guardedCopy(1300, key));
  EXPECT_EQ(f.engine->prefs().getInt(profile::kCurrency, 0), 1300);
}

TEST(Wallet, AnEndedSubscriptionHearsNothing) {
  testing_support::EngineFixture f;
  profile::Wallet& wallet = profile::wallet(*f.engine);
  int first = 0, second = 0;
  auto a = wallet.subscribe([&](int32_t) { ++first; });
  {
    auto b = wallet.subscribe([&](int32_t) { ++second; });
    wallet.credit(5);
  }
  wallet.credit(5);
  a.reset();
  wallet.credit(5);
  // The first listener hears two credits and is reset before the third; the second hears one, as
  // its handle ends with the block.
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 1);
  // A subscription may outlive its wallet (a component destroyed after the engine's services).
  profile::Wallet::Subscription late = wallet.subscribe([](int32_t) {});
  // The reference to the wallet must not be used after this; only the handle is still touched.
  f.engine->services().clear();
  late.reset();
}

}  // namespace
