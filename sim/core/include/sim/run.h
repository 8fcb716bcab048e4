// The life of one simulated run: how it ends and what the models may ask of it.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

enum class Outcome {
    Running,
    Reset,       // the image requested a system reset
    ErrorStage,  // the update ended in its error stage (set by the front end)
    Crashed,     // the image halted after its crash report
    TimeLimit,   // the device-time limit passed
    Fault,       // the simulator itself stopped the run (bus fault, watchdog)
};

// Ends the run with `outcome`; the calling simulated context never continues.
// `detail` is kept for the summary line.
[[noreturn]] void end_run(Outcome outcome, const std::string& detail = {});

// True once end_run was called (models stop scheduling work).
bool run_ended();

}  // namespace sim
