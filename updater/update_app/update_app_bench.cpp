// Figures of the updater's screen on the simulated board (not a test):
// host time per rendered frame of each display, and device time from a
// progress report until the LED matrix shows the new bar. Both in one run.
#include <chrono>
#include <cstdio>

#include "gui/gui.h"
#include "gui_board.h"
#include "kelo/kernel.h"
#include "sim/time.h"
#include "update_app.h"

namespace {

// Measures two costs of the updater's screen in one simulated run and prints them. The run builds
// a real Updater, times forced redraws of each display on the host clock, then sends reports
// straight to the progress callback and polls the matrix picture until the matching bar appears,
// on the simulated clock. The sums live in main and are filled by the lambda, so they are printed
// after the run has ended as expected.
constexpr int kFrames = 200;
constexpr int kReports = 50;

// Host microseconds per forced full redraw of the display under `root`.
double host_us_per_frame(Gui* gui, Widget* root) {
    lv_display_t* disp = lv_obj_get_display(&root->base);
    lv_obj_t* screen = lv_display_get_screen_active(disp);
    double total = 0;
    for (int i = 0; i < kFrames; i++) {
        gui_lock(gui);
        // Without this LVGL would find nothing changed and lv_refr_now would have no area to
        // render.
        lv_obj_invalidate(screen);
        const auto start = std::chrono::steady_clock::now();
        lv_refr_now(disp);
        total += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                     .count();
        gui_unlock(gui);
        // The pause lies outside both the lock and the timed span, so it does not count towards
        // the result.
        kelo_delay_ms(2);
    }
    return total / kFrames;
}

// Counts lit LEDs on row 10, one of the rows the bar fills from end to end, so the missing corners
// do not shorten the result. A dark LED at x = 1 gives 0.
int shown_bar_width(const sim::MatrixPicture& p) {
    int w = 0;
    while (w + 1 < 72 && !gui_test::led_is(p, w + 1, 10, 0, 0, 0))
        w++;
    return w;
}

}  // namespace

int main() {
    gui_test::Board board;
    double front_us = 0, back_us = 0, latency_ms_sum = 0, latency_ms_max = 0;
    auto result = gui_test::run(
        board,
        [&](Gui* gui) {
            Updater* updater = updater_alloc(nullptr);
            // Gives the worker that updater_alloc started time to make its own reports before the
            // measured ones.
            kelo_delay_ms(2000);
            GuiLayer* main = gui_get_layer(gui, GuiLayerIdMain);
            updater_task_on_progress("Firmware", 50, false, updater);
            front_us = host_us_per_frame(gui, gui_layer_get_root_widget(main, GuiDisplayIdFront));
            back_us = host_us_per_frame(gui, gui_layer_get_root_widget(main, GuiDisplayIdBack));
            for (int i = 0; i < kReports; i++) {
                // Gives 2, 39, 76, 15 and so on, within 2 to 99. Neighbouring values differ by 37
                // or 61, so the old bar is at least 25 LEDs off and cannot end the wait below
                // early.
                const int pct = 2 + (i * 37) % 98;
                kelo_delay_ms(7 + i % 13);  // reports land anywhere in the scan
                const sim::Nanoseconds start = sim::now();
                updater_task_on_progress("Firmware", static_cast<uint8_t>(pct), false, updater);
                while (shown_bar_width(board.matrix->picture()) != pct * 70 / 100)
                    kelo_delay_ms(1);
                const double ms = static_cast<double>(sim::now() - start) / 1e6;
                latency_ms_sum += ms;
                if (ms > latency_ms_max)
                    latency_ms_max = ms;
            }
        },
        600'000);
    if (result.outcome != sim::Outcome::Reset) {
        std::fprintf(stderr, "run ended: %s\n%s", result.detail.c_str(), result.log.c_str());
        return 1;
    }
    std::printf(
        "host time per rendered frame: front (72 x 16 RGB888) %.1f us, back (160 x 80 L8) %.1f us, "
        "back/front %.2f\n",
        front_us, back_us, back_us / front_us);
    std::printf(
        "device time from a progress report to the LED matrix showing its bar: mean %.2f ms, "
        "max %.2f ms over %d reports; max / library refresh period (%d ms) %.2f\n",
        latency_ms_sum / kReports, latency_ms_max, kReports, LV_DEF_REFR_PERIOD,
        latency_ms_max / LV_DEF_REFR_PERIOD);
    return 0;
}
