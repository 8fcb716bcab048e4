#include <gtest/gtest.h>

#include <cstring>

#include "firmware_test.h"
#include "kelo/kelo.h"
#include "kelo/memmgr.h"

namespace {

using kelo_test::crash_line;
using kelo_test::run_in_thread;

bool all_zero(const void* p, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < size; i++) {
        if (bytes[i]) {
            return false;
        }
    }
    return true;
}

TEST(Heap, ServesZeroedAlignedBlocksOfTheDeviceRegion) {
    auto result = run_in_thread([] {
        EXPECT_EQ(xPortGetTotalHeapSize(), 2129448u);
        size_t free_before = xPortGetFreeHeapSize();
        void* p = kelo_malloc(9);
        // 9 bytes and the 8-byte header make 17, rounded up to 24.
        EXPECT_EQ(free_before - xPortGetFreeHeapSize(), 24u);
        EXPECT_EQ((uintptr_t)p % 8, 0u);
        EXPECT_TRUE(all_zero(p, 9));
        // Dirties the block, so that the second zero check means something.
        memset(p, 0xFF, 9);
        kelo_free(p);
        // The same block again: wiped on free, zeroed on allocation.
        void* q = kelo_malloc(9);
        EXPECT_EQ(q, p);
        EXPECT_TRUE(all_zero(q, 9));
        kelo_free(q);
        EXPECT_EQ(xPortGetFreeHeapSize(), free_before);
        kelo_free(nullptr);
    });
    EXPECT_EQ(result.outcome, sim::Outcome::Reset) << result.log;
}

TEST(Heap, ReallocCallocAndStrdup) {
    auto result = run_in_thread([] {
        // Size 0 yields null here instead of the malloc(0) crash.
        EXPECT_EQ(kelo_realloc(kelo_malloc(4), 0), nullptr);
        char* fresh = static_cast<char*>(kelo_realloc(nullptr, 10));
        EXPECT_TRUE(all_zero(fresh, 10));
        memcpy(fresh, "abcdefghij", 10);
        char* grown = static_cast<char*>(kelo_realloc(fresh, 40));
        EXPECT_NE(grown, fresh);  // always moves
        EXPECT_EQ(memcmp(grown, "abcdefghij", 10), 0);
        // The block has grown by 30 bytes, and these must read as zero too.
        EXPECT_TRUE(all_zero(grown + 10, 30));
        char* shrunk = static_cast<char*>(kelo_realloc(grown, 3));
        EXPECT_EQ(memcmp(shrunk, "abc", 3), 0);
        kelo_free(shrunk);
        char* copy = kelo_strdup("text");
        EXPECT_STREQ(copy, "text");
        kelo_free(copy);
        void* zeroed = kelo_calloc(3, 5);
        EXPECT_TRUE(all_zero(zeroed, 15));
        kelo_free(zeroed);
    });
    EXPECT_EQ(result.outcome, sim::Outcome::Reset) << result.log;
}

TEST(Heap, FatalMisuse) {
    struct Case {
        void (*body)();
        const char* line;
    } cases[] = {
        {[] { kelo_malloc(0); }, "[CRASH][Test] malloc(0)"},
        {[] { kelo_calloc(0, 4); }, "[CRASH][Test] malloc(0)"},
        {[] { kelo_malloc(3 * 1024 * 1024); }, "[CRASH][Test] out of memory"},
        {[] { kelo_malloc((size_t)0x80000000u); }, "[CRASH][Test] out of memory"},
        // The product must not wrap into a small block.
        {[] { kelo_calloc((size_t)1 << 33, (size_t)1 << 32); }, "[CRASH][Test] out of memory"},
        {[] {
             void* p = kelo_malloc(16);
             kelo_free(p);
             kelo_free(p);
         },
         "[CRASH][Test] FreeRTOS Assert"},
        {[] {
             static int not_on_heap;
             kelo_free(&not_on_heap);
         },
         "[CRASH][Test] kelo_assert failed"},
        {[] { kelo_strdup(nullptr); }, "[CRASH][Test] kelo_check failed"},
        {[] { kelo_test::run_in_interrupt([] { kelo_malloc(8); }); },
         "[CRASH][ISR 16] memmgt in ISR"},
        {[] {
             void* p = kelo_malloc(8);
             kelo_test::run_in_interrupt([p] { kelo_free(p); });
         },
         "[CRASH][ISR 16] memmgt in ISR"},
    };
    for (const auto& c : cases) {
        auto result = run_in_thread(c.body);
        EXPECT_EQ(result.outcome, sim::Outcome::Crashed);
        EXPECT_EQ(crash_line(result), c.line);
    }
}

TEST(Heap, ExhaustionAfterFillingTheRegion) {
    auto result = run_in_thread([] {
        for (;;) {
            kelo_malloc(64 * 1024);
        }
    });
    EXPECT_EQ(crash_line(result), "[CRASH][Test] out of memory");
    // The report shows the heap nearly used up.
    size_t free_pos = result.log.find("heap free: ");
    ASSERT_NE(free_pos, std::string::npos);
    EXPECT_LT(std::stoul(result.log.substr(free_pos + 11)), 64u * 1024 + 8);
}

TEST(Heap, MinimumEverFreeNeverRises) {
    auto result = run_in_thread([] {
        size_t minimum = xPortGetMinimumEverFreeHeapSize();
        void* blocks[20];
        for (int round = 0; round < 3; round++) {
            for (auto& b : blocks) {
                b = kelo_malloc(1000);
                EXPECT_LE(xPortGetMinimumEverFreeHeapSize(), minimum);
                minimum = xPortGetMinimumEverFreeHeapSize();
            }
            for (auto& b : blocks) {
                kelo_free(b);
                EXPECT_EQ(xPortGetMinimumEverFreeHeapSize(), minimum);
            }
        }
        EXPECT_LE(minimum, xPortGetFreeHeapSize() - 20 * 1008);
    });
    EXPECT_EQ(result.outcome, sim::Outcome::Reset) << result.log;
}

TEST(Heap, PerThreadTrackingCountsBlocksStillHeld) {
    auto result = run_in_thread([] {
        KeloThreadId self = kelo_thread_get_current_id();
        // SIZE_MAX stands for a thread that is not traced, which keeps it apart from a balance of
        // 0.
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), SIZE_MAX);
        memmgr_heap_enable_thread_trace(self);
        void* p = kelo_malloc(100);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 112u);
        void* q = kelo_malloc(1);
        // 112 for the first block plus 16 for the one-byte request.
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 128u);
        kelo_free(p);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 16u);
        kelo_free(q);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
        memmgr_heap_disable_thread_trace(self);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), SIZE_MAX);
    });
    EXPECT_EQ(result.outcome, sim::Outcome::Reset) << result.log;

    auto twice = run_in_thread([] {
        memmgr_heap_enable_thread_trace(kelo_thread_get_current_id());
        memmgr_heap_enable_thread_trace(kelo_thread_get_current_id());
    });
    EXPECT_EQ(crash_line(twice), "[CRASH][Test] kelo_check failed");
}

TEST(Heap, TracedThreadReportsItsBalanceWhenItEnds) {
    auto result = run_in_thread([] {
        // Every thread made from here on is traced.
        kelo_test::board().heap_track_mode = 3;
        KeloThread* leaky = kelo_thread_alloc_ex(
            "Leaky", 2048,
            [](void*) -> int32_t {
                kelo_malloc(100);
                return 0;
            },
            nullptr);
        KeloThread* tidy = kelo_thread_alloc_ex(
            "Tidy", 2048,
            [](void*) -> int32_t {
                kelo_free(kelo_malloc(100));
                return 0;
            },
            nullptr);
        kelo_thread_start(leaky);
        kelo_thread_start(tidy);
        kelo_thread_join(leaky);
        kelo_thread_join(tidy);
    });
    EXPECT_EQ(result.outcome, sim::Outcome::Reset);
    EXPECT_NE(result.log.find("\x1b[0;31m[E][KeloThread] \x1b[0mLeaky allocation balance: 112\r\n"),
              std::string::npos)
        << result.log;
    EXPECT_NE(result.log.find("\x1b[0;32m[I][KeloThread] \x1b[0mTidy allocation balance: 0\r\n"),
              std::string::npos);
}

}  // namespace
