// Block arithmetic of the system heap, apart from locking and crashing so that
// it can be driven directly. Headers are two 32-bit words (next free block as
// an offset, size with the allocated bit), so the layout is the device's on
// every build.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace kelo {

class HeapRegion {
  public:
    static constexpr uint32_t kAlignment = 8;
    static constexpr uint32_t kHeaderSize = 8;
    static constexpr uint32_t kAllocatedBit = 0x80000000u;
    // A remainder is split off only when larger than this.
    static constexpr uint32_t kMinimumSplit = 2 * kHeaderSize;

    enum class Result { Ok, Zero, NoMemory };
    enum class FreeResult { Ok, NotAllocated, Outside, BadSize };

    struct Block {
        uint32_t next;  // offset of the next free block; 0 while allocated
        uint32_t size;  // whole block, header included; bit 31 while allocated
    };

    // Aligns `start` up to 8 and places the end marker 8 bytes below the end.
    void init(void* start, size_t size);
    bool initialised() const { return origin_ != nullptr; }

    // Block size a request of `wanted` bytes takes, or 0 when it cannot be served.
    static uint32_t block_size_for(size_t wanted);

    // First fit, lowest address first. The payload is not zeroed here.
    void* allocate(size_t wanted, Result* result, uint32_t* block_size);
    // Validates, wipes the payload and inserts the block (coalescing).
    FreeResult release(void* payload, uint32_t* block_size);

    // True when `payload` is the payload of an allocated block of this region.
    bool is_allocated(const void* payload) const;
    bool contains(const void* payload) const;

    size_t total_size() const { return region_size_; }
    size_t free_bytes() const { return free_bytes_; }
    size_t minimum_ever_free() const { return minimum_ever_free_; }
    size_t largest_free_block() const;
    size_t free_block_count() const;

  private:
    Block* at(uint32_t offset) const { return reinterpret_cast<Block*>(origin_ + offset); }
    uint32_t offset_of(const Block* block) const {
        return (uint32_t)(reinterpret_cast<const uint8_t*>(block) - origin_);
    }
    void insert_free(Block* block);

    // Offsets count from origin_ (8 bytes below the first block), so 0 is
    // never a block and serves as null.
    uint8_t* origin_ = nullptr;
    Block start_{0, 0};
    uint32_t end_ = 0;
    uint32_t first_ = 0;
    size_t region_size_ = 0;
    size_t free_bytes_ = 0;
    size_t minimum_ever_free_ = 0;
};

}  // namespace kelo
