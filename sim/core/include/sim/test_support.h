// Test-side control of the simulated board: device time, the event queue and
// the run's state, for tests that drive models without the simulated CPU.
//
// These calls are made from the plain test thread, never from simulated code.
// An end_run() reached from the test thread (a bus fault, a model's own stop)
// cannot park the caller like a simulated context, so it throws RunEnded.
#pragma once

#include <stdexcept>
#include <string>

#include "sim/options.h"
#include "sim/run.h"
#include "sim/time.h"

namespace sim {

// Thrown by end_run() when it is called outside any simulated context.
class RunEnded : public std::runtime_error {
  public:
    RunEnded(Outcome outcome, const std::string& detail);
    Outcome outcome() const { return outcome_; }

  private:
    Outcome outcome_;
};

// Returns the whole simulation to its power-on state: time 0, no events, no
// model windows (the core's own System Control Space stays mapped), interrupt
// controller and debug state cleared, outcome Running, front-end registry
// untouched, the firmware's statics as at the process's first reset
// (sim/image_statics.h). Must not be called while a simulated run is in
// progress.
void reset_for_test();

// Runs every event due at or before `t` in order, then sets the clock to `t`
// (never backwards). Throws RunEnded when an event ends the run.
void advance_to(Nanoseconds t);

// advance_to(now() + delay).
void advance_by(Nanoseconds delay);

// Runs events until none is left or the clock would pass `limit`; returns
// true when the queue drained. Periodic models never drain, hence the limit.
bool run_until_idle(Nanoseconds limit = 3600 * kSecond);

// Time of the next pending event, or UINT64_MAX when there is none.
Nanoseconds next_event_time();

// How the run ended (Running while it goes on) and the detail given.
Outcome outcome();
const std::string& outcome_detail();

// Text for an outcome ("reset", "crashed", ...), for messages and summaries.
const char* outcome_name(Outcome outcome);

// The first registered option called `name` and fault kind called `kind`
// (sim/options.h); std::runtime_error when none is.
const Option& registered_option(const std::string& name);
const FaultKind& registered_fault_kind(const std::string& kind);

}  // namespace sim
