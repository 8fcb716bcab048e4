/*
 * Records how a simulated run ended and restores the simulator between tests. The outcome stays
 * Running until end_run stores the first ending, which the query functions then report until
 * reset_for_test clears it.
 */
#include "sim/run.h"

#include "sim/image_statics.h"
#include "sim/log_port.h"
#include "sim/test_support.h"
#include "sim_internal.h"

namespace sim {
namespace {

struct RunState {
    Outcome outcome = Outcome::Running;
    std::string detail;
};

RunState& state() {
    static RunState s;
    return s;
}

}  // namespace

RunEnded::RunEnded(Outcome outcome, const std::string& detail)
    : std::runtime_error(std::string("run ended: ") + outcome_name(outcome) +
                         (detail.empty() ? "" : ": ") + detail),
      outcome_(outcome) {}

void end_run(Outcome outcome, const std::string& detail) {
    RunState& s = state();
    // The first ending wins: a context that is already being torn down may
    // still report on its way out.
    if (s.outcome == Outcome::Running) {
        s.outcome = outcome;
        s.detail = detail;
    }
    // On the simulated CPU the context is stopped; elsewhere the caller gets an exception carrying
    // the stored ending, which may be older than the one passed in.
    if (internal::on_cpu()) {
        internal::stop_current_context();
    }
    throw RunEnded(s.outcome, s.detail);
}

bool run_ended() {
    return state().outcome != Outcome::Running;
}

Outcome outcome() {
    return state().outcome;
}

const std::string& outcome_detail() {
    return state().detail;
}

const char* outcome_name(Outcome outcome) {
    switch (outcome) {
        case Outcome::Running:
            return "running";
        case Outcome::Reset:
            return "reset";
        case Outcome::ErrorStage:
            return "error stage";
        case Outcome::Crashed:
            return "crashed";
        case Outcome::TimeLimit:
            return "time limit";
        case Outcome::Fault:
            return "fault";
    }
    return "?";
}

// The first image_statics_reset call only takes the snapshot, so it must come before firmware
// changes its statics. bus_reset precedes scs_map so the core's blocks are mapped on the freshly
// reset bus.
void reset_for_test() {
    image_statics_reset();
    log_port_clear();
    internal::cpu_reset_for_test();
    internal::time_reset();
    internal::bus_reset();
    internal::scs_reset();
    internal::scs_map();
    state() = RunState{};
}

}  // namespace sim
