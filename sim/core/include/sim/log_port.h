// The device's log port as the host sees it: the serial model of the log
// UART hands every byte it puts on the wire here, at its wire time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace sim {

// Appends to this run's log and passes the bytes to the sink, if any.
void log_port_write(const uint8_t* data, size_t size);

// Every byte written since the last reset_for_test() (or clear).
const std::string& log_port_contents();
void log_port_clear();

// The front end's live view (printing, a progress bar); null removes it.
void set_log_port_sink(std::function<void(const uint8_t* data, size_t size)> sink);

}  // namespace sim
