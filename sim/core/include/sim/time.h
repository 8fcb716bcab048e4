// Device time and the event queue of the simulated board.
//
// One 64-bit clock in nanoseconds. Models schedule their completions as events;
// events run in (time, priority, sequence) order so that ties break the same way
// on every run. An event callback runs on whichever simulated context advanced
// time (a task or the idle loop), with the CPU baton held: it may touch model
// state and raise interrupt lines, but must not block or call the kernel.
#pragma once

#include <cstdint>
#include <functional>

namespace sim {

using Nanoseconds = uint64_t;

constexpr Nanoseconds kMicrosecond = 1000;
constexpr Nanoseconds kMillisecond = 1000 * kMicrosecond;
constexpr Nanoseconds kSecond = 1000 * kMillisecond;

// Handle of a scheduled event; 0 is never a valid id.
using EventId = uint64_t;

// Current device time.
Nanoseconds now();

// Schedules `fn` at absolute device time `at` (clamped to now when in the past).
// Lower `priority` runs first among events due at the same time.
EventId schedule_at(Nanoseconds at, std::function<void()> fn, int priority = 0);

// Schedules `fn` `delay` nanoseconds from now.
EventId schedule_in(Nanoseconds delay, std::function<void()> fn, int priority = 0);

// Cancels a pending event; returns false when it already ran or was cancelled.
bool cancel(EventId id);

// Charges `cost` of device time to the running code (register accesses, kernel
// calls, modelled computation), running every event that falls due.
void consume(Nanoseconds cost);

}  // namespace sim
