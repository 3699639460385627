// The cellular-data watcher stand-in (platform/device); its only user is
// the SDK facade's init retry, whose channel-side tests live here.
#include "platform/device/CellularData.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/ChannelWait.h"
#include "tests/support/TestEnvironment.h"

namespace {

using platform::CellularData;
using platform::Json;

// What the watchers reported, in order, and on which threads.
class Reports {
 public:
  // The callback keeps a bare pointer to this object, so the Reports must outlive the CellularData
  // that holds it or be used only until that one is stopped.
  CellularData::Notifier notifier(int watcher) {
    return [this, watcher](int state) {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.push_back({watcher, state, std::this_thread::get_id()});
    };
  }
  struct Report {
    int watcher;
    int state;
    std::thread::id thread;
  };
  // Hands out a copy taken under the lock, so a test can walk it while a late report is still
  // being added.
  std::vector<Report> all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_.size();
  }
  size_t countOf(int state) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& report : reports_) n += report.state == state;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Report> reports_;
};

class CellularDataTest : public ::testing::Test {
 protected:
  // Stops reporting while reports_ is still alive. cellular_ stays null in a test that builds its
  // own local watcher.
  ~CellularDataTest() override {
    if (cellular_) cellular_->stop();
  }

  // Accepts more reports than asked for; being idle as well means that none is still on its way,
  // so an exact count checked afterwards also catches a surplus one.
  bool settled(size_t reports) {
    return talvor_test::waitForChannel(
        env_, [&] { return reports_.count() >= reports && cellular_->isIdle(); });
  }

  talvor_test::TestEnvironment env_;
  Reports reports_;
  std::shared_ptr<CellularData> cellular_;
};

TEST_F(CellularDataTest, ReportsTheProfileStateSoonOnAThreadOfItsOwn) {
  const struct {
    const char* name;
    Json profile;
    int state;
  } cases[] = {
      {"default", Json::object(), CellularData::kNotRestricted},
      {"restricted", {{"CellularDataState", 1}}, CellularData::kRestricted},
      {"unknown", {{"CellularDataState", 0}}, CellularData::kRestrictedStateUnknown},
      {"not an integer", {{"CellularDataState", "1"}}, CellularData::kNotRestricted},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Declared before the watcher object, and so destroyed after it: the notifier points here.
    Reports reports;
    CellularData cellular(tc.profile);
    cellular.watch(reports.notifier(1));
    ASSERT_TRUE(talvor_test::waitForChannel(
        env_, [&] { return reports.count() == 1 && cellular.isIdle(); }));
    const auto all = reports.all();
    EXPECT_EQ(all[0].state, tc.state);
    EXPECT_NE(all[0].thread, std::this_thread::get_id());
  }
}

TEST_F(CellularDataTest, AWatcherEndsWithItsFirstReportOfNotRestricted) {
  cellular_ = std::make_shared<CellularData>(Json{{"CellularDataState", 1}});
  cellular_->watch(reports_.notifier(1));
  ASSERT_TRUE(settled(1));
  EXPECT_EQ(cellular_->liveWatcherCount(), 1u);

  cellular_->setRestrictedState(1);  // no change, no report
  // Restricted (1) to unknown (0) is a change and is reported, but the watcher lives on. The 2
  // that follows is its third report and its last.
  cellular_->setRestrictedState(0);
  cellular_->setRestrictedState(2);
  ASSERT_TRUE(settled(3));
  EXPECT_EQ(cellular_->liveWatcherCount(), 0u);

  // Nobody is watching any more, so the total must stay at three. The wait below already has its
  // count and only lets the channel become idle; the size check would show a fourth report.
  cellular_->setRestrictedState(1);
  cellular_->setRestrictedState(2);
  ASSERT_TRUE(settled(3));
  const auto all = reports_.all();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].state, 1);
  EXPECT_EQ(all[1].state, 0);
  EXPECT_EQ(all[2].state, 2);
}

TEST_F(CellularDataTest, ALongOutageKeepsAtMostTheNewestWatchers) {
  cellular_ = std::make_shared<CellularData>(Json{{"CellularDataState", 1}});
  // Three more than the limit, so watchers 0, 1 and 2 are retired and 3 up to installed - 1
  // remain.
  const int installed = static_cast<int>(CellularData::kMaxLiveWatchers) + 3;
  for (int i = 0; i < installed; ++i) cellular_->watch(reports_.notifier(i));
  EXPECT_EQ(cellular_->liveWatcherCount(), CellularData::kMaxLiveWatchers);
  // Lets the first reports, of state 1, run out before the state changes. How many of them arrived
  // is left open.
  ASSERT_TRUE(talvor_test::waitForChannel(env_, [&] { return cellular_->isIdle(); }));

  cellular_->setRestrictedState(2);
  ASSERT_TRUE(talvor_test::waitForChannel(env_, [&] {
    return reports_.countOf(2) >= CellularData::kMaxLiveWatchers && cellular_->isIdle();
  }));
  // The wait above ends at this many or more; the exact count shows that no retired watcher
  // reported too.
  EXPECT_EQ(reports_.countOf(2), CellularData::kMaxLiveWatchers);
  // The retired ones are the oldest.
  for (const auto& report : reports_.all()) {
    if (report.state == 2) {
      EXPECT_GE(report.watcher, installed - static_cast<int>(CellularData::kMaxLiveWatchers));
    }
  }
  EXPECT_EQ(cellular_->liveWatcherCount(), 0u);
}

TEST_F(CellularDataTest, StopReleasesTheNotifiersAndIgnoresLaterWatchers) {
  // Unknown does not end a watcher, so this one still holds its notifier when stop() is called.
  cellular_ = std::make_shared<CellularData>(Json{{"CellularDataState", 0}});
  auto held = std::make_shared<int>(0);
  cellular_->watch([held](int) {});
  ASSERT_TRUE(talvor_test::waitForChannel(env_, [&] { return cellular_->isIdle(); }));
  // One reference is the test's own, the other is in the notifier the live watcher keeps.
  EXPECT_EQ(held.use_count(), 2);

  cellular_->stop();
  EXPECT_EQ(held.use_count(), 1);
  cellular_->watch(reports_.notifier(1));
  cellular_->setRestrictedState(2);
  EXPECT_EQ(cellular_->liveWatcherCount(), 0u);
  EXPECT_TRUE(cellular_->isIdle());
  EXPECT_EQ(reports_.count(), 0u);
}

}  // namespace
