// Front display on the simulated board: how much device time one host second
// covers while the matrix scans a still picture (goal: at least 100), and the
// host time one frame takes through the whole chain (encoding, DMA, OCTOSPI,
// driver chips, matrix). Both measured in this run.
//
// front_display_bench [--quick]: --quick idles 2 s and sends 20 frames (CI).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "front_display_testing.h"
#include "hal_test.h"
#include "kelo/kernel.h"
#include "sim/models/led_matrix.h"
#include "sim/time.h"

namespace {

volatile int completions = 0;
void on_done(void*) {
    completions = completions + 1;
}

double host_seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const uint32_t idle_ms = quick ? 2000 : 20000;
    const int frames = quick ? 20 : 200;
    std::vector<uint8_t> a(front_display_testing::kW * front_display_testing::kH * 3), b(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<uint8_t>(i * 7);
        b[i] = static_cast<uint8_t>(255 - i * 3);
    }
    std::unique_ptr<sim::LedMatrixModel> matrix;
    double idle_host = 0, frames_host = 0;
    sim::Nanoseconds frames_device = 0;
    int sent = 0;
    hal_test::RunConfig config;
    config.time_limit_ms = idle_ms + 60'000;
    config.irq_handlers = {{48, TIM5_IRQHandler}};
    config.prepare = [&](sim::Board&) { matrix = std::make_unique<sim::LedMatrixModel>(); };
    auto result = hal_test::run_in_thread(
        [&] {
            front_display_testing::start_chain(100, on_done, nullptr);
            auto start = std::chrono::steady_clock::now();
            sim::Nanoseconds device_start = sim::now();
            for (int i = 0; i < frames; ++i) {
                int before = completions;
                front_display_driver_send_frame(i % 2 ? a.data() : b.data());
                while (completions == before)
                    kelo_delay_ms(1);
                ++sent;
            }
            frames_host = host_seconds(start);
            frames_device = sim::now() - device_start;
            start = std::chrono::steady_clock::now();
            kelo_delay_ms(idle_ms);
            idle_host = host_seconds(start);
        },
        config);
    if (result.outcome != sim::Outcome::Reset || sent != frames) {
        std::fprintf(stderr, "front_display_bench: run failed: %s\n", result.detail.c_str());
        return 1;
    }
    double idle_ratio = idle_ms / 1000.0 / idle_host;
    std::printf("idle scan: %.1f device s per host s (goal >= 100: %s)\n", idle_ratio,
                idle_ratio >= 100 ? "met" : "not met");
    std::printf(
        "frame through the chain: %.1f us host time, %.2f ms device time each (%d frames)\n",
        frames_host * 1e6 / frames, frames_device / 1e6 / frames, frames);
    return 0;
}
