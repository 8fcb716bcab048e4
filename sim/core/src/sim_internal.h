// Hooks between the parts of the simulated board; not for models or firmware.
#pragma once

#include <string>

#include "sim/time.h"

namespace sim::internal {

// Clock (time.cpp).
void time_reset();
bool in_event();
void jump_to(Nanoseconds t);

// Processor (cpu.cpp).
// Any scheduling point: an event ran, a context switch, a wait. Feeds the
// host-time watchdog and the bus's spin detection.
void note_progress();
uint64_t progress_epoch();
// Takes every deliverable exception when the caller runs simulated code.
void preemption_point();
// True when the calling host thread holds the simulated CPU.
bool on_cpu();
// Name of the running context for messages ("Init", "ISR 78", "test").
std::string current_context_name();
// The caller's context stops for good and the front end's run returns.
[[noreturn]] void stop_current_context();
void cpu_reset_for_test();
// In real-time mode, waits until host time catches up with device time `t`.
void pace(Nanoseconds t);
// Something was pended: the next preemption point looks at the controller.
void pend_hint();

// System Control Space (scs.cpp).
void scs_reset();
void scs_map();

// Bus (bus.cpp).
void bus_reset();

}  // namespace sim::internal
