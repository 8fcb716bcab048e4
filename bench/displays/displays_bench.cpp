// Both displays on the simulated board with their services and the GUI
// running: how much device time one host second covers while nothing changes
// (the matrix scans its picture, the panel signals its frames; goal: at least
// 100), and the host time of one frame through the whole front chain (the
// service's draw, encoding, DMA, OCTOSPI, driver chips, matrix). Both figures
// are measured in this run.
//
// displays_bench [--quick]: --quick idles 2 s and sends 20 frames (CI).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "front_display.h"
#include "gui_board.h"
#include "kelo/kernel.h"
#include "kelo/record.h"
#include "sim/time.h"

namespace {

using Clock = std::chrono::steady_clock;

double host_seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const uint32_t idle_ms = quick ? 2000 : 20000;
    const int frames = quick ? 20 : 200;
    // Two frames that differ in every byte, so that each one is sent.
    std::vector<uint8_t> pictures[2] = {std::vector<uint8_t>(72 * 16 * 3),
                                        std::vector<uint8_t>(72 * 16 * 3)};
    for (size_t i = 0; i < pictures[0].size(); ++i) {
        pictures[0][i] = static_cast<uint8_t>(i * 7);
        pictures[1][i] = static_cast<uint8_t>(~pictures[0][i]);
    }
    gui_test::Board board;
    double idle_host = 0, frames_host = 0;
    sim::Nanoseconds idle_device = 0, frames_device = 0;
    int shown = 0;
    auto result = gui_test::run(
        board,
        [&](Gui*) {
            auto* front = static_cast<FrontDisplaySrv*>(kelo_record_open(RECORD_FRONT_DISPLAY));
            // Past the warm-up and the GUI's first screens.
            kelo_delay_ms(500);
            auto start = Clock::now();
            sim::Nanoseconds device_start = sim::now();
            kelo_delay_ms(idle_ms);
            idle_host = host_seconds(start);
            idle_device = sim::now() - device_start;

            start = Clock::now();
            device_start = sim::now();
            for (int i = 0; i < frames; ++i) {
                const uint32_t before = board.matrix->frames_loaded();
                front_display_draw(front, pictures[i % 2].data());
                while (board.matrix->frames_loaded() == before)
                    kelo_delay_ms(1);
                ++shown;
            }
            frames_host = host_seconds(start);
            frames_device = sim::now() - device_start;
        },
        idle_ms + 60'000);
    if (result.outcome != sim::Outcome::Reset || shown != frames) {
        std::fprintf(stderr, "displays_bench: run failed: %s\n%s\n", result.detail.c_str(),
                     result.log.c_str());
        return 1;
    }
    const double ratio = idle_device / 1e9 / idle_host;
    std::printf(
        "both displays idle: %.1f device s in %.3f host s: %.1f device s per host s (goal >= "
        "100: %s)\n",
        idle_device / 1e9, idle_host, ratio, ratio >= 100 ? "met" : "NOT met");
    std::printf(
        "front frame through the chain: %.1f us host time, %.2f ms device time each (%d "
        "frames)\n",
        frames_host * 1e6 / frames, frames_device / 1e6 / frames, frames);
    return 0;
}
