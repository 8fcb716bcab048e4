#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware_test.h"
#include "kelo/kelo.h"

namespace {

using kelo_test::crash_line;
using kelo_test::run_in_thread;

// Only a Reset outcome passes. The detail and the log are printed on failure, since the body ran
// on another thread.
void expect_ok(const kelo_test::RunResult& result) {
    EXPECT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << "\n" << result.log;
}

// These are globals because the callbacks are plain function pointers: lambdas passed as such
// cannot capture. begin() resets all four, so nothing carries over from one test to the next.
KeloEventLoop* loop;
uint32_t start_tick;
std::vector<uint32_t> fired;
std::string order;

void note(void*) {
    fired.push_back(kelo_get_tick() - start_tick);
}

// Stops the loop at `ticks` after the start.
KeloEventLoopTimer* stop_after(uint32_t ticks) {
    KeloEventLoopTimer* stopper = kelo_event_loop_timer_alloc(
        loop, [](void*) { kelo_event_loop_stop(loop); }, KeloEventLoopTimerTypeOnce, nullptr);
    kelo_event_loop_timer_start(stopper, ticks);
    return stopper;
}

// Has to be called inside the thread body, before any timer is made. start_tick is taken last, so
// the setup above it is not counted in the recorded times.
void begin() {
    loop = kelo_event_loop_alloc();
    fired.clear();
    order.clear();
    start_tick = kelo_get_tick();
}

TEST(EventLoopTimer, OnceTimerWakesAnIdleLoopExactlyOnTime) {
    expect_ok(run_in_thread([] {
        begin();
        KeloEventLoopTimer* timer =
            kelo_event_loop_timer_alloc(loop, note, KeloEventLoopTimerTypeOnce, nullptr);
        kelo_event_loop_timer_start(timer, 100);
        // Only the pending start so far: the period in force is still 0.
        EXPECT_EQ(kelo_event_loop_timer_get_interval(timer), 0u);
        KeloEventLoopTimer* stopper = stop_after(300);
        kelo_event_loop_run(loop);
        EXPECT_EQ(fired, std::vector<uint32_t>({100}));
        EXPECT_EQ(kelo_event_loop_timer_get_remaining_time(timer), 0u);
        EXPECT_EQ(kelo_event_loop_timer_get_interval(timer), 100u);
        EXPECT_EQ(kelo_get_tick() - start_tick, 300u);
        kelo_event_loop_timer_free(timer);
        kelo_event_loop_timer_free(stopper);
        kelo_event_loop_free(loop);
    }));
}

TEST(EventLoopTimer, PeriodicTimerSkipsPeriodsMissedWhileBlocked) {
    expect_ok(run_in_thread([] {
        begin();
        KeloEventLoopTimer* periodic =
            kelo_event_loop_timer_alloc(loop, note, KeloEventLoopTimerTypePeriodic, nullptr);
        kelo_event_loop_timer_start(periodic, 10);
        // Blocks the loop's thread for 35 ticks at tick 12.
        KeloEventLoopTimer* blocker = kelo_event_loop_timer_alloc(
            loop, [](void*) { kelo_delay_tick(35); }, KeloEventLoopTimerTypeOnce, nullptr);
        kelo_event_loop_timer_start(blocker, 12);
        KeloEventLoopTimer* stopper = stop_after(75);
        kelo_event_loop_run(loop);
        // 10, then the block from 12 to 47: one late call, then 50, 60, 70.
        EXPECT_EQ(fired, std::vector<uint32_t>({10, 47, 50, 60, 70}));
        kelo_event_loop_timer_free(periodic);
        kelo_event_loop_timer_free(blocker);
        kelo_event_loop_timer_free(stopper);
        kelo_event_loop_free(loop);
    }));
}

TEST(EventLoopTimer, TickCatchesUpOnePeriodPerPass) {
    expect_ok(run_in_thread([] {
        begin();
        kelo_event_loop_tick_set(loop, 10, note, nullptr);
        KeloEventLoopTimer* blocker = kelo_event_loop_timer_alloc(
            loop, [](void*) { kelo_delay_tick(35); }, KeloEventLoopTimerTypeOnce, nullptr);
        kelo_event_loop_timer_start(blocker, 12);
        KeloEventLoopTimer* stopper = stop_after(75);
        kelo_event_loop_run(loop);
        // 10, then 20, 30, 40 all due when the block ends at 47, then 50, 60, 70.
        EXPECT_EQ(fired, std::vector<uint32_t>({10, 47, 47, 47, 50, 60, 70}));
        kelo_event_loop_tick_set(loop, 0, nullptr, nullptr);
        kelo_event_loop_timer_free(blocker);
        kelo_event_loop_timer_free(stopper);
        kelo_event_loop_free(loop);
    }));
    EXPECT_EQ(crash_line(run_in_thread([] {
                  kelo_event_loop_tick_set(
                      kelo_event_loop_alloc(), 0, [](void*) {}, nullptr);
              })),
              "[CRASH][Test] kelo_check failed");
}

// The timer's own callback needs this pointer, which is not known until the alloc call has
// returned, so it can't be passed as that call's context.
KeloEventLoopTimer* self_freeing;

TEST(EventLoopTimer, RequestsReplaceEachOtherAndAFreedTimerNeverFires) {
    expect_ok(run_in_thread([] {
        begin();
        KeloEventLoopTimer* timer =
            kelo_event_loop_timer_alloc(loop, note, KeloEventLoopTimerTypeOnce, nullptr);
        kelo_event_loop_timer_start(timer, 50);
        kelo_event_loop_timer_start(timer, 20);
        // Frees itself from its own callback: fires once.
        self_freeing = kelo_event_loop_timer_alloc(
            loop,
            [](void*) {
                order += "self ";
                kelo_event_loop_timer_free(self_freeing);
            },
            KeloEventLoopTimerTypePeriodic, nullptr);
        kelo_event_loop_timer_start(self_freeing, 5);
        KeloEventLoopTimer* stopper = stop_after(100);
        kelo_event_loop_run(loop);
        EXPECT_EQ(fired, std::vector<uint32_t>({20}));
        EXPECT_EQ(order, "self ");
        kelo_event_loop_timer_free(timer);
        kelo_event_loop_timer_free(stopper);
        kelo_event_loop_free(loop);
    }));
    EXPECT_EQ(crash_line(run_in_thread([] {
                  KeloEventLoopTimer* t = kelo_event_loop_timer_alloc(
                      kelo_event_loop_alloc(), note, KeloEventLoopTimerTypeOnce, nullptr);
                  kelo_event_loop_timer_free(t);
                  kelo_event_loop_timer_start(t, 1);
              })),
              "[CRASH][Test] kelo_check failed");
}

TEST(EventLoopTimer, TimersDueTogetherFireOnSuccessivePassesInInsertionOrder) {
    expect_ok(run_in_thread([] {
        begin();
        const char* names[] = {"first ", "second ", "third "};
        KeloEventLoopTimer* timers[3];
        for (int i = 0; i < 3; i++) {
            timers[i] = kelo_event_loop_timer_alloc(
                loop, [](void* name) { order += static_cast<const char*>(name); },
                KeloEventLoopTimerTypeOnce, (void*)names[i]);
        }
        // The third is due earlier; the first two at the same tick.
        kelo_event_loop_timer_start(timers[0], 30);
        kelo_event_loop_timer_start(timers[1], 30);
        kelo_event_loop_timer_start(timers[2], 10);
        KeloEventLoopTimer* stopper = stop_after(40);
        kelo_event_loop_run(loop);
        EXPECT_EQ(order, "third first second ");
        for (auto* t : timers) {
            kelo_event_loop_timer_free(t);
        }
        kelo_event_loop_timer_free(stopper);
        kelo_event_loop_free(loop);
    }));
}

TEST(EventLoopTimer, StoppedTimerDoesNotFire) {
    expect_ok(run_in_thread([] {
        begin();
        KeloEventLoopTimer* timer =
            kelo_event_loop_timer_alloc(loop, note, KeloEventLoopTimerTypePeriodic, nullptr);
        kelo_event_loop_timer_start(timer, 10);
        KeloEventLoopTimer* stopper = kelo_event_loop_timer_alloc(
            loop, [](void* t) { kelo_event_loop_timer_stop(static_cast<KeloEventLoopTimer*>(t)); },
            KeloEventLoopTimerTypeOnce, timer);
        kelo_event_loop_timer_start(stopper, 25);
        KeloEventLoopTimer* end = stop_after(60);
        kelo_event_loop_run(loop);
        EXPECT_EQ(fired, std::vector<uint32_t>({10, 20}));
        EXPECT_FALSE(kelo_event_loop_timer_is_running(timer));
        for (auto* t : {timer, stopper, end}) {
            kelo_event_loop_timer_free(t);
        }
        kelo_event_loop_free(loop);
    }));
}

}  // namespace
