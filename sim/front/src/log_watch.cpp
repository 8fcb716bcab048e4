#include "log_watch.h"

#include <cstdio>

namespace sim::front {

const char* stage_name(int stage) {
    static const char* const names[] = {"...",
                                        "Loading update manifest",
                                        "Checking DFU file",
                                        "Writing flash",
                                        "Validating flash",
                                        "Writing 917 Radio FW",
                                        "Installing 917 Radio FW",
                                        "Writing 917 FW",
                                        "Installing 917 FW",
                                        "Cleaning up files",
                                        "Cleaning up folders",
                                        "Extracting resources",
                                        "Restarting...",
                                        "Error"};
    if (stage < 0) {
        return "?";
    }
    return stage < 14 ? names[stage] : names[kStageError];
}

std::string LogWatch::plain(const std::string& line) {
    std::string out;
    out.reserve(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
            // CSI sequence: parameters up to the final letter.
            i += 2;
            while (i < line.size() && !((line[i] >= '@' && line[i] <= '~'))) {
                ++i;
            }
            continue;
        }
        if (c != '\r' && c != '\n') {
            out.push_back(c);
        }
    }
    return out;
}

void LogWatch::feed(const uint8_t* data, size_t size, Nanoseconds now) {
    for (size_t i = 0; i < size; ++i) {
        char c = static_cast<char>(data[i]);
        if (c == '\n') {
            line(pending_, now);
            pending_.clear();
        } else if (pending_.size() < 4096) {  // a line without end cannot grow without bound
            pending_.push_back(c);
        }
    }
}

void LogWatch::line(const std::string& raw, Nanoseconds now) {
    std::string text = plain(raw);
    size_t crash = text.find("[CRASH]");
    if (crash != std::string::npos && crash_line_.empty()) {
        crash_line_ = text.substr(crash);
        return;
    }
    // "<tick> [I][UpdWorker] Stage %d, progress %d"
    size_t tag = text.find("[UpdWorker] ");
    if (tag == std::string::npos) {
        return;
    }
    int stage = 0;
    int progress = 0;
    char tail = 0;
    if (std::sscanf(text.c_str() + tag + 12, "Stage %d, progress %d%c", &stage, &progress, &tail) == 2) {
        StageEvent e{now, stage, progress};
        stages_.push_back(e);
        if (on_stage) {
            on_stage(e);
        }
    }
}

}  // namespace sim::front
