/*
 * Checks the back display service from its number conversions up to the bytes held by the panel
 * model. The conversion tests call the functions directly; the others boot a fresh simulated board
 * through run(), act on the service inside the body and judge the returned Booted once the run has
 * ended. Values gathered inside a body are checked only after the outcome is known to be Reset,
 * since a run that stopped early would leave them empty or half filled. Frame tests compare panel
 * memory with packed(), and count writes as differences of windows() taken around a step.
 */
#include "back_display.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "back_display_board.h"
#include "kelo/base.h"
#include "kelo/kernel.h"
#include "kelo/thread.h"
#include "kelo_hal_cortex.h"
#include "kelo_hal_gpio.h"

namespace {

using back_display_test::Booted;
using back_display_test::kConfigPath;
using back_display_test::run;

// Gives an empty string if the file does not open. The second resize trims the buffer to the bytes
// really read, so a short read leaves no padding of zeros behind.
std::string read_file(Storage* storage, const char* path) {
    File* file = storage_file_alloc(storage);
    std::string data;
    if (storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        data.resize(storage_file_size(file));
        data.resize(storage_file_read(file, data.data(), data.size()));
    }
    storage_file_free(file);
    return data;
}

TEST(BackDisplayTest, ContrastTables) {
    // The product is cut to a whole number before 1 is added: 50 x 117 / 100 is 58, giving 59. 101
    // and 255 are capped at 100 and share its contrast.
    const std::vector<std::pair<uint8_t, uint8_t>> brightness = {
        {0, 1}, {50, 59}, {100, 118}, {101, 118}, {255, 118}};
    for (auto [b, c] : brightness)
        EXPECT_EQ(back_display_brightness_to_contrast(b), c) << int(b);
    const uint8_t levels[] = {7, 9, 12, 16, 21, 29, 38, 51, 67, 89, 118};
    for (uint8_t level = 0; level <= 10; ++level) {
        EXPECT_EQ(back_display_sensor_level_to_contrast(level), levels[level]) << int(level);
    }
    EXPECT_EQ(back_display_sensor_level_to_contrast(11), 118);
    EXPECT_EQ(back_display_sensor_level_to_contrast(255), 118);
}

TEST(BackDisplayTest, PackingKeepsTheTopNibbleOfEachPixel) {
    std::vector<uint8_t> src(BACK_DISPLAY_WIDTH * BACK_DISPLAY_HEIGHT, 0);
    // Pixels 6 and 7 share byte 3: the top nibble 1 of the even pixel goes low and the E of the
    // odd one goes high, giving 0xE1. Each source byte has a different low nibble, so keeping the
    // wrong half would show.
    src[6] = 0x1F;
    src[7] = 0xE0;
    std::vector<uint8_t> dst(src.size() / 2, 0xAA);
    buffer_l8_to_l4(dst.data(), src.data());
    EXPECT_EQ(dst[3], 0xE1);
    EXPECT_EQ(dst[0], 0x00);
    EXPECT_EQ(back_display_get_width() * back_display_get_height(), src.size());
}

TEST(BackDisplayTest, BrightnessFromTheSettingsFile) {
    struct Case {
        const char* file;  // null: no file
        uint8_t contrast;
        const char* after;  // what the file holds afterwards ("" not checked)
    };
    // Contrast 7 is the automatic value at light level 0. The 101 case tells a range check from a
    // cap: capping would give 118, but 7 is expected. Unreadable or non-numeric content is
    // replaced by a stored 255, while a number out of range stays in the file.
    const std::vector<Case> cases = {
        {nullptr, 7, "255"},  // missing: automatic, stored
        {"{\"brightness\": 50}", 59, ""},
        {"{\"brightness\": 0}", 1, ""},
        {"{\"brightness\": 100}", 118, ""},
        {"{\"brightness\": 255}", 7, ""},
        {"{\"brightness\": 101}", 7, "101"},  // out of range: automatic, file kept
        {"{\"brightness\": -3}", 7, "-3"},
        {"{\"bright", 7, "255"},  // damaged: automatic
        {"{\"brightness\": \"high\"}", 7, "255"},
    };
    for (const Case& c : cases) {
        std::string after;
        Booted r = run(c.file, [&](BackDisplaySrv*, Storage* storage, sim::Ssd1320Model&) {
            after = read_file(storage, kConfigPath);
        });
        ASSERT_EQ(r.result.outcome, sim::Outcome::Reset) << r.result.detail << r.result.log;
        EXPECT_EQ(r.panel->contrast(), c.contrast) << (c.file ? c.file : "no file");
        if (*c.after) {
            std::smatch m;
            // The optional minus sign lets -3 be captured whole. A file without a number fails
            // here and prints its content, before m[1] is used.
            ASSERT_TRUE(
                std::regex_search(after, m, std::regex("\"brightness\"\\s*:\\s*(-?[0-9]+)")))
                << after;
            EXPECT_EQ(m[1].str(), c.after) << (c.file ? c.file : "no file");
        }
        EXPECT_TRUE(r.panel->display_on());
    }
}

// What the panel's memory must hold for a frame: packed independently of the
// firmware, pixel by pixel.
std::vector<uint8_t> packed(const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> out(frame.size() / 2);
    for (size_t p = 0; p < frame.size(); ++p) {
        const uint8_t level = frame[p] / 16;
        // Even pixels fill the low nibble and odd ones the high nibble; the OR relies on the
        // vector starting out as zeros.
        out[p / 2] |= static_cast<uint8_t>(p % 2 ? level << 4 : level);
    }
    return out;
}

// Reads 80 columns by 80 rows, one byte per two pixels: 6400 bytes in the same order as packed(),
// so the two vectors compare directly.
std::vector<uint8_t> panel_rows(const sim::Ssd1320Model& panel) {
    std::vector<uint8_t> out;
    for (int row = 0; row < 80; ++row) {
        for (int col = 0; col < 80; ++col)
            out.push_back(panel.memory(col, row));
    }
    return out;
}

// Counts the command bytes equal to 0x21 since boot. The tests expect one more for each frame
// written, so take a count before and after a step; the total alone includes whatever setup sent.
size_t windows(const sim::Ssd1320Model& panel) {
    size_t n = 0;
    for (uint8_t c : panel.commands())
        n += c == 0x21;
    return n;
}

TEST(BackDisplayTest, FramesReachThePanelAtTheFrameEdgeWithoutTearing) {
    const size_t pixels = BACK_DISPLAY_WIDTH * BACK_DISPLAY_HEIGHT;
    // Every grey value, then a bar like the updater's progress, then its inverse.
    std::vector<std::vector<uint8_t>> frames(3, std::vector<uint8_t>(pixels));
    for (size_t p = 0; p < pixels; ++p) {
        frames[0][p] = static_cast<uint8_t>(p * 7 + p / 160);
        const size_t x = p % 160, y = p / 160;
        frames[1][p] = (y >= 60 && y < 70 && x < 97) ? 0xFF : (y == 59 || y == 70) ? 0x80 : 0x00;
        frames[2][p] = static_cast<uint8_t>(~frames[1][p]);
    }
    std::vector<uint8_t> after_first, after_pair;
    size_t windows_start = 0, windows_first = 0, windows_pair = 0, windows_idle = 0;
    Booted r = run(nullptr, [&](BackDisplaySrv* srv, Storage*, sim::Ssd1320Model& panel) {
        windows_start = windows(panel);
        back_display_draw(srv, frames[0].data());
        // With a frame period of 11 ms, 30 ms spans at least two edges, enough for the pending
        // frame to be written before memory is read.
        kelo_delay_ms(30);
        after_first = panel_rows(panel);
        windows_first = windows(panel);
        // Two draws before one edge: only the second is written, once.
        back_display_draw(srv, frames[1].data());
        back_display_draw(srv, frames[2].data());
        kelo_delay_ms(30);
        after_pair = panel_rows(panel);
        windows_pair = windows(panel);
        // Edges without draws write nothing.
        kelo_delay_ms(50);
        windows_idle = windows(panel);
        // Draws at every phase of the frame.
        for (int i = 0; i < 40; ++i) {
            back_display_draw(srv, frames[i % 3].data());
            // The delays step through all values from 1 to 13 ms, because 7 and 13 share no
            // factor, so draws fall before, on and after the edges of an 11 ms frame.
            kelo_delay_ms(1 + (i * 7) % 13);
        }
        kelo_delay_ms(30);
    });
    ASSERT_EQ(r.result.outcome, sim::Outcome::Reset) << r.result.detail << r.result.log;
    EXPECT_EQ(after_first, packed(frames[0]));
    EXPECT_EQ(windows_first, windows_start + 1);
    EXPECT_EQ(after_pair, packed(frames[2]));
    EXPECT_EQ(windows_pair, windows_first + 1);
    EXPECT_EQ(windows_idle, windows_pair);
    EXPECT_EQ(panel_rows(*r.panel), packed(frames[39 % 3]));
    EXPECT_EQ(r.panel->tears(), 0u);
    EXPECT_TRUE(r.panel->flags().empty());
}

// The update worker writes the internal flash a page at a time inside a
// critical section of about 24 ms (erase and 64 bursts): longer than two panel
// frames, so the frame edges it holds off are handled late, mid-scan.
struct FlashLikeLoad {
    // Set by the test thread and read by the worker; volatile makes the loop read it again on each
    // pass.
    volatile bool stop = false;
    static int32_t body(void* context) {
        auto* load = static_cast<FlashLikeLoad*>(context);
        while (!load->stop) {
            KELO_CRITICAL_ENTER();
            // Polls a status that does not change, as the flash layer polls
            // its busy flag (the board sleeps through such loops).
            const KeloHalCortexTimer page = kelo_hal_cortex_timer_get(24000);
            while (!kelo_hal_cortex_timer_is_expired(page)) {
                for (int i = 0; i < 100; ++i)
                    (void)kelo_hal_gpio_read(&gpio_back_display_vcc_en);
            }
            KELO_CRITICAL_EXIT();
            // Outside the critical section for 3 ms, so the display thread and the interrupts held
            // off can run. The stop flag is read after this pause, so a stop request takes effect
            // once the current page is done.
            kelo_delay_ms(3);
        }
        return 0;
    }
};

TEST(BackDisplayTest, EdgesHeldOffByACriticalSectionAreNotWrittenLate) {
    const size_t pixels = BACK_DISPLAY_WIDTH * BACK_DISPLAY_HEIGHT;
    std::vector<std::vector<uint8_t>> frames(2, std::vector<uint8_t>(pixels));
    for (size_t p = 0; p < pixels; ++p) {
        // A slanted boundary: row 0 is all 0x10, row 79 has 158 bright pixels. After packing, the
        // levels 15 and 1 become 0 and 14 in the inverse, so each pixel differs between the frames
        // and a mix of both cannot pass for either.
        frames[0][p] = static_cast<uint8_t>(p % 160 < (p / 160) * 2 ? 0xF0 : 0x10);
        frames[1][p] = static_cast<uint8_t>(~frames[0][p]);
    }
    size_t written = 0;
    Booted r = run(nullptr, [&](BackDisplaySrv* srv, Storage*, sim::Ssd1320Model& panel) {
        const size_t before = windows(panel);
        FlashLikeLoad load;
        KeloThread* worker = kelo_thread_alloc_ex("UpdateWorker", 2048, FlashLikeLoad::body, &load);
        kelo_thread_start(worker);
        for (int i = 0; i < 60; ++i) {
            back_display_draw(srv, frames[i % 2].data());
            kelo_delay_ms(7 + (i * 5) % 17);
        }
        // The worker holds a pointer to load on this stack, so it must be joined before the body
        // returns. The wait that follows gives the last frame, index 59 and thus frames[1],
        // undisturbed edges to arrive at.
        load.stop = true;
        kelo_thread_join(worker);
        kelo_thread_free(worker);
        kelo_delay_ms(30);
        written = windows(panel) - before;
    });
    ASSERT_EQ(r.result.outcome, sim::Outcome::Reset) << r.result.detail << r.result.log;
    EXPECT_EQ(r.panel->tears(), 0u);
    // Held-off frames still arrive, at a later edge: the last one is shown.
    EXPECT_GT(written, 20u);
    EXPECT_EQ(panel_rows(*r.panel), packed(frames[1]));
}

TEST(BackDisplayTest, NullArgumentsAreFatal) {
    std::vector<uint8_t> frame(BACK_DISPLAY_WIDTH * BACK_DISPLAY_HEIGHT);
    for (int which = 0; which < 2; ++which) {
        Booted r = run(nullptr, [&](BackDisplaySrv* srv, Storage*, sim::Ssd1320Model&) {
            // Pass 0 gives a null service with a valid frame, pass 1 the reverse. Each needs its
            // own boot because the expected crash ends the run.
            back_display_draw(which ? srv : nullptr, which ? nullptr : frame.data());
        });
        EXPECT_EQ(r.result.outcome, sim::Outcome::Crashed);
    }
}

}  // namespace
