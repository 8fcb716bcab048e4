// The updater's screen on the simulated board: the GUI with both display
// services and their models, the real update task on an empty card slot
// (which fails at once), and progress reports checked in the LED matrix
// model's latched values.
#include "update_app.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "gui/gui.h"
#include "gui_board.h"
#include "kelo/kernel.h"
#include "modules/label/label.h"

namespace {

using gui_test::Board;

struct Report {
    uint8_t pct;
    bool failed;
};

bool bar_pixel(int x, int y, int bar_w) {
    if (bar_w <= 0 || y < 7 || y > 14 || x < 1 || x > bar_w)
        return false;
    if (bar_w <= 2)
        return true;
    const bool corner = (x == 1 || x == bar_w) && (y == 7 || y == 14);
    return !corner;
}

// "" when the matrix shows a bar `bar_w` wide in the colour and white text
// from x = 16 only; otherwise the first LED that differs.
std::string check_front(const sim::MatrixPicture& p, int bar_w, bool failed) {
    const uint8_t r = failed ? 140 : 0, g = failed ? 0 : 140, b = failed ? 10 : 20;
    bool text = false;
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 72; x++) {
            const bool dark = gui_test::led_is(p, x, y, 0, 0, 0);
            if (y >= 7) {
                const bool ok = bar_pixel(x, y, bar_w) ? gui_test::led_is(p, x, y, r, g, b) : dark;
                if (!ok)
                    return "LED (" + std::to_string(x) + ", " + std::to_string(y) + ")";
            } else if (!dark) {
                if (x < 16 || !gui_test::led_is(p, x, y, 255, 255, 255))
                    return "text LED (" + std::to_string(x) + ", " + std::to_string(y) + ")";
                text = true;
            }
        }
    }
    return text ? "" : "no text";
}

Label* back_label(Gui* gui, int index) {
    lv_obj_t* root =
        &gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdBack)->base;
    return reinterpret_cast<Label*>(lv_obj_get_child(lv_obj_get_child(root, 0), index));
}

TEST(UpdaterScreenTest, BarGeometryAndColoursReachTheLedMatrixAndTheLastReportStays) {
    Board board;
    std::string task_stage, task_progress, after_stage, after_progress;
    const Report reports[] = {{1, false}, {3, false}, {5, false}, {100, false}, {42, true}};
    std::string front[5];
    auto result = gui_test::run(board, [&](Gui* gui) {
        Updater* updater = updater_alloc(nullptr);
        kelo_delay_ms(2000);  // the task finds no card and reports its error
        gui_lock(gui);
        task_stage = label_get_text(back_label(gui, 0));
        task_progress = label_get_text(back_label(gui, 1));
        gui_unlock(gui);
        for (int i = 0; i < 5; i++) {
            updater_task_on_progress(reports[i].failed ? "No DFU file" : "Firmware", reports[i].pct,
                                     reports[i].failed, updater);
            kelo_delay_ms(100);
            front[i] =
                check_front(board.matrix->picture(), reports[i].pct * 70 / 100, reports[i].failed);
        }
        gui_lock(gui);
        after_stage = label_get_text(back_label(gui, 0));
        after_progress = label_get_text(back_label(gui, 1));
        gui_unlock(gui);
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    EXPECT_EQ(task_stage.rfind("Error: ", 0), 0u) << task_stage;
    EXPECT_EQ(task_progress.rfind("Failed at ", 0), 0u) << task_progress;
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(front[i], "") << int(reports[i].pct) << "%";
    EXPECT_EQ(after_stage, "Error: No DFU file");
    EXPECT_EQ(after_progress, "Failed at 42%");
}

// The file passes report every 512 bytes: a report that would draw what the
// screen already shows costs nothing, and any change is still drawn.
TEST(UpdaterScreenTest, ARepeatedReportIsNotRedrawn) {
    Board board;
    sim::Nanoseconds repeats_took = -1;
    std::string stage, progress;
    auto result = gui_test::run(board, [&](Gui* gui) {
        Updater* updater = updater_alloc(nullptr);
        kelo_delay_ms(2000);
        updater_task_on_progress("Firmware", 7, false, updater);
        const sim::Nanoseconds start = sim::now();
        for (int i = 0; i < 100; i++)
            updater_task_on_progress("Firmware", 7, false, updater);
        repeats_took = sim::now() - start;
        updater_task_on_progress("Validating", 7, false, updater);
        kelo_delay_ms(100);
        gui_lock(gui);
        stage = label_get_text(back_label(gui, 0));
        progress = label_get_text(back_label(gui, 1));
        gui_unlock(gui);
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    EXPECT_EQ(repeats_took, 0);
    EXPECT_EQ(stage, "Validating");
    EXPECT_EQ(progress, "Update progress: 7%");
}

// Width of the bar the matrix shows: lit LEDs of row 10 from x = 1.
int shown_bar_width(const sim::MatrixPicture& p) {
    int w = 0;
    while (w + 1 < 72 && !gui_test::led_is(p, w + 1, 10, 0, 0, 0))
        w++;
    return w;
}

// Reports from the task's thread and the GUI's rendering run together; every
// picture the matrix latches is a whole screen (a complete bar of a reported
// width with its text), and the panel never tears.
TEST(UpdaterScreenTest, ReportsWhileRenderingNeverShowAHalfUpdatedScreen) {
    Board board;
    int reports = 0, samples = 0;
    std::string bad;
    auto result = gui_test::run(
        board,
        [&](Gui* gui) {
            (void)gui;
            Updater* updater = updater_alloc(nullptr);
            kelo_delay_ms(2000);
            // A frame shows one of the reports made so far (rendering lags).
            std::set<int> widths = {1};
            updater_task_on_progress("Firmware", 2, false, updater);
            kelo_delay_ms(200);
            for (int round = 0; round < 3; round++) {
                for (int pct = 3; pct <= 100 && bad.empty(); pct += 1 + round) {
                    updater_task_on_progress("Firmware", static_cast<uint8_t>(pct), false, updater);
                    widths.insert(pct * 70 / 100);
                    reports++;
                    kelo_delay_ms(1 + (pct * 7) % 9);
                    const sim::MatrixPicture p = board.matrix->picture();
                    const int w = shown_bar_width(p);
                    const std::string check = check_front(p, w, false);
                    if (!widths.count(w) || !check.empty())
                        bad = "at " + std::to_string(pct) + "%: width " + std::to_string(w) + " " +
                              check;
                    samples++;
                }
            }
        },
        300'000);
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    EXPECT_EQ(bad, "");
    EXPECT_GT(reports, 150);
    EXPECT_EQ(samples, reports);
    EXPECT_EQ(board.panel->tears(), 0u);
}

}  // namespace
