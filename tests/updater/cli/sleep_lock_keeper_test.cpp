// The lock against sleep, held while any amplifier is under way and let go as soon as none is,
// taken on a thread of its own: followed phase by phase, and around the engine's threads
// updating virtual amplifiers (also under ThreadSanitizer).
#include "sleep_lock_keeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "linked_bridge_api.h"
#include "parallel_updater.h"
#include "wait_until.h"

namespace jx::test {

using namespace jx::amplifier;
namespace {

using update::Phase;

// What the stand-in lock went through, readable from the test's thread.
struct LockRecord {
  std::atomic<bool> granted{true};  // whether a take succeeds
  std::atomic<int> takes{0};
  std::atomic<int> releases{0};
  std::atomic<bool> held{false};
  std::mutex lock;
  std::vector<std::string> failures;  // what the keeper reported
};

class StandInSleepLock : public update::SleepLock {
 public:
  explicit StandInSleepLock(LockRecord& record) : m_record(record) {}
  bool Take(std::string* reason) override {
    ++m_record.takes;
    if (!m_record.granted) {
      *reason = "logind refused the lock: not for you";
      return false;
    }
    m_record.held = true;
    return true;
  }
  void Release() override {
    if (m_record.held.exchange(false))
      ++m_record.releases;
  }

 private:
  LockRecord& m_record;
};

std::unique_ptr<update::SleepLockKeeper> KeeperFor(LockRecord& record) {
  return std::make_unique<update::SleepLockKeeper>(
      [&record] { return std::make_unique<StandInSleepLock>(record); },
      [&record](const std::string& reason) {
        std::lock_guard<std::mutex> guard(record.lock);
        record.failures.push_back(reason);
      });
}

update::UpdateEvent PhaseOf(const std::string& link, Phase phase, const std::string& mode = "") {
  update::UpdateEvent event;
  event.link = link;
  event.phase = phase;
  event.mode = mode;
  return event;
}

// Two amplifiers overlapping, then a third on its own: the lock is wanted from the first
// phase that sends an amplifier away (or finds one in its bootloader) until the last amplifier
// under way has ended, whatever the end; it is taken once for each time it became wanted.
TEST(SleepLockKeeper, HeldWhileAnyAmplifierIsUnderWay) {
  LockRecord record;
  auto keeper = KeeperFor(record);
  struct Step {
    update::UpdateEvent event;
    bool underWay;  // any amplifier under way afterwards
  };
  const std::vector<Step> first{
      {PhaseOf("amp1", Phase::Found, "application"), false},
      {PhaseOf("amp2", Phase::Found, "application"), false},
      {PhaseOf("amp2", Phase::UpToDate), false},
      {PhaseOf("amp1", Phase::Switching), true},
      {PhaseOf("amp3", Phase::Found, "bootloader"), true},
      {PhaseOf("amp1", Phase::AwaitingBootloader), true},
      {PhaseOf("amp3", Phase::Identifying), true},
      {PhaseOf("amp3", Phase::Programming), true},
      {PhaseOf("amp1", Phase::Failed), true},  // amp3 is still being programmed
      {PhaseOf("amp3", Phase::Sealing), true},
      {PhaseOf("amp3", Phase::Left), true},
      {PhaseOf("amp3", Phase::AwaitingReturn), true},
      {PhaseOf("amp3", Phase::Confirming), true},
      {PhaseOf("amp3", Phase::Updated), false},
  };
  for (std::size_t n = 0; n < first.size(); ++n) {
    keeper->Follow(first[n].event);
    EXPECT_EQ(keeper->AnyUnderWay(), first[n].underWay) << "step " << n;
    if (n == 3) {
      EXPECT_TRUE(jxtest::WaitUntil([&] { return record.held.load(); }));
    }
  }
  EXPECT_TRUE(jxtest::WaitUntil([&] { return !record.held.load(); }));
  EXPECT_EQ(record.takes, 1);

  // Plugged in later while watching: taken again, let go again.
  keeper->Follow(PhaseOf("amp4", Phase::Switching));
  EXPECT_TRUE(jxtest::WaitUntil([&] { return record.held.load(); }));
  keeper->Follow(PhaseOf("amp4", Phase::Refused));
  EXPECT_TRUE(jxtest::WaitUntil([&] { return !record.held.load(); }));
  keeper->Follow(PhaseOf("amp5", Phase::Programming));
  EXPECT_TRUE(jxtest::WaitUntil([&] { return record.held.load(); }));
  // Still held when the run ends: let go with the keeper.
  keeper.reset();
  EXPECT_FALSE(record.held);
  EXPECT_EQ(record.takes, 3);
  EXPECT_EQ(record.releases, 3);
  EXPECT_TRUE(record.failures.empty());
}

// A lock that cannot be had is tried again each time an amplifier gets under way after none
// was, and reported once.
TEST(SleepLockKeeper, ALockRefusedIsToldOnceAndTriedAgain) {
  LockRecord record;
  record.granted = false;
  auto keeper = KeeperFor(record);
  for (int episode = 1; episode <= 3; ++episode) {
    keeper->Follow(PhaseOf("amp1", Phase::Switching));
    EXPECT_TRUE(jxtest::WaitUntil([&] { return record.takes.load() == episode; }));
    keeper->Follow(PhaseOf("amp1", Phase::Updated));
  }
  keeper.reset();
  EXPECT_EQ(record.takes, 3);
  EXPECT_EQ(record.failures, std::vector<std::string>{"logind refused the lock: not for you"});
}

// Passes the engine's reports to the keeper as the program does, and notes whether the lock
// is held once pages are being written.
class KeepingListener : public RecordingListener {
 public:
  KeepingListener(update::SleepLockKeeper& keeper, LockRecord& record)
      : m_keeper(keeper), m_record(record) {}
  void OnEvent(const update::UpdateEvent& event) override {
    m_keeper.Follow(event);
    RecordingListener::OnEvent(event);
    // The keeper takes the lock on its own thread: this amplifier waits for it here, no longer
    // than the deadline, so that a lock never taken shows.
    if (event.phase == Phase::Programming && event.page == 1 &&
        !jxtest::WaitUntil([&] { return m_record.held.load(); }))
      ++m_unheldPages;
  }
  int UnheldPages() const { return m_unheldPages.load(); }

 private:
  update::SleepLockKeeper& m_keeper;
  LockRecord& m_record;
  std::atomic<int> m_unheldPages{0};
};

// Around the engine's threads: three amplifiers at once, one of which ignores the switch. The
// lock is held while pages are written and let go when every amplifier has ended.
TEST_F(CliBusTest, TheEngineHoldsTheSleepLockWhileAmplifiersAreUnderWay) {
  for (const char* name : {"amp1", "amp2", "amp3"})
    Plug(Options(name));
  m_simulator->SetFault("amp3", {jxsim::AmplifierFault::Kind::IgnoreBootloaderSwitch});
  LockRecord record;
  auto keeper = KeeperFor(record);
  KeepingListener listener(*keeper, record);
  update::FlashRequest request;
  request.image = &BuiltIn().image;
  request.leaveWait = std::chrono::milliseconds{300};
  const update::FlashSummary summary = update::RunFlash(LinkedBridgeApi(), request, listener);

  EXPECT_EQ(summary.Count(update::Outcome::Updated), 2);
  EXPECT_EQ(summary.Count(update::Outcome::Failed), 1);
  EXPECT_TRUE(listener.Saw("amp1", Phase::Programming));
  EXPECT_EQ(listener.UnheldPages(), 0);
  EXPECT_FALSE(keeper->AnyUnderWay());
  EXPECT_TRUE(jxtest::WaitUntil([&] { return !record.held.load(); }));
  keeper.reset();
  EXPECT_GE(record.takes, 1);
  EXPECT_EQ(record.releases, record.takes);
  EXPECT_TRUE(record.failures.empty());
}

}  // namespace
}  // namespace jx::test
