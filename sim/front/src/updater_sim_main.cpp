// updater-sim: the updater image on the simulated board.
#include <iostream>

#include "device_image.h"
#include "kelo/memmgr.h"
#include "kelo/version.h"
#include "sim/board_meters.h"
#include "sim/front.h"
#include "sim/options.h"
#include "sim/trace.h"
#include "updater/worker/update_task.h"

namespace {

// Handed to the front end as the image's print_info. The cast makes the target print as a number
// whatever integer or enum type it has.
void print_version(std::ostream& out) {
    const Version* v = version_get();
    out << "version:      " << version_get_version(v) << "\n"
        << "build date:   " << version_get_builddate(v) << "\n"
        << "git commit:   " << version_get_githash(v)
        << (version_get_dirty_flag(v) ? " (dirty)" : "") << "\n"
        << "git branch:   " << version_get_gitbranch(v) << "\n"
        << "origin:       " << version_get_firmware_origin(v) << "\n"
        << "hw target:    " << static_cast<unsigned>(version_get_target(v)) << "\n";
}

// The flag tells a run that never reported resources ("not touched") from one that reported zeros
// ("0 old entries removed, 0 archive entries unpacked").
struct ResourceCounts {
    bool seen = false;
    uint32_t removed = 0;
    uint32_t unpacked = 0;
};
ResourceCounts resource_counts;

// What the GUI and the updater's screen hold, as the screen reports it.
std::string screen_heap;

// What the resource stages did, from their trace point.
const sim::TraceListener resource_listener = [] {
    sim::TraceListener l;
    l.resources = [](uint32_t removed, uint32_t unpacked) {
        resource_counts.seen = true;
        // Reports add up: (3, 0) followed by (0, 40) gives 3 removed and 40 unpacked.
        resource_counts.removed += removed;
        resource_counts.unpacked += unpacked;
    };
    l.screen_heap = [](size_t gui_bytes, size_t screen_bytes) {
        // Each report replaces the last, so the summary shows the latest one. The leading space
        // lets the text be appended directly to the heap line, and it stays empty when the screen
        // reported nothing.
        screen_heap =
            " (GUI " + std::to_string(gui_bytes) + ", screen " + std::to_string(screen_bytes) + ")";
    };
    return l;
}();

const sim::Registrar resource_summary([] {
    // Registers a closure rather than finished text, so the counts are read when the line is asked
    // for, not at registration.
    sim::register_summary_line({"resources", [] {
                                    if (!resource_counts.seen)
                                        return std::string("not touched");
                                    return std::to_string(resource_counts.removed) +
                                           " old entries removed, " +
                                           std::to_string(resource_counts.unpacked) +
                                           " archive entries unpacked";
                                }});
});

// The image's heap after the run: how much of it the update needed at most.
const sim::Registrar heap_summary([] {
    sim::register_summary_line({"heap", [] {
                                    size_t total = memmgr_get_total_heap();
                                    // The lowest free size seen gives the highest use: of 1000
                                    // bytes, a minimum of 300 free means a peak of 700.
                                    size_t peak = total - memmgr_get_minimum_free_heap();
                                    return std::to_string(peak) + " of " + std::to_string(total) +
                                           " bytes at the peak" + screen_heap;
                                }});
});

}  // namespace

int main(int argc, char** argv) {
    // Passed by address, hence the listener's namespace scope; added before run_command so that it
    // is in place when the image starts.
    sim::add_trace_listener(&resource_listener);
    sim::front::register_board_meters();
    // Filled by position, so the order must match Image's fields: entry, print_info,
    // stage_on_serial_line.
    sim::front::Image image{
        Reset_Handler, print_version, [](unsigned stage) {
            // The front end knows stages only as plain numbers, so the conversion to the updater's
            // enum happens here.
            return update_task_stage_on_serial_line(static_cast<UpdateTaskStage>(stage));
        }};
    return sim::front::run_command(argc, argv, image, std::cout, std::cerr);
}
