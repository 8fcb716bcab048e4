// Listening to the firmware's trace points (see kelo/trace.h and
// sim/trace_recorder.h). Listeners are called on the simulated CPU's running
// thread, one at a time, in the order they were added; a listener reads the
// device time with sim::now().
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace sim {

// Every member may be left empty.
struct TraceListener {
    std::function<void(unsigned stage, const std::string& name)> stage_entered;
    std::function<void(const std::string& status, unsigned percent, bool failed)> progress;
    std::function<void(bool applied)> update_result;
    std::function<void(uint32_t removed, uint32_t unpacked)> resources;
    std::function<void(const std::string& cause)> reset_requested;
    std::function<void(size_t gui_bytes, size_t screen_bytes)> screen_heap;
    std::function<void(unsigned state, const std::string& name)> battery_state;
};

// Adds `listener` (not copied: it must outlive its registration). Adding one
// twice is a no-op.
void add_trace_listener(const TraceListener* listener);
// Removes it; one never added is ignored.
void remove_trace_listener(const TraceListener* listener);

}  // namespace sim
