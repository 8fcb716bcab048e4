#include "heap_region.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kelo {
namespace {

constexpr size_t kRegionSize = 4096;

class HeapRegionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The fill is non-zero, so zeros seen later must have been written by the heap or the
        // test.
        storage_.assign(kRegionSize + 16, 0xA5);
        heap_.init(storage_.data(), kRegionSize);
    }

    void* alloc(size_t wanted, uint32_t* block_size = nullptr) {
        HeapRegion::Result result;
        uint32_t size;
        void* p = heap_.allocate(wanted, &result, &size);
        EXPECT_EQ(result, HeapRegion::Result::Ok) << wanted;
        if (block_size) {
            *block_size = size;
        }
        return p;
    }

    HeapRegion::FreeResult release(void* p) {
        uint32_t size;
        return heap_.release(p, &size);
    }

    std::vector<uint8_t> storage_;
    HeapRegion heap_;
};

TEST_F(HeapRegionTest, BlockSizesAreHeaderPlusPayloadRoundedToEight) {
    struct {
        size_t wanted;
        uint32_t block;
    } cases[] = {{1, 16}, {8, 16}, {9, 24}, {16, 24}, {17, 32}, {100, 112}};
    for (auto c : cases) {
        EXPECT_EQ(HeapRegion::block_size_for(c.wanted), c.block) << c.wanted;
        size_t before = heap_.free_bytes();
        uint32_t block_size;
        void* p = alloc(c.wanted, &block_size);
        EXPECT_EQ(block_size, c.block);
        EXPECT_EQ(before - heap_.free_bytes(), c.block);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    }
    EXPECT_EQ(HeapRegion::block_size_for(0), 0u);
    EXPECT_EQ(HeapRegion::block_size_for(0x80000000u), 0u);
    EXPECT_EQ(HeapRegion::block_size_for(0x7FFFFFFCu), 0u);  // wraps past bit 31 with the header
}

TEST_F(HeapRegionTest, UnalignedRegionIsAlignedAndEndMarkerReserved) {
    HeapRegion odd;
    // The vector's data is 8-aligned, so + 3 costs 5 bytes: 987 remain after the end marker,
    // rounded down to 984.
    odd.init(storage_.data() + 3, 1000);
    // 5 bytes lost to alignment, the end marker takes 8 below the rounded end.
    EXPECT_EQ(odd.free_bytes(), (size_t)(((1000 - 5 - 8) & ~7u)));
    EXPECT_EQ(odd.total_size(), 1000u);
    HeapRegion::Result result;
    uint32_t size;
    void* p = odd.allocate(8, &result, &size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
}

TEST_F(HeapRegionTest, FreeingNeighboursCoalescesIntoOneBlock) {
    void* a = alloc(40);
    void* b = alloc(40);
    void* c = alloc(40);
    (void)c;
    // c separates a and b from the free rest, which counts as one block here.
    size_t blocks_before = heap_.free_block_count();
    ASSERT_EQ(release(a), HeapRegion::FreeResult::Ok);
    ASSERT_EQ(release(b), HeapRegion::FreeResult::Ok);
    // a and b merged, and the rest of the region stays one block.
    EXPECT_EQ(heap_.free_block_count(), blocks_before + 1);
    // Both payloads plus one header fit exactly where they were.
    void* merged = alloc(40 + 8 + 40);
    // 88 bytes plus a header make 96, the two 48-byte blocks exactly.
    EXPECT_EQ(merged, a);
}

TEST_F(HeapRegionTest, FreeingTheMiddleThenItsNeighboursMergesAll) {
    void* a = alloc(24);
    void* b = alloc(24);
    void* c = alloc(24);
    size_t initial_free = heap_.free_bytes() + 3 * 32;
    // b starts as a lone hole, a then merges with the block above it, and c joins the hole below
    // to the free rest above.
    ASSERT_EQ(release(b), HeapRegion::FreeResult::Ok);
    ASSERT_EQ(release(a), HeapRegion::FreeResult::Ok);
    ASSERT_EQ(release(c), HeapRegion::FreeResult::Ok);
    EXPECT_EQ(heap_.free_block_count(), 1u);
    EXPECT_EQ(heap_.free_bytes(), initial_free);
}

TEST_F(HeapRegionTest, FirstFitTakesTheLowestBlockThatIsLargeEnough) {
    void* small = alloc(16);
    void* guard1 = alloc(16);
    void* large = alloc(64);
    void* guard2 = alloc(16);
    (void)guard1;
    (void)guard2;
    release(small);
    release(large);
    // Needs 48 bytes: the hole at small has 24, the one at large 72.
    EXPECT_EQ(alloc(40), large);  // the low hole is too small
    EXPECT_EQ(alloc(8), small);
}

TEST_F(HeapRegionTest, SmallRemainderIsNotSplitOff) {
    void* a = alloc(40);  // 48-byte block
    // Without it a would merge with the free rest, and the request below would be split to 32
    // bytes.
    void* guard = alloc(8);
    (void)guard;
    release(a);
    uint32_t size;
    // 48 - 32 = 16 left over: not more than 16, so the whole block is used.
    EXPECT_EQ(alloc(24, &size), a);
    EXPECT_EQ(size, 48u);
}

TEST_F(HeapRegionTest, ExhaustionAndZeroAreReportedNotServed) {
    HeapRegion::Result result;
    uint32_t size;
    EXPECT_EQ(heap_.allocate(0, &result, &size), nullptr);
    EXPECT_EQ(result, HeapRegion::Result::Zero);
    EXPECT_EQ(heap_.allocate(kRegionSize, &result, &size), nullptr);
    EXPECT_EQ(result, HeapRegion::Result::NoMemory);
    // Fragmented: enough free bytes in total, no block large enough.
    std::vector<void*> blocks;
    while (void* p = heap_.allocate(56, &result, &size)) {
        blocks.push_back(p);
    }
    for (size_t i = 0; i < blocks.size(); i += 2) {
        release(blocks[i]);
    }
    EXPECT_GT(heap_.free_bytes(), 128u);
    EXPECT_EQ(heap_.allocate(120, &result, &size), nullptr);
    EXPECT_EQ(result, HeapRegion::Result::NoMemory);
}

TEST_F(HeapRegionTest, DoubleFreeForeignAndInteriorPointersAreRefused) {
    void* a = alloc(32);
    ASSERT_EQ(release(a), HeapRegion::FreeResult::Ok);
    EXPECT_EQ(release(a), HeapRegion::FreeResult::NotAllocated);
    int outside = 0;
    EXPECT_EQ(release(&outside), HeapRegion::FreeResult::Outside);
    void* b = alloc(32);
    EXPECT_EQ(release(static_cast<uint8_t*>(b) + 4),
              HeapRegion::FreeResult::Outside);  // misaligned
}

TEST_F(HeapRegionTest, FreeWipesThePayloadAndMinimumEverNeverRises) {
    auto* a = static_cast<uint8_t*>(alloc(64));
    memset(a, 0x5A, 64);
    size_t minimum = heap_.minimum_ever_free();
    release(a);
    for (int i = 0; i < 64; i++) {
        ASSERT_EQ(a[i], 0) << i;
    }
    EXPECT_EQ(heap_.minimum_ever_free(), minimum);
    EXPECT_TRUE(heap_.minimum_ever_free() < heap_.free_bytes());
    alloc(64);
    EXPECT_EQ(heap_.minimum_ever_free(), minimum);
}

TEST_F(HeapRegionTest, IsAllocatedFollowsTheHeader) {
    void* a = alloc(10);
    EXPECT_TRUE(heap_.is_allocated(a));
    release(a);
    EXPECT_FALSE(heap_.is_allocated(a));
    // One free block is left, so only its header separates the two figures.
    EXPECT_EQ(heap_.largest_free_block(), heap_.free_bytes() - 8);
}

}  // namespace
}  // namespace kelo
