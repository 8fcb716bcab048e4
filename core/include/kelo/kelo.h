// The runtime: start-up entry points and every public header.
#pragma once

#include "kelo/api_lock.h"
#include "kelo/base.h"
#include "kelo/check.h"
#include "kelo/event_flag.h"
#include "kelo/event_loop.h"
#include "kelo/kernel.h"
#include "kelo/log.h"
#include "kelo/memmgr.h"
#include "kelo/message_queue.h"
#include "kelo/mutex.h"
#include "kelo/pubsub.h"
#include "kelo/record.h"
#include "kelo/semaphore.h"
#include "kelo/stream_buffer.h"
#include "kelo/string.h"
#include "kelo/thread.h"
#include "kelo/timer.h"

#ifdef __cplusplus
extern "C" {
#endif

// Threads, log, record registry, in that order. Before the scheduler starts,
// outside interrupts (fatal otherwise).
void kelo_init(void);
// Starts the scheduler; returns only if the kernel died.
void kelo_run(void);
// Runs the thread scrubber in the calling thread; never returns.
__attribute__((noreturn)) void kelo_background(void);

#ifdef __cplusplus
}
#endif
