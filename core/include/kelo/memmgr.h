// The system heap: first fit over an address-ordered free list with
// coalescing, 8-byte headers and alignment. Every allocation is zero-filled,
// every freed block wiped. It never returns null: exhaustion ("out of memory"),
// a zero-size request ("malloc(0)") and use from an interrupt ("memmgt in
// ISR") crash. Threads are serialised by suspending the scheduler.
//
// On the device the standard malloc family, the C++ allocation operators and
// the kernel's pvPortMalloc/vPortFree are this heap. On the host the same
// entry points are available under the names below, so the simulator's own
// memory stays apart from the firmware's.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kelo/base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Zeroed, 8-byte aligned, never null.
void* kelo_malloc(size_t size);
// Null is ignored; a double free or a foreign pointer crashes.
void kelo_free(void* ptr);
// The product is checked: an overflowing request is "out of memory".
void* kelo_calloc(size_t count, size_t size);
// Size 0 frees and returns null; otherwise always moves the data.
void* kelo_realloc(void* ptr, size_t size);
// Null is fatal.
char* kelo_strdup(const char* s);

// Memory that is never freed (service threads, kernel task memory).
void* memmgr_alloc_from_pool(size_t size);

size_t memmgr_get_total_heap(void);
size_t memmgr_get_free_heap(void);
size_t memmgr_get_minimum_free_heap(void);
// Size of the largest free block's payload.
size_t memmgr_heap_get_max_free_block(void);

// Per-thread allocation tracking.
void memmgr_heap_enable_thread_trace(KeloThreadId thread_id);
void memmgr_heap_disable_thread_trace(KeloThreadId thread_id);
// Bytes (block sizes, headers included) still allocated by the thread, or
// SIZE_MAX when it is not traced.
size_t memmgr_heap_get_thread_memory(KeloThreadId thread_id);

// Kernel-style names (on the host too).
void* pvPortMalloc(size_t xWantedSize);
void vPortFree(void* pv);
size_t xPortGetTotalHeapSize(void);
size_t xPortGetFreeHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);

#ifdef __cplusplus
}
#endif
