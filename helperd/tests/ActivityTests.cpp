// The idle exit on a virtual clock: the timer fires every 10 s and the daemon exits at the
// first firing that finds nothing active for 30 s.

#include <gtest/gtest.h>

#include "helperd/Activity.h"

using namespace sorvanto::HelperDaemon;
using namespace std::chrono_literals;

namespace {

class IdleExit : public testing::Test {
protected:
    Activity::TimePoint now{};
    Activity activity{Activity::Timing{10s, 30s}, [this] { return now; }};

    // Moves the clock to `at` seconds after the start and fires the timer if a firing is due.
    bool firesExitAt(int at) {
        now = Activity::TimePoint{} + std::chrono::seconds(at);
        return activity.fireDue();
    }
    // The second (a multiple of 10) at which the timer first says exit, up to `until`.
    std::optional<int> exitSecond(int from, int until) {
        for (int at = from; at <= until; at += 10) {
            if (firesExitAt(at)) return at;
        }
        return std::nullopt;
    }
};

TEST_F(IdleExit, WithNoClientTheThirdFiringExits) {
    activity.startIdleExit();
    EXPECT_EQ(exitSecond(10, 100), 30);
}

TEST_F(IdleExit, NothingFiresBeforeTheTimerIsStarted) {
    EXPECT_FALSE(firesExitAt(100));
    EXPECT_EQ(activity.nextFiring(), Activity::TimePoint::max());
}

TEST_F(IdleExit, FiringsMissedWhileTheProcessCouldNotRunComeAsOne) {
    activity.startIdleExit();
    EXPECT_TRUE(firesExitAt(55));
    EXPECT_EQ(activity.nextFiring(), Activity::TimePoint{} + 60s);
}

TEST_F(IdleExit, AnOpenConnectionKeepsTheDaemonAlive) {
    activity.startIdleExit();
    activity.begin();  // a client connects at 0 and sends nothing
    EXPECT_EQ(exitSecond(10, 600), std::nullopt);
    activity.end();  // it leaves at 600: the idle time runs from there
    EXPECT_EQ(exitSecond(610, 700), 630);
}

TEST_F(IdleExit, ALongRemovalCountsFromItsEndEvenAfterItsClientLeft) {
    activity.startIdleExit();
    activity.begin();  // connection
    activity.begin();  // its removal
    now += 5s;
    activity.end();  // the client hangs up at 5 s
    EXPECT_EQ(activity.active(), 1);
    EXPECT_EQ(exitSecond(10, 200), std::nullopt);
    activity.end();  // the removal finishes at 200 s
    EXPECT_EQ(exitSecond(210, 300), 230);
}

TEST_F(IdleExit, IdlenessStartsAtTheLastEndNotAtTheFirst) {
    activity.startIdleExit();
    activity.begin();
    activity.begin();
    now += 2s;
    activity.end();
    EXPECT_FALSE(firesExitAt(10));
    now = Activity::TimePoint{} + 14s;
    activity.end();  // both ended; idle from 14 s
    // 40 s is only 26 s after the last end; 50 s is the first firing past 30 s.
    EXPECT_EQ(exitSecond(20, 100), 50);
}

}  // namespace
