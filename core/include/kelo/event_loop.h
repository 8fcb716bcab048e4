// KeloEventLoop: one thread waits for many things and handles each in a
// callback in that thread: message queues, stream buffers, semaphores, timers,
// a periodic tick, custom event bits and a stop request.
//
// The loop belongs to the thread that created it: configuration, run and free
// from any other thread are fatal. Other threads and interrupts only change the
// watched objects, stop the loop or set custom bits.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "kelo/base.h"
#include "kelo/message_queue.h"
#include "kelo/semaphore.h"
#include "kelo/stream_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KeloEventLoop KeloEventLoop;
typedef struct KeloEventLoopItem KeloEventLoopItem;
typedef struct KeloEventLoopTimer KeloEventLoopTimer;
// Any watched primitive (message queue, stream buffer, semaphore).
typedef void KeloEventLoopObject;

typedef uint32_t KeloEventLoopEvent;
enum {
    KeloEventLoopEventIn = 0x00000001,   // something can be taken
    KeloEventLoopEventOut = 0x00000002,  // something can be given
    KeloEventLoopEventMask = 0x00000003,
    // Called once per change instead of while the condition holds.
    KeloEventLoopEventFlagEdge = 0x00000004,
    // Unsubscribed before its first callback.
    KeloEventLoopEventFlagOnce = 0x00000008,
};
#define KeloEventLoopEventFlagMask 0xFFFFFFFCu
#define KeloEventLoopEventReserved 0xFFFFFFFFu

// Signals handled through the owner thread's signal callback.
enum {
    KeloSignalExit = 0,
    KeloSignalAboutToExit = 1,
    KeloSignalCustom = 100,
};

// A level callback must consume from the object (take the message, read the
// bytes, take the token); an edge callback is only told that it happened.
typedef void (*KeloEventLoopEventCallback)(KeloEventLoopObject* object, void* context);
typedef void (*KeloEventLoopCustomCallback)(uint32_t events, void* context);
typedef void (*KeloEventLoopTimerCallback)(void* context);
typedef void (*KeloEventLoopTickCallback)(void* context);
typedef void (*KeloEventLoopPendingCallback)(void* context);

// Where a primitive keeps the loop items watching its In and Out sides.
typedef struct {
    KeloEventLoopItem* item_in;
    KeloEventLoopItem* item_out;
} KeloEventLoopLink;

// How the loop reaches a kind of object.
typedef struct {
    KeloEventLoopLink* (*get_link)(KeloEventLoopObject* object);
    bool (*get_level)(KeloEventLoopObject* object, KeloEventLoopEvent event);
} KeloEventLoopContract;

KeloEventLoop* kelo_event_loop_alloc(void);
// Only stopped, with every timer freed and nothing subscribed.
void kelo_event_loop_free(KeloEventLoop* instance);
// Runs until stopped.
void kelo_event_loop_run(KeloEventLoop* instance);
// Any context; takes effect at the loop's next wake-up.
void kelo_event_loop_stop(KeloEventLoop* instance);

// One subscription per object and loop; one In and one Out watcher per object
// in the whole system. A level subscription whose condition already holds is
// served on the first pass.
void kelo_event_loop_subscribe_message_queue(KeloEventLoop* instance,
                                             KeloMessageQueue* message_queue,
                                             KeloEventLoopEvent event,
                                             KeloEventLoopEventCallback callback, void* context);
void kelo_event_loop_subscribe_stream_buffer(KeloEventLoop* instance,
                                             KeloStreamBuffer* stream_buffer,
                                             KeloEventLoopEvent event,
                                             KeloEventLoopEventCallback callback, void* context);
void kelo_event_loop_subscribe_semaphore(KeloEventLoop* instance, KeloSemaphore* semaphore,
                                         KeloEventLoopEvent event,
                                         KeloEventLoopEventCallback callback, void* context);
void kelo_event_loop_object_subscribe(KeloEventLoop* instance, KeloEventLoopObject* object,
                                      const KeloEventLoopContract* contract,
                                      KeloEventLoopEvent event, KeloEventLoopEventCallback callback,
                                      void* context);
// Allowed from the object's own callback (the item is freed after it returns).
void kelo_event_loop_unsubscribe(KeloEventLoop* instance, KeloEventLoopObject* object);

// Any context: ORs `events` into the pending custom bits.
void kelo_event_loop_set_custom_event(KeloEventLoop* instance, uint32_t events);
// Owner only; bits already pending are delivered on the next pass.
void kelo_event_loop_set_custom_event_callback(KeloEventLoop* instance,
                                               KeloEventLoopCustomCallback callback, void* context);

// Adds a call that runs in the loop's thread on its next pass, after the calls
// already pending (first in, first out). Any thread; not from interrupts.
void kelo_event_loop_pend_callback(KeloEventLoop* instance, KeloEventLoopPendingCallback callback,
                                   void* context);

// Installed as the owner's signal callback while the loop runs: KeloSignalExit
// stops the loop.
bool kelo_event_loop_signal_callback(uint32_t signal, void* arg, void* context);

// Called by the primitives after each change; safe from interrupts.
void kelo_event_loop_link_notify(KeloEventLoopLink* link, KeloEventLoopEvent event);

// Timers run their callbacks in the loop's thread. Owner-thread only, except
// the two queries.
typedef uint8_t KeloEventLoopTimerType;
enum {
    KeloEventLoopTimerTypeOnce = 0,
    KeloEventLoopTimerTypePeriodic = 1,
};

KeloEventLoopTimer* kelo_event_loop_timer_alloc(KeloEventLoop* instance,
                                                KeloEventLoopTimerCallback callback,
                                                KeloEventLoopTimerType type, void* context);
// Released when the loop processes the request; the timer must not be used
// afterwards.
void kelo_event_loop_timer_free(KeloEventLoopTimer* timer);
// Counted from when the loop processes the request.
void kelo_event_loop_timer_start(KeloEventLoopTimer* timer, uint32_t interval);
void kelo_event_loop_timer_restart(KeloEventLoopTimer* timer);
// Deactivates the timer on the loop's next pass.
void kelo_event_loop_timer_stop(KeloEventLoopTimer* timer);
// Ticks until expiry; 0 when due or inactive.
uint32_t kelo_event_loop_timer_get_remaining_time(const KeloEventLoopTimer* timer);
uint32_t kelo_event_loop_timer_get_interval(const KeloEventLoopTimer* timer);
bool kelo_event_loop_timer_is_running(const KeloEventLoopTimer* timer);

// One periodic callback per loop; a null callback switches it off, a non-null
// one needs a non-zero interval. A loop that fell behind catches up one tick
// per pass.
void kelo_event_loop_tick_set(KeloEventLoop* instance, uint32_t interval,
                              KeloEventLoopTickCallback callback, void* context);

#ifdef __cplusplus
}
#endif
