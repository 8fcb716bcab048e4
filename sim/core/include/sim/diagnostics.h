// What the simulated board noticed besides the firmware's own output, and the
// device-time costs it charges.
#pragma once

#include <string>
#include <vector>

#include "sim/time.h"

namespace sim {

// Device time charged per register access and per kernel call. The processor's
// own computing time is not modelled, so figures are exact for what the
// hardware takes and a lower bound for computing-heavy work.
constexpr Nanoseconds kBusAccessCost = 25;
constexpr Nanoseconds kKernelCallCost = 250;

// Every bus_report() of this run, oldest first (also printed on stderr).
const std::vector<std::string>& bus_reports();

// Calls reset() of every mapped model once (run start, simulated reset).
void bus_reset_models();

}  // namespace sim
