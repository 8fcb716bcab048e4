/*
 * Passes the image's C trace calls on to the registered listeners, synchronously and in the order
 * they were added. Null strings become empty before a listener sees them. Listeners are held by
 * pointer and stay the caller's property, so one must outlive its registration.
 */
#include "sim/trace.h"

#include <algorithm>
#include <vector>

#include "sim/trace_recorder.h"

namespace sim {
namespace {

std::vector<const TraceListener*>& listeners() {
    static std::vector<const TraceListener*> all;
    return all;
}

// Takes a pointer to the listener's callback member, and a listener that left it empty is skipped.
// One removed by another listener during the round is still called from the copy, so it must not
// be destroyed until the round ends.
template <typename Member, typename... Args>
void notify(Member member, const Args&... args) {
    // A copy: a listener may remove itself.
    std::vector<const TraceListener*> current = listeners();
    for (const TraceListener* l : current) {
        if (l->*member) {
            (l->*member)(args...);
        }
    }
}

std::string text(const char* s) {
    return s != nullptr ? s : "";
}

}  // namespace

void add_trace_listener(const TraceListener* listener) {
    auto& all = listeners();
    // Adding a listener twice has no effect, so one removal is enough.
    if (std::find(all.begin(), all.end(), listener) == all.end()) {
        all.push_back(listener);
    }
}

void remove_trace_listener(const TraceListener* listener) {
    auto& all = listeners();
    all.erase(std::remove(all.begin(), all.end(), listener), all.end());
}

}  // namespace sim

extern "C" {

void sim_trace_update_stage(unsigned stage, const char* name) {
    sim::notify(&sim::TraceListener::stage_entered, stage, sim::text(name));
}

void sim_trace_update_progress(const char* status, unsigned percent, bool failed) {
    sim::notify(&sim::TraceListener::progress, sim::text(status), percent, failed);
}

void sim_trace_update_result(bool applied) {
    sim::notify(&sim::TraceListener::update_result, applied);
}

void sim_trace_update_resources(uint32_t removed, uint32_t unpacked) {
    sim::notify(&sim::TraceListener::resources, removed, unpacked);
}

void sim_trace_reset_requested(const char* cause) {
    sim::notify(&sim::TraceListener::reset_requested, sim::text(cause));
}

void sim_trace_updater_screen_heap(size_t gui_bytes, size_t screen_bytes) {
    sim::notify(&sim::TraceListener::screen_heap, gui_bytes, screen_bytes);
}

void sim_trace_battery_state(unsigned state, const char* name) {
    sim::notify(&sim::TraceListener::battery_state, state, sim::text(name));
}

}  // extern "C"
