// The system heap: one HeapRegion over the board's heap region,
// serialised by suspending the scheduler, with per-thread tracking.
#include <FreeRTOS.h>
#include <string.h>
#include <task.h>

#include "heap_region.h"
#include "kelo/allocator.h"
#include "kelo/board.h"
#include "kelo/check.h"
#include "kelo/memmgr.h"
#include "kelo/thread.h"
#include "mmio/cpu.h"

namespace {

using AllocDict = kelo::UnorderedMap<uintptr_t, uint32_t>;
using ThreadDict = kelo::UnorderedMap<uintptr_t, AllocDict>;

kelo::HeapRegion heap;
// Maps a traced thread's id to its recorded blocks, each an address with its block size. It stays
// null until init_heap has finished, and the trace functions do nothing while it is null.
ThreadDict* thread_dict;
// Recording is off while this is above 0. Changing the dictionaries allocates and frees on this
// same heap, and without the counter those calls would be recorded in turn and recurse.
uint32_t trace_depth;

// IPSR holds the number of the active exception and is 0 in thread code. Suspending the scheduler
// does not hold off interrupts, so the lock used here would not protect the heap from a handler.
void check_not_isr() {
    if (cpu_get_ipsr() != 0) {
        kelo_crash("memmgt in ISR");
    }
}

// Outside the scheduler's reach before it starts; suspension nests.
class SchedulerLock {
  public:
    SchedulerLock() { vTaskSuspendAll(); }
    ~SchedulerLock() { (void)xTaskResumeAll(); }
};

// heap.init has to come first: making the dictionary calls back into pvPortMalloc, which would
// start this function again if the heap were not yet initialised.
void init_heap() {
    void* start = nullptr;
    size_t size_bytes = 0;
    kelo_board()->heap_region(&start, &size_bytes);
    kelo_check(start && size_bytes > 2 * kelo::HeapRegion::kHeaderSize);
    {
        SchedulerLock lock;
        heap.init(start, size_bytes);
        trace_depth++;
    }
    // The dictionary lives on this heap; raising the depth keeps it unrecorded.
    ThreadDict* dict = kelo::make<ThreadDict>();
    {
        SchedulerLock lock;
        thread_dict = dict;
        trace_depth--;
    }
}

// Called with the scheduler suspended. Only threads that already have an entry are recorded. The
// assignment overwrites an old entry for the same address, which can remain after another thread
// freed that block.
void trace_malloc(void* pointer, uint32_t block_size) {
    if (!pointer || kelo_thread_get_current_id() == nullptr || trace_depth || !thread_dict) {
        return;
    }
    trace_depth++;
    auto found = thread_dict->find((uintptr_t)kelo_thread_get_current_id());
    if (found != thread_dict->end()) {
        found->second[(uintptr_t)pointer] = block_size;
    }
    trace_depth--;
}

// Looks only in the current thread's records. A block freed by a different thread stays listed
// under the one that allocated it, and memmgr_heap_get_thread_memory filters it out later.
void trace_free(void* pointer) {
    if (kelo_thread_get_current_id() == nullptr || trace_depth || !thread_dict) {
        return;
    }
    trace_depth++;
    auto found = thread_dict->find((uintptr_t)kelo_thread_get_current_id());
    if (found != thread_dict->end()) {
        found->second.erase((uintptr_t)pointer);
    }
    trace_depth--;
}

}  // namespace

// Never returns null: size 0 and exhaustion both end in a crash with their own message. The first
// call sets up the heap, and the memory returned is zeroed.
extern "C" void* pvPortMalloc(size_t xWantedSize) {
    check_not_isr();
    if (!heap.initialised()) {
        init_heap();
    }
    void* result;
    kelo::HeapRegion::Result why;
    uint32_t block_size;
    {
        // Allocation and recording share one lock, so no other thread can run between them. The
        // crash checks and the clearing come after it is released.
        SchedulerLock lock;
        result = heap.allocate(xWantedSize, &why, &block_size);
        trace_malloc(result, block_size);
    }
    if (!result) {
        kelo_crash(why == kelo::HeapRegion::Result::Zero ? "malloc(0)" : "out of memory");
    }
    if ((uintptr_t)result % kelo::HeapRegion::kAlignment) {
        kelo_crash("FreeRTOS Assert");
    }
    // The whole payload, slack included: realloc copies it, and the region's
    // memory is not clean at power-on.
    memset(result, 0, block_size - kelo::HeapRegion::kHeaderSize);
    return result;
}

// Null is accepted and ignored, but the interrupt check comes first and applies to null as well.
extern "C" void vPortFree(void* pv) {
    check_not_isr();
    if (!pv) {
        return;
    }
    kelo::HeapRegion::FreeResult result;
    {
        SchedulerLock lock;
        uint32_t block_size;
        result = heap.release(pv, &block_size);
        // The record is removed only after a successful release and under the same lock, before
        // another thread could be given the address.
        if (result == kelo::HeapRegion::FreeResult::Ok) {
            trace_free(pv);
        }
    }
    switch (result) {
        case kelo::HeapRegion::FreeResult::Ok:
            return;
        case kelo::HeapRegion::FreeResult::NotAllocated:
            kelo_crash("FreeRTOS Assert");
        case kelo::HeapRegion::FreeResult::Outside:
        case kelo::HeapRegion::FreeResult::BadSize:
            break;
    }
    kelo_assert(false);
}

extern "C" size_t xPortGetTotalHeapSize(void) {
    kelo_assert(heap.initialised());
    return heap.total_size();
}

extern "C" size_t xPortGetFreeHeapSize(void) {
    return heap.free_bytes();
}

extern "C" size_t xPortGetMinimumEverFreeHeapSize(void) {
    return heap.minimum_ever_free();
}

// Gives 0 before the first allocation, where xPortGetTotalHeapSize asserts.
extern "C" size_t memmgr_get_total_heap(void) {
    return heap.initialised() ? heap.total_size() : 0;
}
extern "C" size_t memmgr_get_free_heap(void) {
    return heap.free_bytes();
}
extern "C" size_t memmgr_get_minimum_free_heap(void) {
    return heap.minimum_ever_free();
}

extern "C" size_t memmgr_heap_get_max_free_block(void) {
    SchedulerLock lock;
    return heap.largest_free_block();
}

extern "C" void* kelo_malloc(size_t size) {
    return pvPortMalloc(size);
}
extern "C" void kelo_free(void* ptr) {
    vPortFree(ptr);
}

// Needs no clearing of its own because pvPortMalloc returns zeroed memory. A count or size of 0
// crashes as malloc(0).
extern "C" void* kelo_calloc(size_t count, size_t size) {
    size_t total;
    // An overflowing product must not turn into a small block.
    if (__builtin_mul_overflow(count, size, &total)) {
        kelo_crash("out of memory");
    }
    return pvPortMalloc(total);
}

// Always moves to a new block, even when shrinking, so both blocks must fit on the heap at once
// and the old pointer is invalid afterwards. Size 0 frees and returns null, and a null `ptr` makes
// this a plain allocation.
extern "C" void* kelo_realloc(void* ptr, size_t size) {
    if (size == 0) {
        vPortFree(ptr);
        return nullptr;
    }
    void* fresh = pvPortMalloc(size);
    if (ptr) {
        kelo_assert(heap.is_allocated(ptr));
        const kelo::HeapRegion::Block* old = reinterpret_cast<const kelo::HeapRegion::Block*>(
            static_cast<uint8_t*>(ptr) - kelo::HeapRegion::kHeaderSize);
        // The size field also carries the allocated bit and counts the header, so both are taken
        // off. The payload can exceed what was first asked for, and copying the smaller of the two
        // sizes keeps a shrinking call inside the new block.
        size_t old_payload =
            (old->size & ~kelo::HeapRegion::kAllocatedBit) - kelo::HeapRegion::kHeaderSize;
        memcpy(fresh, ptr, old_payload < size ? old_payload : size);
        vPortFree(ptr);
    }
    return fresh;
}

extern "C" char* kelo_strdup(const char* s) {
    kelo_check(s);
    // Counts the terminator, so an empty string asks for 1 byte and never for malloc(0).
    size_t size = strlen(s) + 1;
    char* copy = static_cast<char*>(pvPortMalloc(size));
    memcpy(copy, s, size);
    return copy;
}

// The board's pool is optional. The heap takes over both when there is no pool function and when
// it returns null.
extern "C" void* memmgr_alloc_from_pool(size_t size) {
    void* (*pool_alloc)(size_t) = kelo_board()->pool_alloc;
    void* memory = pool_alloc ? pool_alloc(size) : nullptr;
    return memory ? memory : pvPortMalloc(size);
}

// Sets up the heap if needed, because thread_dict is created there. Blocks allocated before this
// call are not counted, and enabling a thread twice fails the check.
extern "C" void memmgr_heap_enable_thread_trace(KeloThreadId thread_id) {
    if (!heap.initialised()) {
        init_heap();
    }
    bool added;
    {
        SchedulerLock lock;
        trace_depth++;
        added = thread_dict->try_emplace((uintptr_t)thread_id).second;
        trace_depth--;
    }
    kelo_check(added);
}

extern "C" void memmgr_heap_disable_thread_trace(KeloThreadId thread_id) {
    bool removed;
    {
        SchedulerLock lock;
        // Erasing the entry frees its inner map on this heap, so recording is held off meanwhile.
        trace_depth++;
        removed = thread_dict && thread_dict->erase((uintptr_t)thread_id) == 1;
        trace_depth--;
    }
    // Fails for a thread that was not being traced. It is checked after the lock is released.
    kelo_check(removed);
}

// SIZE_MAX means that the thread is not traced, while 0 means that it is traced but holds no live
// recorded block. The sizes added up include the block headers, so the sum exceeds what the thread
// asked for.
extern "C" size_t memmgr_heap_get_thread_memory(KeloThreadId thread_id) {
    SchedulerLock lock;
    if (!thread_dict) {
        return SIZE_MAX;
    }
    trace_depth++;
    size_t total = SIZE_MAX;
    auto found = thread_dict->find((uintptr_t)thread_id);
    if (found != thread_dict->end()) {
        total = 0;
        for (const auto& [address, size] : found->second) {
            // Blocks another thread freed in the meantime are skipped.
            if (heap.is_allocated(reinterpret_cast<void*>(address))) {
                total += size;
            }
        }
    }
    trace_depth--;
    return total;
}
