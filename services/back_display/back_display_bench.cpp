// Back display speed on the simulated board: device seconds per host second
// with the service running and nothing drawn (goal: at least 100), and with a
// new frame at every frame edge. Both figures come from this one run.
#include <chrono>
#include <cstdio>
#include <vector>

#include "back_display_board.h"
#include "kelo/kernel.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figure {
    double device_s = 0;
    double host_s = 0;
    double ratio() const { return device_s / host_s; }
};

Figure measure(uint32_t device_ms, const std::function<void(BackDisplaySrv*)>& step) {
    Figure f;
    back_display_test::run(nullptr, [&](BackDisplaySrv* srv, Storage*, sim::Ssd1320Model&) {
        const auto start = Clock::now();
        const uint64_t ticks = kelo_get_tick();
        while (kelo_get_tick() - ticks < device_ms)
            step(srv);
        f.host_s = std::chrono::duration<double>(Clock::now() - start).count();
        f.device_s = (kelo_get_tick() - ticks) / 1000.0;
    });
    return f;
}

}  // namespace

int main() {
    const Figure idle = measure(60'000, [](BackDisplaySrv*) { kelo_delay_ms(1000); });
    std::vector<uint8_t> frames[2] = {
        std::vector<uint8_t>(BACK_DISPLAY_WIDTH * BACK_DISPLAY_HEIGHT, 0x30),
        std::vector<uint8_t>(BACK_DISPLAY_WIDTH * BACK_DISPLAY_HEIGHT, 0xC0)};
    int n = 0;
    const Figure drawing = measure(10'000, [&](BackDisplaySrv* srv) {
        back_display_draw(srv, frames[n++ % 2].data());
        kelo_delay_ms(11);  // one frame period of the panel's settings
    });
    std::printf(
        "back display idle:    %6.1f device s in %6.3f host s: %8.1f device s per host s (goal "
        "100: %s)\n",
        idle.device_s, idle.host_s, idle.ratio(), idle.ratio() >= 100 ? "met" : "NOT met");
    std::printf(
        "back display drawing: %6.1f device s in %6.3f host s: %8.1f device s per host s, %d "
        "frames, "
        "%.1f host us per frame\n",
        drawing.device_s, drawing.host_s, drawing.ratio(), n, drawing.host_s * 1e6 / n);
    return 0;
}
