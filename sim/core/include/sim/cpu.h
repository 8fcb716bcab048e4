// The simulated processor: one CPU shared by contexts on one host thread.
//
// Every simulated context (the reset context that runs the image's entry, and
// one per kernel task) is a fiber with its own host stack on the thread that
// called cpu_run; a switch saves the running context and resumes the next, so
// exactly one runs. PRIMASK, BASEPRI and the stack of active exceptions are
// kept per context. Exceptions run on the current context's stack at its
// preemption points: after every register access and kernel call, on
// unmasking, and in WFI.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/run.h"
#include "sim/time.h"

namespace sim {

struct Context;

struct RunOptions {
    // Device time at which the run ends with Outcome::TimeLimit; 0 for none.
    Nanoseconds time_limit = 0;
    // Host seconds without any scheduling point before the watchdog reports
    // the running context and stops the process; 0 disables it.
    unsigned watchdog_seconds = 10;
    // Paces device time to host time (1.0 = real time); 0 runs unpaced.
    double real_time_factor = 0;
};

// Runs `entry` as the reset context (thread mode, before any scheduler) and
// returns when the run ends: end_run() from a context, the time limit, or
// `entry` returning (Outcome::Fault, "reset entry returned"). Every model's
// reset() is called first. All contexts are torn down before it returns;
// the clock and event queue are left as they stand for inspection.
Outcome cpu_run(std::function<void()> entry, const RunOptions& options = {});

// True while a run is in progress.
bool cpu_running();

// Asks the run in progress to stop at its next preemption point with
// Outcome::Fault, detail "stopped from outside". Async-signal-safe (for a
// SIGINT handler); cleared when the next run starts.
void request_stop();
bool stop_requested();

// --- Kernel port -----------------------------------------------------------
// All of these are called from the running context only.

// A new context that first runs when it is first switched to; it then calls
// fn(arg) in thread mode, unmasked. `fn` must never return.
Context* context_create(const char* name, void (*fn)(void*), void* arg);
// Hands the CPU to `next` and waits until this context is switched back to.
void context_switch(Context* next);
// Ends a context that is not running (its stack is unwound, then freed).
void context_destroy(Context* ctx);
Context* context_current();

// Host stack the running context used below the point where it called
// context_mark_stack_base(), in bytes (an upper bound of the device's use:
// host frames are larger).
void context_mark_stack_base();
size_t context_stack_used();

// Called in place of the vector table's PendSV entry: the kernel's switch.
void set_pendsv_hook(void (*hook)(void));

// Active exception number of the running context (IPSR); 0 in thread mode.
uint32_t current_exception();
bool exception_active(int n);
int active_exception_count();

// Fatal unless the caller is a simulated context: used by every kernel entry,
// so that a kernel call from a foreign thread fails instead of hanging.
void require_context(const char* call);

// Name of the running context for messages ("Init", "main", "test thread"),
// with the active exception when there is one.
std::string context_description();

}  // namespace sim
