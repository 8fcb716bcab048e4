// What the runtime needs of the board it runs on. The hardware layer fills
// one of these and the image's start-up hands it over before `kelo_init`, so
// the runtime never names the hardware layer and neither needs the other to
// link.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KeloBoardHeapTrackNone = 0,
    KeloBoardHeapTrackMain = 1,
    KeloBoardHeapTrackTree = 2,  // threads inherit tracing from their creator
    KeloBoardHeapTrackAll = 3,
} KeloBoardHeapTrack;

typedef struct {
    // The heap's memory, asked for once at the first allocation. A region
    // without start or too small for one block is fatal.
    void (*heap_region)(void** start, size_t* size_bytes);
    // A separate pool for `memmgr_alloc_from_pool`, or NULL when it has none
    // (the heap serves then). May itself be NULL.
    void* (*pool_alloc)(size_t size);
    // Which new threads get their allocations recorded.
    KeloBoardHeapTrack (*heap_track_mode)(void);
    // Busy wait on the cycle counter; works with interrupts masked.
    void (*delay_us)(uint32_t microseconds);
    // Name of an exception number for the crash report, or NULL.
    const char* (*exception_name)(uint8_t exception_number);
    // Called last in a crash report, before the halt: keeps the debug
    // interface powered so that a probe can attach. May be NULL.
    void (*crash_halt)(void);
} KeloBoardPort;

// Hands the board over; before `kelo_init`, once per boot. A null port is fatal.
void kelo_board_set(const KeloBoardPort* port);

// The board handed over; fatal before `kelo_board_set`.
const KeloBoardPort* kelo_board(void);

#ifdef __cplusplus
}
#endif
