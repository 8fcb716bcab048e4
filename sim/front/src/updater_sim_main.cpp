// updater-sim: the updater image on the simulated board.
#include <iostream>

#include "device_image.h"
#include "kelo/memmgr.h"
#include "kelo/version.h"
#include "sim/front.h"
#include "sim/options.h"
#include "updater/update_app/update_app.h"
#include "updater/worker/update_task.h"

namespace {

void print_version(std::ostream& out) {
    const Version* v = version_get();
    out << "version:      " << version_get_version(v) << "\n"
        << "build date:   " << version_get_builddate(v) << "\n"
        << "git commit:   " << version_get_githash(v) << (version_get_dirty_flag(v) ? " (dirty)" : "") << "\n"
        << "git branch:   " << version_get_gitbranch(v) << "\n"
        << "origin:       " << version_get_firmware_origin(v) << "\n"
        << "hw target:    " << static_cast<unsigned>(version_get_target(v)) << "\n";
}

struct ResourceCounts {
    bool seen = false;
    uint32_t removed = 0;
    uint32_t unpacked = 0;
};
ResourceCounts resource_counts;

const sim::Registrar resource_summary([] {
    sim::register_summary_line({"resources", [] {
        if (!resource_counts.seen) return std::string("not touched");
        return std::to_string(resource_counts.removed) + " old entries removed, " +
               std::to_string(resource_counts.unpacked) + " archive entries unpacked";
    }});
});

// What the GUI and the updater's screen hold, as the screen reports it.
std::string screen_heap;

// The image's heap after the run: how much of it the update needed at most.
const sim::Registrar heap_summary([] {
    sim::register_summary_line({"heap", [] {
        size_t total = memmgr_get_total_heap();
        size_t peak = total - memmgr_get_minimum_free_heap();
        return std::to_string(peak) + " of " + std::to_string(total) + " bytes at the peak" + screen_heap;
    }});
});

}  // namespace

// The screen's input, seen by the front end's progress bar.
extern "C" void updater_progress_observed(const char* status, uint8_t stage_pct, bool failed) {
    sim::front::report_progress(status, stage_pct, failed);
}

extern "C" void updater_screen_heap_observed(size_t gui_bytes, size_t screen_bytes) {
    screen_heap = " (GUI " + std::to_string(gui_bytes) + ", screen " + std::to_string(screen_bytes) + ")";
}

extern "C" void update_task_resources_observed(uint32_t removed, uint32_t unpacked) {
    resource_counts.seen = true;
    resource_counts.removed += removed;
    resource_counts.unpacked += unpacked;
}

int main(int argc, char** argv) {
    sim::front::Image image{Reset_Handler, print_version};
    return sim::front::run_command(argc, argv, image, std::cout, std::cerr);
}
