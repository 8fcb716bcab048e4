// KeloThread: one kernel task with a life cycle, a return code, an application
// id inherited from its creator, its own stack, 31 flag bits, a signal slot and
// deferred deletion through the scrubber running in "Init".
//
// Argument and state violations are fatal checks; the flag operations report
// errors through values with bit 31 set (KeloFlagError...).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kelo/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KeloThread KeloThread;

typedef uint8_t KeloThreadState;
enum {
    KeloThreadStateStopped = 0,
    KeloThreadStateStopping = 1,
    KeloThreadStateStarting = 2,
    KeloThreadStateRunning = 3,
};

// Larger is more urgent; the kernel has 32 levels.
typedef uint8_t KeloThreadPriority;
enum {
    KeloThreadPriorityIdle = 0,
    KeloThreadPriorityInit = 4,
    KeloThreadPriorityLowest = 14,
    KeloThreadPriorityLow = 15,
    KeloThreadPriorityNormal = 16,
    KeloThreadPriorityHigh = 17,
    KeloThreadPriorityHighest = 18,
    KeloThreadPriorityIsr = 31,
};

typedef int32_t (*KeloThreadCallback)(void* context);
typedef void (*KeloThreadStateCallback)(KeloThread* thread, KeloThreadState state, void* context);
// Returns true when the signal was handled.
typedef bool (*KeloThreadSignalCallback)(uint32_t signal, void* arg, void* context);

// Creates the scrub queue; once, from kelo_init.
void kelo_thread_init(void);

// A zero-filled ordinary thread (priority Normal; appid "driver" before the
// scheduler runs, else the creator's appid, else "unknown").
KeloThread* kelo_thread_alloc(void);
// kelo_thread_alloc, then name, stack size, callback, context.
KeloThread* kelo_thread_alloc_ex(const char* name, uint32_t stack_size, KeloThreadCallback callback,
                                 void* context);
// A service thread: object and stack from permanent memory; never returns,
// never freed.
KeloThread* kelo_thread_alloc_service(const char* name, uint32_t stack_size,
                                      KeloThreadCallback callback, void* context);
// Only for a stopped, non-service thread.
void kelo_thread_free(KeloThread* thread);

// Configuration: only while Stopped.
void kelo_thread_set_name(KeloThread* thread, const char* name);
void kelo_thread_set_appid(KeloThread* thread, const char* appid);
// Non-zero, at most 262140 and a multiple of 4; not for a service thread.
void kelo_thread_set_stack_size(KeloThread* thread, size_t stack_size);
void kelo_thread_set_callback(KeloThread* thread, KeloThreadCallback callback);
void kelo_thread_set_context(KeloThread* thread, void* context);
// At most 31.
void kelo_thread_set_priority(KeloThread* thread, KeloThreadPriority priority);
void kelo_thread_set_state_callback(KeloThread* thread, KeloThreadStateCallback callback);
void kelo_thread_set_state_context(KeloThread* thread, void* context);
// While Stopped, or by the thread itself.
void kelo_thread_set_signal_callback(KeloThread* thread, KeloThreadSignalCallback callback,
                                     void* context);

// Stopped -> Starting; a higher-priority thread runs before this returns.
void kelo_thread_start(KeloThread* thread);
// Waits (polling every 2 ticks) until Stopped; always true. Not on itself or
// on a service thread.
bool kelo_thread_join(KeloThread* thread);

KeloThreadState kelo_thread_get_state(KeloThread* thread);
const char* kelo_thread_get_name(KeloThreadId thread_id);
// Only while Stopped.
int32_t kelo_thread_get_return_code(KeloThread* thread);
KeloThreadSignalCallback kelo_thread_get_signal_callback(const KeloThread* thread);
void* kelo_thread_get_signal_context(const KeloThread* thread);
// Delivers a signal through the thread's signal callback; false when none
// handled it.
bool kelo_thread_signal(const KeloThread* thread, uint32_t signal, void* arg);

// The running kernel task, whatever it is (null before the scheduler runs).
KeloThreadId kelo_thread_get_current_id(void);
// The running task's thread object; null for kernel tasks and before start.
KeloThread* kelo_thread_get_current(void);
KeloThreadId kelo_thread_get_id(KeloThread* thread);
// "system" from an interrupt, for a null id or a task without thread object.
const char* kelo_thread_get_appid(KeloThreadId thread_id);
// Smallest free stack ever, in bytes, of the given task.
uint32_t kelo_thread_get_stack_space(KeloThreadId thread_id);

void kelo_thread_set_current_priority(KeloThreadPriority priority);
void kelo_thread_yield(void);

// ORs `flags` into the task's flag word; returns the word after the change or
// KeloFlagErrorParameter (null id, bit 31 set). Safe from interrupts.
uint32_t kelo_thread_flags_set(KeloThreadId thread_id, uint32_t flags);
// Waits for any (or all, KeloFlagWaitAll) of `flags`; clears them on return
// unless KeloFlagNoClear. Returns the flags seen, or KeloFlagErrorISR,
// KeloFlagErrorParameter, KeloFlagErrorResource (timeout 0) or
// KeloFlagErrorTimeout.
uint32_t kelo_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

// The scrubber loop; never returns.
__attribute__((noreturn)) void kelo_thread_scrub(void);

#ifdef __cplusplus
}
#endif
