// Layout of the event loop, shared by the loop and its timers.
#pragma once

#include "intrusive_list.h"
#include "kelo/allocator.h"
#include "kelo/event_loop.h"

typedef uint8_t KeloEventLoopState;
enum {
    KeloEventLoopStateStopped = 0,
    KeloEventLoopStateRunning = 1,
};

// Bits of the owner's task notification at index 2.
enum {
    KeloEventLoopFlagEvent = 1u << 0,
    KeloEventLoopFlagStop = 1u << 1,
    KeloEventLoopFlagTimer = 1u << 2,
    KeloEventLoopFlagPending = 1u << 3,
    KeloEventLoopFlagCustom = 1u << 4,
    // Covers bits 0 to 4. A new flag has to be included, or the wait in kelo_event_loop_run would
    // not clear it.
    KeloEventLoopFlagAll = 0x1Fu,
};

typedef uint8_t KeloEventLoopProcessStatus;
enum {
    KeloEventLoopProcessStatusComplete = 0,
    // The level still holds after the callback, so the item is queued again.
    KeloEventLoopProcessStatusIncomplete = 1,
    KeloEventLoopProcessStatusFreeLater = 2,
};

typedef uint8_t KeloEventLoopTimerRequest;
enum {
    // Also means the timer is not in timer_queue; a timer in the queue carries one of the other
    // values.
    KeloEventLoopTimerRequestNone = 0,
    KeloEventLoopTimerRequestStart = 1,
    KeloEventLoopTimerRequestStop = 2,
    KeloEventLoopTimerRequestFree = 3,
};

// One subscription, reachable from the loop's tree and from the object's link; created on
// subscribing and freed by the loop.
struct KeloEventLoopItem {
    KeloEventLoop* owner;  // null once the item is being discarded
    KeloEventLoopEvent event;
    KeloEventLoopObject* object;
    const KeloEventLoopContract* contract;
    KeloEventLoopEventCallback callback;
    void* callback_context;
    kelo::ListLink<KeloEventLoopItem> waiting_link;
    // Mirrors membership in waiting_list; both change within one critical section.
    bool waiting;
};

struct KeloEventLoopTimer {
    KeloEventLoop* owner;
    KeloEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;
    // Tick at which the current period began; the deadline is start_time plus interval, modulo
    // 2^32.
    uint32_t start_time;
    // Interval asked for by the latest start; copied to interval when that request is processed.
    uint32_t next_interval;
    kelo::ListLink<KeloEventLoopTimer> timer_link;
    kelo::ListLink<KeloEventLoopTimer> request_link;
    KeloEventLoopTimerRequest request;
    // True while the timer is on timer_list.
    bool active;
    bool periodic;
};

struct KeloEventLoopPendingQueueItem {
    KeloEventLoopPendingCallback callback;
    void* context;
    KeloEventLoopPendingQueueItem* next;
};

struct KeloEventLoopTick {
    uint32_t interval;
    uint32_t prev_time;
    KeloEventLoopTickCallback callback;
    void* callback_context;
};

struct KeloEventLoopCustom {
    uint32_t events;
    KeloEventLoopCustomCallback callback;
    void* context;
};

struct KeloEventLoop {
    KeloThreadId thread_id;
    volatile KeloEventLoopState state;
    // Item whose callback is running, otherwise null; unsubscribing compares against it.
    KeloEventLoopItem* volatile current_item;
    kelo::Map<KeloEventLoopObject*, KeloEventLoopItem*> tree;
    // Filled from other contexts too, so it is accessed in a critical section during a run.
    kelo::IntrusiveList<KeloEventLoopItem, &KeloEventLoopItem::waiting_link> waiting_list;
    // Sorted with the soonest deadline first.
    kelo::IntrusiveList<KeloEventLoopTimer, &KeloEventLoopTimer::timer_link> timer_list;
    kelo::IntrusiveList<KeloEventLoopTimer, &KeloEventLoopTimer::request_link> timer_queue;
    KeloEventLoopPendingQueueItem* pending_head;
    KeloEventLoopPendingQueueItem* pending_tail;
    KeloEventLoopTick tick;
    KeloEventLoopCustom custom;
};

// Sets loop flags in the owner's notification; any context.
void kelo_event_loop_notify(KeloEventLoop* instance, uint32_t flags);
void kelo_event_loop_check_owner(const KeloEventLoop* instance);

// Timer and tick parts of a pass (event_loop_timer.cpp).
uint32_t kelo_event_loop_get_timer_wait_time(const KeloEventLoop* instance);
uint32_t kelo_event_loop_get_tick_wait_time(const KeloEventLoop* instance);
void kelo_event_loop_process_timer_queue(KeloEventLoop* instance);
// Returns true if a callback ran, which postpones the tick to a later pass.
bool kelo_event_loop_process_expired_timers(KeloEventLoop* instance);
void kelo_event_loop_process_tick(KeloEventLoop* instance);
void kelo_event_loop_tick_start(KeloEventLoop* instance);
