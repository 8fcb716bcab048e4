// Reads the device's log port as it is written: splits it into lines, drops
// colour codes, and recognises what the front end reacts to (the update
// task's stage lines and the crash report).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/time.h"

namespace sim::front {

struct StageEvent {
    Nanoseconds time;
    int stage;
    int progress;
};

// The update task's stages, as its status texts name them.
constexpr int kStageCompleted = 12;
constexpr int kStageError = 13;
const char* stage_name(int stage);

class LogWatch {
public:
    // Called once per stage line, at the device time its last byte came.
    std::function<void(const StageEvent&)> on_stage;

    void feed(const uint8_t* data, size_t size, Nanoseconds now);

    const std::vector<StageEvent>& stages() const { return stages_; }
    // The crash report's first line without colour ("[CRASH][Init] ..."), or "".
    const std::string& crash_line() const { return crash_line_; }

    // A log line without its colour codes and line end.
    static std::string plain(const std::string& line);

private:
    void line(const std::string& text, Nanoseconds now);

    std::string pending_;
    std::vector<StageEvent> stages_;
    std::string crash_line_;
};

}  // namespace sim::front
