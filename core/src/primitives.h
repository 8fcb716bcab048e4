// Object layouts of the primitives: the kernel's static structure first, then
// the event-loop link.
#pragma once

#include <FreeRTOS.h>
#include <event_groups.h>
#include <queue.h>
#include <semphr.h>
#include <stream_buffer.h>
#include <timers.h>

#include "kelo/event_flag.h"
#include "kelo/event_loop.h"
#include "kelo/message_queue.h"
#include "kelo/mutex.h"
#include "kelo/semaphore.h"
#include "kelo/stream_buffer.h"
#include "kelo/timer.h"

// The container has to stay first: the kernel handle is the object's own address, which allocation
// checks.
struct KeloMutex {
    StaticSemaphore_t container;
    KeloEventLoopLink event_loop_link;
    // Needed on each acquire and release, as recursive mutexes have their own kernel calls.
    KeloMutexType type;
};

struct KeloSemaphore {
    StaticSemaphore_t container;
    KeloEventLoopLink event_loop_link;
    uint32_t max_count;
};

struct KeloEventFlag {
    StaticEventGroup_t container;
    KeloEventLoopLink event_loop_link;
};

// One allocation holds this object followed by msg_count * msg_size bytes of messages. Both
// numbers are kept so the getters can answer without asking the kernel.
struct KeloMessageQueue {
    StaticQueue_t container;
    KeloEventLoopLink event_loop_link;
    uint32_t msg_count;
    uint32_t msg_size;
    uint8_t* storage;  // follows in the same allocation
};

struct KeloStreamBuffer {
    StaticStreamBuffer_t container;
    KeloEventLoopLink event_loop_link;
    size_t size;
    size_t trigger_level;
    // The kernel's ring buffer keeps one byte unused to tell full from empty, so holding 16 bytes
    // takes 17.
    uint8_t* storage;  // size + 1 bytes, in the same allocation
};

// Has no event loop link, unlike the other objects here.
struct KeloTimer {
    StaticTimer_t container;
    KeloTimerCallback cb_func;
    void* cb_context;
};

// True while either direction has a subscriber. The free functions check it before giving the
// memory back.
static inline bool kelo_event_loop_link_in_use(const KeloEventLoopLink* link) {
    return link->item_in || link->item_out;
}

extern "C" {
// Each contract pairs an object's get_link with its get_level function, and both receive the
// object untyped.
extern const KeloEventLoopContract kelo_message_queue_event_loop_contract;
extern const KeloEventLoopContract kelo_semaphore_event_loop_contract;
extern const KeloEventLoopContract kelo_stream_buffer_event_loop_contract;

KeloEventLoopLink* kelo_message_queue_event_loop_get_link(KeloEventLoopObject* object);
bool kelo_message_queue_event_loop_get_level(KeloEventLoopObject* object, KeloEventLoopEvent event);
KeloEventLoopLink* kelo_semaphore_event_loop_get_link(KeloEventLoopObject* object);
bool kelo_semaphore_event_loop_get_level(KeloEventLoopObject* object, KeloEventLoopEvent event);
KeloEventLoopLink* kelo_stream_buffer_event_loop_get_link(KeloEventLoopObject* object);
bool kelo_stream_buffer_event_loop_get_level(KeloEventLoopObject* object, KeloEventLoopEvent event);
}
