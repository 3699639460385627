// Views, windows, controllers and timed transitions of the headless UI.
#include "platform/ui/UIView.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "platform/core/Environment.h"
#include "platform/device/Device.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWindow.h"
#include "tests/support/TestEnvironment.h"

namespace {

using namespace std::chrono_literals;
using platform::Rect;
using platform::UIView;

class UIViewTest : public ::testing::Test {
 protected:
  // Gives the screen four different insets, so a test notices when two sides are swapped. On 400 x
  // 800 the area inside them runs from x 10 to 380 and from y 40 to 770.
  UIViewTest() {
    env_.env().set<platform::Device>(
        std::make_shared<platform::Device>(platform::Json{{"ScreenWidth", 400},
                                                          {"ScreenHeight", 800},
                                                          {"SafeAreaTop", 40},
                                                          {"SafeAreaLeft", 10},
                                                          {"SafeAreaBottom", 30},
                                                          {"SafeAreaRight", 20}},
                                           env_.dataDirectory()));
  }

  talvor_test::TestEnvironment env_;
};

TEST_F(UIViewTest, AddingAViewMovesItAndNeverMakesACycle) {
  auto a = std::make_shared<UIView>();
  auto b = std::make_shared<UIView>();
  auto child = std::make_shared<UIView>();
  a->addSubview(child);
  b->addSubview(child);  // moves
  // A view has one superview at a time: adding it to b must also take it out of a's list, not only
  // change its own pointer.
  EXPECT_TRUE(a->subviews().empty());
  ASSERT_EQ(b->subviews().size(), 1u);
  EXPECT_EQ(child->superview(), b);

  child->addSubview(b);  // an ancestor: ignored
  child->addSubview(child);
  child->addSubview(nullptr);
  EXPECT_TRUE(child->subviews().empty());
  // The refused call must leave both sides alone. Had b been placed under its own child, walking
  // up the superviews would never end.
  EXPECT_FALSE(b->superview());

  auto top = std::make_shared<platform::UIImageView>();
  b->addSubview(top);
  EXPECT_EQ(b->subviews().back(), top);  // the last one is topmost
  // Removing from the middle of the order: child sits below top, and top must remain as the only
  // subview.
  child->removeFromSuperview();
  child->removeFromSuperview();  // no superview: nothing
  EXPECT_EQ(b->subviews(), (std::vector<std::shared_ptr<UIView>>{top}));
  EXPECT_FALSE(child->superview());
}

TEST_F(UIViewTest, SafeAreaIsTheDevicesWhereAViewInAWindowOverlapsIt) {
  auto window = std::make_shared<platform::UIWindow>(platform::UIScreen::mainScreen()->bounds());
  EXPECT_EQ(window->frame(), (Rect{0, 0, 400, 800}));
  const struct {
    const char* name;
    Rect frame;
    // Expected overlap of the frame with each inset band. The frame {15, 25, 100, 100} starts 25
    // down in a 40 high band, so top is 40 - 25 = 15; its left edge at 15 is past the 10 wide left
    // band, so left is 0.
    double top, left, bottom, right;
  } cases[] = {
      {"full screen", {0, 0, 400, 800}, 40, 10, 30, 20},
      {"below the top inset", {0, 100, 400, 100}, 0, 10, 0, 20},
      {"half inside the top inset", {15, 25, 100, 100}, 15, 0, 0, 0},
      {"at the bottom edge", {0, 700, 400, 100}, 0, 10, 30, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = std::make_shared<UIView>(c.frame);
    EXPECT_EQ(view->safeAreaInsets().top, 0);  // outside any window: none
    // The insets depend on the window, so they are read only after this call; the check before it
    // shows that a loose view has none.
    window->addSubview(view);
    const platform::EdgeInsets insets = view->safeAreaInsets();
    EXPECT_EQ(insets.top, c.top);
    EXPECT_EQ(insets.left, c.left);
    EXPECT_EQ(insets.bottom, c.bottom);
    EXPECT_EQ(insets.right, c.right);
    view->removeFromSuperview();
  }
  // Nested: the container's offset counts.
  auto container = std::make_shared<UIView>(Rect{0, 20, 400, 780});
  auto inner = std::make_shared<UIView>(Rect{0, 0, 400, 780});
  window->addSubview(container);
  container->addSubview(inner);
  EXPECT_EQ(inner->window(), window);
  EXPECT_EQ(inner->safeAreaInsets().top, 20);
}

TEST_F(UIViewTest, MakeKeyAndVisibleShowsTheRootControllersViewAndTakesKey) {
  auto first = std::make_shared<platform::UIWindow>(Rect{0, 0, 400, 800});
  auto controller = std::make_shared<platform::UIViewController>();
  first->setRootViewController(controller);
  // Setting a root controller alone does not show the window; makeKeyAndVisible adds the
  // controller's view as its subview.
  EXPECT_FALSE(first->isVisible());
  first->makeKeyAndVisible();
  EXPECT_TRUE(first->isKeyWindow());
  ASSERT_EQ(first->subviews().size(), 1u);
  EXPECT_EQ(first->subviews()[0], controller->view());  // loaded with the screen's bounds
  EXPECT_EQ(controller->view()->frame(), (Rect{0, 0, 400, 800}));

  auto second = std::make_shared<platform::UIWindow>(Rect{0, 0, 400, 800});
  second->makeKeyAndVisible();
  EXPECT_TRUE(second->isKeyWindow());
  // Only one window is key at a time, so the second window taking that role has to end it for the
  // first.
  EXPECT_FALSE(first->isKeyWindow());
  EXPECT_EQ(platform::UIApplication::sharedApplication()->keyWindow(), second);
}

TEST_F(UIViewTest, TransitionRunsTheAnimationsAtOnceAndCompletesAfterItsDuration) {
  auto view = std::make_shared<UIView>();
  bool animated = false;
  int completions = 0;
  bool finished = false;
  UIView::transitionWithView(
      view, 1.0, 0x500000, [&] { animated = true; },
      [&](bool done) {
        ++completions;
        finished = done;
      });
  EXPECT_TRUE(animated);
  // Stops one millisecond short of the 1.0 s duration, so the two steps pin the completion to
  // exactly 1000 ms.
  env_.advance(999ms);
  EXPECT_EQ(completions, 0);
  env_.advance(1ms);
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(finished);

  // A duration that is no duration completes on the next turn, never inline.
  for (double duration : {-1.0, std::nan(""), 0.0}) {
    SCOPED_TRACE(duration);
    completions = 0;
    // The animations may be null; the completion still runs, once, when the queue is next worked
    // through.
    UIView::transitionWithView(view, duration, 0, nullptr, [&](bool) { ++completions; });
    EXPECT_EQ(completions, 0);
    env_.runUntilIdle();
    EXPECT_EQ(completions, 1);
  }
  // Huge durations stay in range.
  UIView::transitionWithView(view, std::numeric_limits<double>::max(), 0, nullptr, nullptr);
}

}  // namespace
