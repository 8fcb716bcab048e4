// Reads the device's log port as it is written: splits it into lines, drops
// colour codes, and keeps the crash report's first line for the summary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim::front {

class LogWatch {
  public:
    void feed(const uint8_t* data, size_t size);

    // The crash report's first line without colour ("[CRASH][Init] ..."), or "".
    const std::string& crash_line() const { return crash_line_; }

    // A log line without its colour codes and line end.
    static std::string plain(const std::string& line);

  private:
    void line(const std::string& text);

    std::string pending_;
    std::string crash_line_;
};

}  // namespace sim::front
