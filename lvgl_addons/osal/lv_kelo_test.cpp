// The operating-system layer on the simulated CPU with the real kernel.
#include "lv_kelo.h"

#include <gtest/gtest.h>

#include "firmware_test.h"
#include "kelo/kernel.h"
#include "kelo/mutex.h"
#include "lvgl.h"

namespace {

using kelo_test::crash_line;
using kelo_test::run_in_thread;

struct SyncRun {
    lv_thread_sync_t sync;
    // Volatile because the waiter thread writes it while the test thread reads it between delays.
    volatile int woken = 0;
};

TEST(LvKelo, SignalBeforeWaitIsKeptOnceAndASecondWaitBlocksUntilTheNextSignal) {
    static SyncRun run;
    // The expectations reject these start values, so a run that ends early cannot pass.
    uint32_t woken_before_signal = 99, woken_after_signal = 99;
    bool pending_after_first_wait = true;
    auto result = run_in_thread([&] {
        lv_thread_sync_init(&run.sync);
        lv_thread_sync_signal(&run.sync);
        EXPECT_EQ(lv_thread_sync_wait(&run.sync), LV_RESULT_OK);  // returns at once
        // False here shows that the wait used up the stored signal, so the waiter thread below has
        // to block.
        pending_after_first_wait = run.sync.sync_pending;
        lv_thread_t waiter;
        lv_thread_init(
            &waiter, "waiter", LV_THREAD_PRIO_HIGH,
            [](void* ctx) {
                SyncRun* r = static_cast<SyncRun*>(ctx);
                lv_thread_sync_wait(&r->sync);
                r->woken = 1;
            },
            2048, &run);
        // Gives the waiter time to reach its wait; woken must still be 0 afterwards and turn 1
        // only after the signal.
        kelo_delay_ms(10);
        woken_before_signal = run.woken;
        lv_thread_sync_signal(&run.sync);
        kelo_delay_ms(10);
        woken_after_signal = run.woken;
    });
    EXPECT_EQ(result.outcome, sim::Outcome::Reset) << result.detail;
    EXPECT_FALSE(pending_after_first_wait);
    EXPECT_EQ(woken_before_signal, 0u);
    EXPECT_EQ(woken_after_signal, 1u);
}

TEST(LvKelo, MutexIsNotRecursiveAndPrioritiesMapOntoTheRuntime) {
    KeloStatus second_take = KeloStatusOk;
    auto result = run_in_thread([&] {
        lv_mutex_t m;
        lv_mutex_init(&m);
        EXPECT_EQ(lv_mutex_lock(&m), LV_RESULT_OK);
        // Calls the runtime directly with a zero timeout, because lv_mutex_lock waits forever and
        // could not report the refusal.
        second_take = kelo_mutex_acquire(static_cast<KeloMutex*>(m.mutex), 0);
        EXPECT_EQ(lv_mutex_unlock(&m), LV_RESULT_OK);
        EXPECT_EQ(lv_mutex_unlock(&m), LV_RESULT_INVALID);  // not held
        lv_mutex_delete(&m);
    });
    EXPECT_EQ(result.outcome, sim::Outcome::Reset) << result.detail;
    EXPECT_EQ(second_take, KeloStatusErrorResource);
    // Indexed by library priority: LOWEST (0) expects 14 and HIGHEST (4) expects 18.
    const KeloThreadPriority expected[] = {14, 15, 16, 17, 18};
    for (int p = LV_THREAD_PRIO_LOWEST; p <= LV_THREAD_PRIO_HIGHEST; ++p)
        EXPECT_EQ(lv_kelo_thread_priority(p), expected[p]);
}

TEST(LvKelo, DeletingAThreadIsFatal) {
    auto result = run_in_thread([] {
        lv_thread_t t = {};
        lv_thread_delete(&t);
    });
    // The crash ends the run inside the lambda, so its message is what gets compared.
    EXPECT_EQ(crash_line(result), "[CRASH][Test] KeloOsal: Cannot delete threads");
}

}  // namespace
