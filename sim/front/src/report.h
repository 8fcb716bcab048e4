// The run report: one HTML page, DIR/report.html, built only from the files a
// run leaves in DIR, so that `updater-sim report DIR` can build it again later.
//
// Read from DIR: timeline.json (required: outcome, stages, progress),
// summary.json (faults given, the closing summary's lines, the meters and
// counters at each stage), log.txt, frames/index.json and the pictures it
// names, flash_pages.json (erases and programs per page; without it the map
// shows flash.bin's end state), coproc/. Power events are timeline.json's
// "power" list.
// A missing optional file leaves its section with a note saying so.
//
// The page has no script and loads nothing from the network: pictures are
// the files beside it, referred to by relative paths. Large runs are capped:
// at most kMaxFilmstripFrames pictures per display in the filmstrip and
// kMaxLogLines log lines (the first and last halves, plus every line the
// timeline links to), kMaxPowerEvents power events (the first ones), each
// cap with a note of what was left out.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace sim::front {

constexpr size_t kMaxFilmstripFrames = 120;
constexpr size_t kMaxLogLines = 4000;
constexpr size_t kMaxPowerEvents = 1000;

// A device resource's hardware limit: the least device time, in nanoseconds,
// that the work it has done since power-on could have taken (the flash
// controller's erase and program times, say). The front end samples every
// meter at each stage line and at the end of the run, and the report divides
// each stage's device time by what the meters grew during it.
struct LimitMeter {
    std::string name;
    std::function<double()> min_ns;
};
void register_limit_meter(LimitMeter meter);
// The meter a stage on the co-processor's line is weighed by alone; without
// it such a stage shows no ratio.
constexpr const char* kSerialLineMeter = "serial line";
const std::vector<LimitMeter>& limit_meters();

// A running total the report shows per stage beside the ratios (bytes each
// way on the co-processor's line, say): sampled like the meters, and each
// stage shows what it grew by.
struct RunCounter {
    std::string name;
    std::function<double()> value;
};
void register_run_counter(RunCounter counter);
const std::vector<RunCounter>& run_counters();

// What an exit status of `updater-sim run` means, in a few words.
const char* exit_meaning(int code);

// Writes DIR/report.html. Throws std::runtime_error naming the file when
// timeline.json is missing or malformed, or when the page cannot be written.
void write_report(const std::string& dir);

}  // namespace sim::front
