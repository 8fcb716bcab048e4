/*
 * Gathers bytes in pending_ across calls until a newline completes a line, then strips it and
 * keeps the first crash marker with the text after it. Because nothing is searched before the
 * newline, colour codes and markers may be split between chunks.
 */
#include "log_watch.h"

namespace sim::front {

std::string LogWatch::plain(const std::string& line) {
    std::string out;
    out.reserve(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
            // CSI sequence: parameters up to the final letter.
            i += 2;
            // In "\x1b[0;31m" this stops on the 'm', which the outer loop's ++i then skips.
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

void LogWatch::feed(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        char c = static_cast<char>(data[i]);
        if (c == '\n') {
            line(pending_);
            pending_.clear();
        } else if (pending_.size() < 4096) {  // a line without end cannot grow without bound
            pending_.push_back(c);
        }
    }
}

void LogWatch::line(const std::string& raw) {
    std::string text = plain(raw);
    size_t crash = text.find("[CRASH]");
    if (crash != std::string::npos && crash_line_.empty()) {
        crash_line_ = text.substr(crash);
    }
}

}  // namespace sim::front
