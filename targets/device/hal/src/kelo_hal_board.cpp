/*
 * Gathers hardware functions into one constant table, with heap_region as an adapter that reports
 * memory region 0 as the heap.
 */
#include "kelo_hal_board.h"

#include "kelo_hal_cortex.h"
#include "kelo_hal_debug.h"
#include "kelo_hal_interrupt.h"
#include "kelo_hal_memory.h"

namespace {

void heap_region(void** start, size_t* size_bytes) {
    const KeloHalMemoryRegion* region = kelo_hal_memory_get_region(0);
    *start = region->start;
    *size_bytes = region->size_bytes;
}

}  // namespace

// The entries are matched by position, so their order must follow KeloBoardPort.
extern "C" const KeloBoardPort kelo_hal_board_port = {
    heap_region,
    kelo_hal_memory_alloc,
    kelo_hal_memory_get_heap_track_mode,
    kelo_hal_cortex_delay_us,
    kelo_hal_interrupt_get_name,
    kelo_hal_debug_enable,
};
