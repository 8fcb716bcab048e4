// updater-sim: the updater image on the simulated board.
#include <iostream>

#include "device_image.h"
#include "kelo/memmgr.h"
#include "kelo/version.h"
#include "report.h"
#include "sim/front.h"
#include "sim/models/flash.h"
#include "sim/models/sdmmc.h"
#include "sim/options.h"
#include "sim/trace.h"
#include "updater/worker/update_task.h"

namespace {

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
        resource_counts.removed += removed;
        resource_counts.unpacked += unpacked;
    };
    l.screen_heap = [](size_t gui_bytes, size_t screen_bytes) {
        screen_heap =
            " (GUI " + std::to_string(gui_bytes) + ", screen " + std::to_string(screen_bytes) + ")";
    };
    return l;
}();

const sim::Registrar resource_summary([] {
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
                                    size_t peak = total - memmgr_get_minimum_free_heap();
                                    return std::to_string(peak) + " of " + std::to_string(total) +
                                           " bytes at the peak" + screen_heap;
                                }});
});

// The flash controller's least busy time for the pages it erased and the
// bursts and quad-words it programmed, at the model's datasheet timings.
const sim::Registrar flash_limit([] {
    sim::front::register_limit_meter(
        {"flash", [] {
             const sim::FlashModel* f = sim::flash_model();
             if (f == nullptr)
                 return 0.0;
             sim::FlashTimings t;
             return static_cast<double>(f->erase_count()) * static_cast<double>(t.page_erase) +
                    static_cast<double>(f->burst_count()) * static_cast<double>(t.burst) +
                    static_cast<double>(f->quad_word_count()) * static_cast<double>(t.quad_word);
         }});
});

// The card bus's least time for the data moved so far: each sample adds the
// bytes since the last one at the fastest clock data has moved at and the
// bus width programmed now.
const sim::Registrar card_limit([] {
    sim::front::register_limit_meter(
        {"card", [bytes = uint64_t{0}, ns = 0.0]() mutable {
             const sim::SdmmcModel* c = sim::sdmmc_model();
             if (c == nullptr || c->data_clock_hz() == 0)
                 return ns;
             double bytes_per_s = static_cast<double>(c->data_clock_hz()) * c->bus_width() / 8;
             ns += static_cast<double>(c->bytes_moved() - bytes) * 1e9 / bytes_per_s;
             bytes = c->bytes_moved();
             return ns;
         }});
});

}  // namespace

int main(int argc, char** argv) {
    sim::add_trace_listener(&resource_listener);
    sim::front::Image image{
        Reset_Handler, print_version, [](unsigned stage) {
            return update_task_stage_on_serial_line(static_cast<UpdateTaskStage>(stage));
        }};
    return sim::front::run_command(argc, argv, image, std::cout, std::cerr);
}
