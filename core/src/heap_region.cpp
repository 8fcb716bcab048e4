#include "heap_region.h"

#include <string.h>

namespace kelo {

// With start 3 above a multiple of 8 and size 1000, alignment costs 5 bytes, 995 remain, and the
// first block gets 984 once the end marker and rounding are taken off. region_size_ still reports
// 1000.
void HeapRegion::init(void* start, size_t size) {
    uintptr_t address = reinterpret_cast<uintptr_t>(start);
    uintptr_t aligned = (address + kAlignment - 1) & ~(uintptr_t)(kAlignment - 1);
    size -= aligned - address;
    region_size_ = size + (aligned - address);
    origin_ = reinterpret_cast<uint8_t*>(aligned) - kHeaderSize;
    first_ = kHeaderSize;
    uintptr_t end_address = (aligned + size - kHeaderSize) & ~(uintptr_t)(kAlignment - 1);
    end_ = (uint32_t)(end_address - reinterpret_cast<uintptr_t>(origin_));
    Block* end = at(end_);
    end->next = 0;
    end->size = 0;
    Block* first = at(first_);
    first->size = end_ - first_;
    first->next = end_;
    start_.next = first_;
    start_.size = 0;
    free_bytes_ = first->size;
    minimum_ever_free_ = first->size;
}

uint32_t HeapRegion::block_size_for(size_t wanted) {
    if (wanted == 0 || wanted >= kAllocatedBit) {
        return 0;
    }
    uint64_t size = (uint64_t)wanted + kHeaderSize;
    size = (size + kAlignment - 1) & ~(uint64_t)(kAlignment - 1);
    return size >= kAllocatedBit ? 0 : (uint32_t)size;
}

void* HeapRegion::allocate(size_t wanted, Result* result, uint32_t* block_size) {
    uint32_t needed = block_size_for(wanted);
    *block_size = 0;
    if (needed == 0) {
        *result = wanted == 0 ? Result::Zero : Result::NoMemory;
        return nullptr;
    }
    if (needed > free_bytes_) {
        *result = Result::NoMemory;
        return nullptr;
    }
    Block* previous = &start_;
    uint32_t offset = start_.next;
    while (offset != end_ && at(offset)->size < needed) {
        previous = at(offset);
        offset = previous->next;
    }
    if (offset == end_) {
        *result = Result::NoMemory;
        return nullptr;
    }
    Block* block = at(offset);
    previous->next = block->next;
    if (block->size - needed > kMinimumSplit) {
        Block* remainder = at(offset + needed);
        remainder->size = block->size - needed;
        remainder->next = 0;
        block->size = needed;
        insert_free(remainder);
    }
    free_bytes_ -= block->size;
    if (free_bytes_ < minimum_ever_free_) {
        minimum_ever_free_ = free_bytes_;
    }
    *block_size = block->size;
    block->size |= kAllocatedBit;
    block->next = 0;
    *result = Result::Ok;
    return reinterpret_cast<uint8_t*>(block) + kHeaderSize;
}

bool HeapRegion::contains(const void* payload) const {
    const uint8_t* p = static_cast<const uint8_t*>(payload);
    if (!origin_ || p < origin_ + first_ + kHeaderSize || p >= origin_ + end_) {
        return false;
    }
    return ((uintptr_t)(p - origin_) % kAlignment) == 0;
}

bool HeapRegion::is_allocated(const void* payload) const {
    if (!contains(payload)) {
        return false;
    }
    const Block* block =
        reinterpret_cast<const Block*>(static_cast<const uint8_t*>(payload) - kHeaderSize);
    return (block->size & kAllocatedBit) && block->next == 0;
}

HeapRegion::FreeResult HeapRegion::release(void* payload, uint32_t* block_size) {
    *block_size = 0;
    // Checked before the header is read: a foreign pointer's memory is not ours.
    if (!contains(payload)) {
        return FreeResult::Outside;
    }
    Block* block = reinterpret_cast<Block*>(static_cast<uint8_t*>(payload) - kHeaderSize);
    if (!(block->size & kAllocatedBit) || block->next != 0) {
        return FreeResult::NotAllocated;
    }
    uint32_t size = block->size & ~kAllocatedBit;
    if (size < kHeaderSize || size - kHeaderSize >= region_size_ ||
        offset_of(block) + size > end_) {
        return FreeResult::BadSize;
    }
    block->size = size;
    free_bytes_ += size;
    *block_size = size;
    memset(payload, 0, size - kHeaderSize);
    insert_free(block);
    return FreeResult::Ok;
}

void HeapRegion::insert_free(Block* block) {
    uint32_t offset = offset_of(block);
    Block* previous = &start_;
    while (previous->next < offset) {
        previous = at(previous->next);
    }
    // Merge with the block below when they touch.
    if (previous != &start_ && offset_of(previous) + previous->size == offset) {
        previous->size += block->size;
        block = previous;
        offset = offset_of(block);
    }
    // Merge with the block above when they touch (never with the end marker).
    uint32_t next = previous->next;
    if (offset + block->size == next && next != end_) {
        block->size += at(next)->size;
        block->next = at(next)->next;
    } else {
        block->next = next;
    }
    if (block != previous) {
        previous->next = offset;
    }
}

size_t HeapRegion::largest_free_block() const {
    uint32_t largest = 0;
    for (uint32_t offset = start_.next; offset && offset != end_; offset = at(offset)->next) {
        if (at(offset)->size > largest) {
            largest = at(offset)->size;
        }
    }
    return largest > kHeaderSize ? largest - kHeaderSize : 0;
}

size_t HeapRegion::free_block_count() const {
    size_t count = 0;
    for (uint32_t offset = start_.next; offset && offset != end_; offset = at(offset)->next) {
        count++;
    }
    return count;
}

}  // namespace kelo
