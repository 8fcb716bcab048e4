#include "kelo/thread.h"

#include <gtest/gtest.h>

#include <string>

#include "firmware_test.h"
#include "kelo/kelo.h"

namespace {

using kelo_test::crash_line;
using kelo_test::run_in_thread;

// Collects one "State@Thread " entry per state change, in order.
std::string transitions;

void record_state(KeloThread* thread, KeloThreadState state, void*) {
    static const char* names[] = {"Stopped", "Stopping", "Starting", "Running"};
    KeloThread* current = kelo_thread_get_current();
    transitions +=
        std::string(names[state]) + "@" + (current ? kelo_thread_get_name(current) : "?") + " ";
    (void)thread;
}

// Global because the worker reads it through its context pointer from another task, in both runs.
int answer = 42;

TEST(Thread, LifeCycleRunsThroughTheScrubber) {
    auto result = run_in_thread([] {
        transitions.clear();
        KeloThread* worker = kelo_thread_alloc_ex(
            "Worker", 2048, [](void* context) -> int32_t { return *static_cast<int*>(context); },
            &answer);
        kelo_thread_set_state_callback(worker, record_state);
        kelo_thread_start(worker);
        EXPECT_TRUE(kelo_thread_join(worker));
        EXPECT_EQ(kelo_thread_get_state(worker), KeloThreadStateStopped);
        EXPECT_EQ(kelo_thread_get_return_code(worker), 42);
        // A stopped thread starts again on the same object and stack.
        kelo_thread_start(worker);
        kelo_thread_join(worker);
        kelo_thread_free(worker);
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.log;
    // Worker (16) runs before the starter goes on; the scrubber lives in "Init".
    const std::string once = "Starting@Test Running@Worker Stopping@Worker Stopped@Init ";
    EXPECT_EQ(transitions, once + once);
}

// Ids are appended in the order the bodies run, so the expected strings also fix the sequence.
std::string seen;

// A thread that notes its own application id.
int32_t note_appid(void*) {
    seen += std::string(kelo_thread_get_appid(kelo_thread_get_current_id())) + " ";
    return 0;
}

void start_noting_thread() {
    kelo_thread_start(kelo_thread_alloc_ex("Child", 1024, note_appid, nullptr));
}

// Expects five entries. Early is made before the scheduler and its child inherits from it, giving
// "driver" twice. The timer callback has no thread object and reads "system", but the child it
// makes gets "unknown". The interrupt reads "system" although it interrupts Early, whose id is
// "driver".
TEST(Thread, ApplicationIdIsInherited) {
    seen.clear();
    auto result = kelo_test::run_entry([] {
        kelo_init();
        KeloThread* early = kelo_thread_alloc_ex(
            "Early", 4096,
            [](void*) -> int32_t {
                note_appid(nullptr);
                start_noting_thread();
                // Gives the child time to note its id before the timer adds the next entries.
                kelo_delay_tick(2);
                // A kernel timer callback runs in a task without thread object.
                KeloTimer* timer = kelo_timer_alloc(
                    [](void*) {
                        note_appid(nullptr);
                        start_noting_thread();
                    },
                    KeloTimerTypeOnce, nullptr);
                kelo_timer_start(timer, 5);
                // Longer than the timer's 5 ticks, so the callback and its child have finished
                // before the interrupt.
                kelo_delay_tick(10);
                kelo_test::run_in_interrupt([] { note_appid(nullptr); });
                kelo_test::finish();
            },
            nullptr);
        kelo_thread_start(early);
        kelo_run();
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.log;
    EXPECT_EQ(seen, "driver driver system unknown system ");
}

TEST(Thread, ServiceChildInheritsTheServiceAppid) {
    seen.clear();
    auto result = run_in_thread([] {
        KeloThread* service = kelo_thread_alloc_service(
            "Svc", 2048,
            [](void*) -> int32_t {
                start_noting_thread();
                for (;;) {
                    kelo_delay_tick(1000);
                }
            },
            nullptr);
        kelo_thread_set_appid(service, "storage");
        kelo_thread_start(service);
        kelo_delay_tick(5);
    });
    EXPECT_EQ(result.outcome, sim::Outcome::Reset);
    EXPECT_EQ(seen, "storage ");
}

int32_t returns_at_once(void*) {
    return 7;
}

TEST(Thread, MisuseIsFatal) {
    struct Case {
        const char* name;
        void (*body)();
        const char* line;
    } cases[] = {
        {"stack 0", [] { kelo_thread_alloc_ex("T", 0, returns_at_once, nullptr); },
         "kelo_check failed"},
        {"stack 262141", [] { kelo_thread_alloc_ex("T", 262141, returns_at_once, nullptr); },
         "kelo_check failed"},
        {"stack 6", [] { kelo_thread_alloc_ex("T", 6, returns_at_once, nullptr); },
         "kelo_check failed"},
        {"start twice",
         [] {
             KeloThread* t = kelo_thread_alloc_ex("T", 1024, returns_at_once, nullptr);
             kelo_thread_set_priority(t, KeloThreadPriorityLow);
             kelo_thread_start(t);
             kelo_thread_start(t);
         },
         "kelo_check failed"},
        {"join self", [] { kelo_thread_join(kelo_thread_get_current()); }, "kelo_check failed"},
        {"join service",
         [] {
             KeloThread* s = kelo_thread_alloc_service("S", 1024, returns_at_once, nullptr);
             kelo_thread_join(s);
         },
         "kelo_check failed"},
        {"return code while stopping",
         [] {
             KeloThread* t = kelo_thread_alloc_ex("T", 1024, returns_at_once, nullptr);
             kelo_thread_set_state_callback(t,
                                            [](KeloThread* thread, KeloThreadState state, void*) {
                                                if (state == KeloThreadStateStopping) {
                                                    kelo_thread_get_return_code(thread);
                                                }
                                            });
             kelo_thread_start(t);
             kelo_thread_join(t);
         },
         "kelo_check failed"},
        {"priority 32", [] { kelo_thread_set_priority(kelo_thread_alloc(), 32); },
         "kelo_check failed"},
        {"service returns",
         [] {
             KeloThread* s = kelo_thread_alloc_service("S", 1024, returns_at_once, nullptr);
             kelo_thread_start(s);
             kelo_delay_tick(1);
         },
         "Service threads MUST NOT return"},
    };
    for (const auto& c : cases) {
        auto result = run_in_thread(c.body);
        EXPECT_EQ(result.outcome, sim::Outcome::Crashed) << c.name;
        EXPECT_NE(crash_line(result).find(c.line), std::string::npos)
            << c.name << ": " << crash_line(result);
    }
    // The largest stack is accepted.
    auto largest = run_in_thread(
        [] { kelo_thread_free(kelo_thread_alloc_ex("T", 262140, returns_at_once, nullptr)); });
    EXPECT_EQ(largest.outcome, sim::Outcome::Reset);
}

// Set by the test before it creates setters, which read it from their own tasks.
KeloThreadId waiter_id;

// Sets `flags` on the waiter after `delay` ticks, from its own thread.
void set_later(uint32_t delay, uint32_t flags) {
    struct Job {
        uint32_t delay;
        uint32_t flags;
    };
    // On the heap because set_later returns before the setter has run; the setter deletes it after
    // use.
    Job* job = new Job{delay, flags};
    KeloThread* t = kelo_thread_alloc_ex(
        "Setter", 1024,
        [](void* context) -> int32_t {
            Job* j = static_cast<Job*>(context);
            kelo_delay_tick(j->delay);
            kelo_thread_flags_set(waiter_id, j->flags);
            delete j;
            return 0;
        },
        job);
    kelo_thread_start(t);
}

TEST(Thread, FlagWaitsAreExactInDeviceTime) {
    auto result = run_in_thread([] {
        waiter_id = kelo_thread_get_current_id();
        // The top bit is kept for error results, so it cannot be used as a flag.
        EXPECT_EQ(kelo_thread_flags_set(waiter_id, 0x80000000u), KeloFlagErrorParameter);
        EXPECT_EQ(kelo_thread_flags_set(nullptr, 0x1), KeloFlagErrorParameter);
        EXPECT_EQ(kelo_thread_flags_wait(0x1, KeloFlagWaitAny, 0), KeloFlagErrorResource);

        uint32_t start = kelo_get_tick();
        set_later(10, 0x1);
        set_later(50, 0x2);
        // The first setter wakes the wait at tick 10 with 0x1, which is not enough. The second
        // adds 0x2 at tick 50, so the wait ends with 0x3 after 50 ticks.
        EXPECT_EQ(kelo_thread_flags_wait(0x3, KeloFlagWaitAll, 100), 0x3u);
        EXPECT_EQ(kelo_get_tick() - start, 50u);
        // Both were cleared.
        EXPECT_EQ(kelo_thread_flags_wait(0x3, KeloFlagWaitAny, 0), KeloFlagErrorResource);

        start = kelo_get_tick();
        set_later(10, 0x1);
        // The wake at tick 10 brings only 0x1 and leaves 90 ticks, so the wait still ends at
        // exactly 100. The 0x1 is used up by the failed wait and does not show in the next result.
        EXPECT_EQ(kelo_thread_flags_wait(0x3, KeloFlagWaitAll, 100), KeloFlagErrorTimeout);
        EXPECT_EQ(kelo_get_tick() - start, 100u);

        // Any: returns at the first bit, with bits outside the mask seen too.
        kelo_thread_flags_set(waiter_id, 0x10);
        start = kelo_get_tick();
        set_later(20, 0x2);
        // The pending 0x10 ends the first kernel wait at once but is outside the mask. Clearing
        // only 0x3 leaves it in place, so the wake at tick 20 reads 0x10 and 0x2 together, 0x12.
        EXPECT_EQ(kelo_thread_flags_wait(0x3, KeloFlagWaitAny, KeloWaitForever), 0x12u);
        EXPECT_EQ(kelo_get_tick() - start, 20u);

        // NoClear leaves the flags set.
        EXPECT_EQ(kelo_thread_flags_set(waiter_id, 0x4) & 0x4, 0x4u);
        EXPECT_EQ(kelo_thread_flags_wait(0x4, KeloFlagWaitAny | KeloFlagNoClear, 0) & 0x4, 0x4u);
        EXPECT_EQ(kelo_thread_flags_wait(0x4, KeloFlagWaitAny, 0) & 0x4, 0x4u);
        EXPECT_EQ(kelo_thread_flags_wait(0x4, KeloFlagWaitAny, 0), KeloFlagErrorResource);

        // From an interrupt: setting works, waiting is refused.
        uint32_t in_isr = 0;
        kelo_test::run_in_interrupt([&] {
            kelo_thread_flags_set(waiter_id, 0x8);
            in_isr = kelo_thread_flags_wait(0x8, KeloFlagWaitAny, 0);
        });
        EXPECT_EQ(in_isr, KeloFlagErrorISR);
        EXPECT_EQ(kelo_thread_flags_wait(0x8, KeloFlagWaitAny, 0) & 0x8, 0x8u);
        EXPECT_EQ(kelo_thread_flags_wait(0x80000000u, KeloFlagWaitAny, 0), KeloFlagErrorParameter);
    });
    EXPECT_EQ(result.outcome, sim::Outcome::Reset) << result.log;
}

}  // namespace
