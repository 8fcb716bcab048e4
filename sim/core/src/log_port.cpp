/*
 * Keeps written bytes in one process-wide buffer and passes each write on to the sink, if one is
 * set; clearing empties the buffer but leaves the sink in place.
 */
#include "sim/log_port.h"

namespace sim {
namespace {

struct LogPort {
    std::string bytes;
    std::function<void(const uint8_t*, size_t)> sink;
};

LogPort& port() {
    static LogPort p;
    return p;
}

}  // namespace

void log_port_write(const uint8_t* data, size_t size) {
    LogPort& p = port();
    p.bytes.append(reinterpret_cast<const char*>(data), size);
    if (p.sink) {
        p.sink(data, size);
    }
}

const std::string& log_port_contents() {
    return port().bytes;
}

void log_port_clear() {
    port().bytes.clear();
}

void set_log_port_sink(std::function<void(const uint8_t*, size_t)> sink) {
    port().sink = std::move(sink);
}

}  // namespace sim
