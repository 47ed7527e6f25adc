// When the Windows program ends, against a seeded random sequence of windows opening, closing
// and being asked for: it ends only while no window is open, never before the grace after the
// last one closed, and (once a quiet spell lasts) it does end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "win/LastWindowWatch.h"

namespace kestrill {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// Waits for ACondition (checked often) at most AWithin.
template <class F>
bool WaitFor(F ACondition, std::chrono::milliseconds AWithin) {
  const auto End = TClock::now() + AWithin;
  while (!ACondition()) {
    if (TClock::now() > End) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(LastWindowWatch, EndsAGraceAfterTheLastWindowClosedAndNotWhileOneIsOpen) {
  std::atomic<int> Ends{0};
  std::atomic<TClock::time_point> EndedAt{};
  TLastWindowWatch Watch(150ms, 10s, [&] {
    EndedAt = TClock::now();
    ++Ends;
  });
  Watch.WindowRequested();
  Watch.CountChanged(1);
  Watch.CountChanged(2);
  Watch.CountChanged(1);
  std::this_thread::sleep_for(300ms);  // a window stays open: nothing may end it
  EXPECT_EQ(Ends, 0);
  const auto Closed = TClock::now();
  Watch.CountChanged(0);
  ASSERT_TRUE(WaitFor([&] { return Ends == 1; }, 5s));
  EXPECT_GE(EndedAt.load() - Closed, 150ms);
  EXPECT_TRUE(Watch.Ended());
  Watch.CountChanged(1);  // too late: it has ended once, and ends no more
  Watch.CountChanged(0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Ends, 1);
}

TEST(LastWindowWatch, AWindowThatNeverComesEndsTheProgramAfterTheFirstWait) {
  std::atomic<int> Ends{0};
  const auto Start = TClock::now();
  TLastWindowWatch Watch(10s, 200ms, [&] { ++Ends; });
  Watch.WindowRequested();
  ASSERT_TRUE(WaitFor([&] { return Ends == 1; }, 5s));
  EXPECT_GE(TClock::now() - Start, 200ms);
}

TEST(LastWindowWatch, ARandomLifeEndsOnlyInAQuietSpell) {
  for (unsigned Seed = 1; Seed <= 4; ++Seed) {
    std::mt19937 Random(Seed);
    std::atomic<int> Ends{0};
    std::atomic<int> Open{0};
    std::atomic<bool> OpenAtEnd{false};
    std::atomic<TClock::time_point> LastClose{TClock::now()};
    std::atomic<TClock::time_point> EndedAt{};
    constexpr auto kGrace = 60ms;
    TLastWindowWatch Watch(kGrace, 2s, [&] {
      OpenAtEnd = Open > 0;
      EndedAt = TClock::now();
      ++Ends;
    });
    Watch.WindowRequested();
    for (int Step = 0; Step < 60 && Ends == 0; ++Step) {
      switch (Random() % 3) {
        case 0:
          ++Open;
          Watch.CountChanged(Open);
          break;
        case 1:
          if (Open > 0) {
            --Open;
            if (Open == 0) LastClose = TClock::now();
            Watch.CountChanged(Open);
          }
          break;
        default:
          Watch.WindowRequested();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(Random() % 20));
      // Invariant after each step: it has not ended with a window open, nor within the grace.
      ASSERT_FALSE(OpenAtEnd) << "seed " << Seed << " step " << Step;
      if (Ends > 0) {
        ASSERT_GE(EndedAt.load() - LastClose.load(), kGrace) << "seed " << Seed;
      }
    }
    // All windows closed for good: it ends.
    if (Ends == 0) {
      Open = 0;
      LastClose = TClock::now();
      Watch.CountChanged(0);
    }
    ASSERT_TRUE(WaitFor([&] { return Ends == 1; }, 10s)) << "seed " << Seed;
    EXPECT_FALSE(OpenAtEnd);
  }
}

}  // namespace
}  // namespace kestrill
