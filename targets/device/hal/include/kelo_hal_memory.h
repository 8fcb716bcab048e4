// Memory regions of the image.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kelo/board.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void* start;
    size_t size_bytes;
} KeloHalMemoryRegion;

// Region 0: the heap area after the image's static data. Any other index is a
// fatal check. The host build supplies the region through
// `kelo_hal_memory_set_heap_region` before start-up.
const KeloHalMemoryRegion* kelo_hal_memory_get_region(size_t index);

// No separate pool in this image: always NULL.
void* kelo_hal_memory_alloc(size_t size);

// KeloBoardHeapTrackNone.
KeloBoardHeapTrack kelo_hal_memory_get_heap_track_mode(void);

// Sets region 0 (host start-up and tests; on the device it comes from the linker).
void kelo_hal_memory_set_heap_region(void* start, size_t size_bytes);

#ifdef __cplusplus
}
#endif
