// The `updater-sim` front end: boots an image on the simulated board, shows
// its progress, and leaves the results in an output directory.
//
//   updater-sim run [--out DIR] [--max-time S] [--log FILE] [--real-time]
//                   [--debugger] [--quiet] [--fault KIND[:ARGS]]... [model options]
//   updater-sim report DIR   (the run's report page again, from DIR's files)
//   updater-sim info
//
// Exit status of `run`: 0 the image reset the device after applying the
// update, 1 the update ended in its error stage, 2 the image crashed (or the
// simulator had to stop it), 3 the device-time limit passed, 4 the device
// reset without a completed update (a clock failure, a reset in the middle of
// a stage), 64 usage error, 130 stopped with Ctrl-C. What the update did is
// learnt from the image's trace points (sim/trace.h), never from its log.
// `report` exits 0, 1 when the run's files cannot be read or the page cannot
// be written, 64 for a usage error.
#pragma once

#include <functional>
#include <iosfwd>

namespace sim::front {

// What the front end runs: the image's reset entry (its `main`, run in
// thread mode before any scheduler) and a printer of its version record.
struct Image {
    std::function<void()> entry;
    std::function<void(std::ostream&)> print_info;
    // Whether a stage's time goes to the co-processor's serial line, from the
    // image's own stage table; the report weighs such stages by that line.
    std::function<bool(unsigned stage)> stage_on_serial_line;
};

enum ExitCode : int {
    kExitApplied = 0,
    kExitErrorStage = 1,
    kExitCrashed = 2,
    kExitTimeLimit = 3,
    kExitOtherReset = 4,
    kExitUsage = 64,
    kExitInterrupted = 130,  // stopped with Ctrl-C; the results so far are written
};

// The whole command: parses `argv`, runs, writes results; returns the exit
// status. Messages go to `out` (the live log) and `err` (progress, summary).
int run_command(int argc, const char* const* argv, const Image& image, std::ostream& out,
                std::ostream& err);

}  // namespace sim::front
