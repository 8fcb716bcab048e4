// updater-scenario: updater-sim's `run` command with one addition for the
// scenario tests: the last status text the update task handed to the screen
// (the error text with its "#[stage-percent]" code is shown, never logged)
// is written to OUT/status.txt, with the overall percentage and the failed
// flag on the first line. The co-processor's reset releases are kept in
// OUT/coproc_resets.txt, one line each, "boot-loader" or "normal" after the
// boot-strap line's drive at that moment, so a test sees the mode it was left in.
// OUT/figures.txt gives the models' timing figures that benchmarks compare
// against: the flash model's erase and program times and the card clock
// divider and bus width the driver left in the SDMMC controller.
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "device_image.h"
#include "mmio/mmio.h"
#include "sim/board_meters.h"
#include "sim/front.h"
#include "sim/models/flash.h"
#include "sim/models/gpio.h"
#include "sim/models/sdmmc_regs.h"
#include "sim/options.h"
#include "sim/trace.h"
#include "updater/worker/update_task.h"

namespace {

std::mutex status_lock;
std::string last_status;
unsigned last_percent = 0;
bool last_failed = false;
bool status_seen = false;
std::string coproc_resets;

// The co-processor's reset input (PA4, pulled up: released unless driven low)
// and boot-strap input (PC7: low selects the boot loader).
constexpr int kCoprocResetPort = sim::kPortA;
constexpr int kCoprocResetPin = 4;
constexpr int kCoprocBootPort = sim::kPortC;
constexpr int kCoprocBootPin = 7;

// After the board (its GPIO model) exists.
sim::Registrar watch_coproc_reset([] {
    sim::register_setup_step(
        {"scenario-coproc-reset", 101, [] {
             coproc_resets.clear();
             sim::gpio_watch(kCoprocResetPort, kCoprocResetPin,
                             [asserted = false](sim::PinDrive drive) mutable {
                                 bool now_asserted = drive == sim::PinDrive::Low;
                                 if (asserted && !now_asserted) {
                                     bool boot_loader =
                                         sim::gpio_drive(kCoprocBootPort, kCoprocBootPin) ==
                                         sim::PinDrive::Low;
                                     coproc_resets += boot_loader ? "boot-loader\n" : "normal\n";
                                 }
                                 asserted = now_asserted;
                             });
         }});
});

std::string out_dir(int argc, char** argv) {
    std::string dir;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            dir = argv[i + 1];
        } else if (std::strncmp(argv[i], "--out=", 6) == 0) {
            dir = argv[i] + 6;
        }
    }
    return dir;
}

sim::Registrar write_figures([] {
    sim::register_output_writer(
        {"figures.txt", [](const std::string& dir) {
             sim::FlashTimings flash;
             uint32_t clkcr = mmio_read32(sim::sdmmc::SDMMC1_BASE + sim::sdmmc::CLKCR);
             std::ofstream f(dir + "/figures.txt", std::ios::binary | std::ios::trunc);
             f << "flash_page_erase_ns " << flash.page_erase << "\nflash_burst_ns " << flash.burst
               << "\nflash_quad_word_ns " << flash.quad_word << "\nsdmmc_clkdiv "
               << (clkcr & sim::sdmmc::CLKCR_CLKDIV_MASK) << "\nsdmmc_widbus "
               << ((clkcr & sim::sdmmc::CLKCR_WIDBUS_MASK) >> sim::sdmmc::CLKCR_WIDBUS_POS) << "\n";
         }});
});

// The screen's input, from the update task's trace point.
const sim::TraceListener status_listener = [] {
    sim::TraceListener l;
    l.progress = [](const std::string& status, unsigned percent, bool failed) {
        std::lock_guard<std::mutex> guard(status_lock);
        last_status = status;
        last_percent = percent;
        last_failed = failed;
        status_seen = true;
    };
    return l;
}();

}  // namespace

int main(int argc, char** argv) {
    sim::add_trace_listener(&status_listener);
    sim::front::register_board_meters();
    sim::front::Image image{
        Reset_Handler, [](std::ostream& out) { out << "updater-scenario\n"; },
        [](unsigned stage) {
            return update_task_stage_on_serial_line(static_cast<UpdateTaskStage>(stage));
        }};
    int code = sim::front::run_command(argc, argv, image, std::cout, std::cerr);
    std::string dir = out_dir(argc, argv);
    if (!dir.empty() && argc >= 2 && std::strcmp(argv[1], "run") == 0 &&
        code != sim::front::kExitUsage) {
        std::lock_guard<std::mutex> guard(status_lock);
        std::ofstream f(dir + "/status.txt", std::ios::binary | std::ios::trunc);
        if (status_seen) {
            f << last_percent << " " << (last_failed ? 1 : 0) << "\n" << last_status;
        }
        std::ofstream(dir + "/coproc_resets.txt", std::ios::binary | std::ios::trunc)
            << coproc_resets;
    }
    return code;
}
