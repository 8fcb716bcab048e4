// Kernel-internal interfaces between tasks, queues, event groups, stream
// buffers and timers. Every caller holds a critical section unless noted.
#pragma once

#include "FreeRTOS.h"
#include "list.h"
#include "portable.h"
#include "task.h"

// Charges and checks every kernel entry (the port decides what that means).
#define KERNEL_CALL() vPortKernelCall(__func__)

// True inside an exception handler.
bool kernel_in_isr();

// 64-bit tick count: wrapping needs no special lists.
uint64_t kernel_tick64();

// Key of a waiter on a priority-sorted event list (most urgent first); the
// marker bit tells these apart from event-group waiters' values.
constexpr uint64_t kEventKeyOrdered = 1ull << 40;
inline uint64_t kernel_event_key(UBaseType_t priority) {
    return kEventKeyOrdered | (configMAX_PRIORITIES - priority);
}
inline UBaseType_t kernel_event_key_priority(uint64_t key) {
    return configMAX_PRIORITIES - (UBaseType_t)(key & ~kEventKeyOrdered);
}

// Blocks the running task on `list` (sorted by priority) for up to `ticks`.
// The caller then yields and leaves its critical section.
void kernel_place_on_event_list(List_t* list, TickType_t ticks);
// The same for lists that are not sorted (event groups): `value` is kept in
// the task's event item for the waker.
void kernel_place_on_unordered_event_list(List_t* list, uint64_t value, TickType_t ticks);
// Wakes the head of `list`; pdTRUE when it outranks the running task.
BaseType_t kernel_remove_from_event_list(List_t* list);
// Wakes the owner of `item`, storing `value` for it; pdTRUE as above.
BaseType_t kernel_remove_from_unordered_event_list(ListItem_t* item, uint64_t value);
// Blocks the running task without an object (delays, notifications).
void kernel_add_current_to_delayed_list(TickType_t ticks, bool can_block_indefinitely);
// Asks for a switch from task or interrupt context.
void kernel_yield_if_higher(BaseType_t higher, BaseType_t* woken);

// Mutex priority inheritance.
void kernel_priority_inherit(StaticTask_t* holder);
bool kernel_priority_disinherit(StaticTask_t* holder);
void kernel_priority_disinherit_after_timeout(StaticTask_t* holder, UBaseType_t highest_waiter);
StaticTask_t* kernel_increment_mutex_held_count();
// The running task once the scheduler runs; null before.
StaticTask_t* kernel_current_task();

// Critical nesting of the running task (a kernel-wide count before start).
UBaseType_t* kernel_critical_nesting();
