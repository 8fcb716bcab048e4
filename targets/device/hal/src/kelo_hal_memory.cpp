/*
 * Describes one memory region to its callers and offers no allocator of its own: allocation
 * requests get null and heap tracking is reported as off.
 */
#include "kelo_hal_memory.h"

#include "kelo/check.h"

#if defined(__arm__)
// Linker symbols: the end of the zero-initialised data and the heap's end.
extern "C" uint8_t _ebss[];
extern "C" uint8_t _heap_end[];
static KeloHalMemoryRegion region = {_ebss, 0};
#else
static KeloHalMemoryRegion region = {nullptr, 0};
#endif

extern "C" {

const KeloHalMemoryRegion* kelo_hal_memory_get_region(size_t index) {
    // Index 0 is the one valid region.
    kelo_check(index == 0);
#if defined(__arm__)
    // The size is worked out on the first call, unless kelo_hal_memory_set_heap_region has already
    // stored a nonzero one.
    if (region.size_bytes == 0)
        region.size_bytes = (size_t)(_heap_end - _ebss);
#endif
    return &region;
}

void* kelo_hal_memory_alloc(size_t size) {
    (void)size;
    return nullptr;
}

KeloBoardHeapTrack kelo_hal_memory_get_heap_track_mode(void) {
    return KeloBoardHeapTrackNone;
}

void kelo_hal_memory_set_heap_region(void* start, size_t size_bytes) {
    region.start = start;
    region.size_bytes = size_bytes;
}

}  // extern "C"
