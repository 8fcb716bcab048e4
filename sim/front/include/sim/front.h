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
// simulator had to stop it), 3 the device-time limit passed, 64 usage error,
// 130 stopped with Ctrl-C. `report` exits 0, 1 when the run's files cannot
// be read or the page cannot be written, 64 for a usage error.
#pragma once

#include <functional>
#include <iosfwd>

namespace sim::front {

// What the front end runs: the image's reset entry (its `main`, run in
// thread mode before any scheduler) and a printer of its version record.
struct Image {
    std::function<void()> entry;
    std::function<void(std::ostream&)> print_info;
};

enum ExitCode : int {
    kExitApplied = 0,
    kExitErrorStage = 1,
    kExitCrashed = 2,
    kExitTimeLimit = 3,
    kExitUsage = 64,
    kExitInterrupted = 130,  // stopped with Ctrl-C; the results so far are written
};

// The whole command: parses `argv`, runs, writes results; returns the exit
// status. Messages go to `out` (the live log) and `err` (progress, summary).
// The update task's progress as the device's screen receives it: its status
// text, overall percentage and whether it failed. The image's host glue calls
// it; the front end draws its progress bar and the timeline from it.
void report_progress(const char* status, int percent, bool failed);

int run_command(int argc, const char* const* argv, const Image& image, std::ostream& out, std::ostream& err);

}  // namespace sim::front
