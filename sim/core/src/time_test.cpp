/*
 * Checks the simulated clock by queueing closures that log into a vector, then comparing that log
 * and now() with times worked out by hand. Time moves only when a test calls advance_to,
 * advance_by, consume or run_until_idle. The clock is shared by the whole process, so SetUp resets
 * it before each test.
 */
#include "sim/time.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/test_support.h"

namespace sim {
namespace {

class TimeTest : public ::testing::Test {
  protected:
    void SetUp() override { reset_for_test(); }
    std::vector<std::string> order;
    // now() is read when the event runs, so the stamp shows the event's own time, not when it was
    // scheduled.
    auto note(std::string s) {
        return [this, s] { order.push_back(s + "@" + std::to_string(now())); };
    }
};

TEST_F(TimeTest, EventsRunInTimePriorityAndSequenceOrder) {
    schedule_at(200, note("late"));
    schedule_at(100, note("b"), 0);
    // Queued after "b" but runs before it, since -1 sorts below 0; "b" and "c" tie and fall back
    // to their increasing ids.
    schedule_at(100, note("a"), -1);
    schedule_at(100, note("c"), 0);
    schedule_at(50, note("first"), 5);
    EXPECT_TRUE(run_until_idle());
    EXPECT_EQ(order, (std::vector<std::string>{"first@50", "a@100", "b@100", "c@100", "late@200"}));
    EXPECT_EQ(now(), 200u);
}

TEST_F(TimeTest, AdvanceRunsOnlyDueEventsAndSetsTheClock) {
    schedule_in(10 * kMicrosecond, note("x"));
    schedule_in(30 * kMicrosecond, note("y"));
    advance_to(20 * kMicrosecond);
    EXPECT_EQ(order, (std::vector<std::string>{"x@10000"}));
    EXPECT_EQ(now(), 20 * kMicrosecond);
    EXPECT_EQ(next_event_time(), 30 * kMicrosecond);
    advance_to(5);  // never backwards
    EXPECT_EQ(now(), 20 * kMicrosecond);
    advance_by(10 * kMicrosecond);
    EXPECT_EQ(order.size(), 2u);
    EXPECT_EQ(next_event_time(), UINT64_MAX);
}

TEST_F(TimeTest, CancelAndPastTimes) {
    advance_to(1000);
    EventId a = schedule_at(10, note("past"));  // clamped to now
    EventId b = schedule_in(5, note("cancelled"));
    EXPECT_NE(a, 0u);
    EXPECT_TRUE(cancel(b));
    EXPECT_FALSE(cancel(b));
    run_until_idle();
    EXPECT_EQ(order, (std::vector<std::string>{"past@1000"}));
    // run_due drops an event's id before calling it, so a finished event can't be cancelled.
    EXPECT_FALSE(cancel(a));  // already ran
}

TEST_F(TimeTest, EventsMayScheduleFurtherEventsAndConsumeRunsThem) {
    // A periodic model: every 1 us, five times.
    int left = 5;
    // Captured by reference so that it can reschedule itself; tick and left must outlive the
    // queued copies.
    std::function<void()> tick = [&] {
        order.push_back(std::to_string(now()));
        if (--left > 0) {
            schedule_in(kMicrosecond, tick);
        }
    };
    schedule_in(kMicrosecond, tick);
    consume(3 * kMicrosecond + 500);
    EXPECT_EQ(order, (std::vector<std::string>{"1000", "2000", "3000"}));
    EXPECT_EQ(now(), 3500u);
    // The limit is inclusive: the fourth tick runs at 4000 and queues the fifth at 5000, which is
    // left waiting.
    EXPECT_FALSE(run_until_idle(4 * kMicrosecond));
    EXPECT_EQ(order.size(), 4u);
    EXPECT_TRUE(run_until_idle());
    EXPECT_EQ(order.size(), 5u);
}

TEST_F(TimeTest, EndRunFromAnEventReachesTheTestThread) {
    schedule_in(10, [] { end_run(Outcome::Fault, "model gave up"); });
    try {
        // The exception leaves through run_due, whose guard clears in_event; otherwise later
        // advances would run no events.
        advance_by(100);
        FAIL() << "no RunEnded";
    } catch (const RunEnded& e) {
        EXPECT_EQ(e.outcome(), Outcome::Fault);
    }
    EXPECT_TRUE(run_ended());
    EXPECT_EQ(outcome_detail(), "model gave up");
    reset_for_test();
    EXPECT_FALSE(run_ended());
    EXPECT_EQ(now(), 0u);
}

}  // namespace
}  // namespace sim
