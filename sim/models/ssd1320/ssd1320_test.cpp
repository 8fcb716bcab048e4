/*
 * Drives the display model through simulated GPIO registers and direct on_frame() calls, with no
 * SPI model in between. The fixture builds the GPIO model and then the panel, and transfer() plays
 * one chip-select cycle with D/C at a chosen level. Tests send commands or data that way, move
 * simulated time with advance_to(), and then read the panel's memory, flags, tear count and
 * pictures. Expected times are built from kRow, the row time that the commands in kInit lead to.
 */
#include "sim/models/ssd1320.h"

#include <gtest/gtest.h>

#include <vector>

#include "mmio/mmio.h"
#include "sim/test_support.h"

namespace {

using sim::Ssd1320Model;

// The device's initialisation commands, one transfer each.
const std::vector<std::vector<uint8_t>> kInit = {{0xAE},
                                                 {0xD5, 0x22},
                                                 {0xA8, 0x4F},
                                                 {0xD3, 0x78},
                                                 {0xA2, 0x00},
                                                 {0xA1},
                                                 {0xC0},
                                                 {0xDA, 0x32},
                                                 {0x81, 0x27},
                                                 {0xBC, 0x10},
                                                 {0xD9, 0x42},
                                                 {0xDB, 0x30},
                                                 {0xAD, 0x10},
                                                 {0xD8, 0xD5, 0xF0, 0x21},
                                                 {0xBE, 0x00, 0x02, 0x04, 0x06, 0x09, 0x0D, 0x11,
                                                  0x15, 0x19, 0x1E, 0x24, 0x2A, 0x31, 0x38, 0x3F},
                                                 {0x20, 0x00},
                                                 {0xA4},
                                                 {0xA6}};

class Ssd1320Test : public ::testing::Test {
  protected:
    // The GPIO model has to exist before the register writes and before the panel, whose
    // constructor watches a pin and sets FR. Chip select starts high, so the panel begins
    // deselected, and the supply starts off.
    void SetUp() override {
        sim::reset_for_test();
        gpio = std::make_unique<sim::GpioModel>();
        // Chip select, supply and D/C as outputs, as the board drives them.
        drive(kGpioA, 6, true);
        drive(kGpioA, 0, false);
        drive(kGpioC, 4, false);
        // The mode register has two bits per pin and 01 means output: pin 6 uses bits 13:12 and
        // pin 0 bits 1:0. The levels were set above, before the pins become outputs.
        mmio_write32(kGpioA, (mmio_read32(kGpioA) & ~(3u << 12 | 3u)) | 1u << 12 | 1u);
        mmio_write32(kGpioC, (mmio_read32(kGpioC) & ~(3u << 8)) | 1u << 8);
        panel = std::make_unique<Ssd1320Model>();
    }
    void TearDown() override {
        // The panel goes first because its destructor removes its GPIO watch.
        panel.reset();
        gpio.reset();
    }

    static constexpr uintptr_t kGpioA = 0x42020000, kGpioC = 0x42020800, kBsrr = 0x18;
    static void drive(uintptr_t port, int pin, bool high) {
        // The low half of BSRR sets pins and the high half resets them, so pin 6 is driven low by
        // writing bit 22.
        mmio_write32(port + kBsrr, 1u << (pin + (high ? 0 : 16)));
    }

    // One chip-select transfer with D/C at `data`.
    void transfer(const std::vector<uint8_t>& bytes, bool data) {
        // D/C is settled before the chip is selected. Raising chip select at the end triggers the
        // panel's watch, which flags a command still waiting for arguments.
        drive(kGpioC, 4, data);
        drive(kGpioA, 6, false);
        for (uint8_t b : bytes)
            panel->on_frame(b);
        drive(kGpioA, 6, true);
    }
    // Sends each command in its own transfer, then switches the supply on and sends AF. The panel
    // needs both before it shows anything or counts tears.
    void init_and_show() {
        for (auto& c : kInit)
            transfer(c, false);
        drive(kGpioA, 0, true);
        transfer({0xAF}, false);
    }
    // Frame timing of the device's settings: 1.8 MHz, divide 3, 2 + 4 + 63 + 1
    // clocks per row, 8 blank rows and 80 shown.
    static constexpr sim::Nanoseconds kRow = 3ull * 70 * sim::kSecond / 1'800'000;

    std::unique_ptr<sim::GpioModel> gpio;
    std::unique_ptr<Ssd1320Model> panel;
};

TEST_F(Ssd1320Test, InitialisationCommandsDecodeWithoutFlags) {
    init_and_show();
    EXPECT_TRUE(panel->flags().empty()) << panel->flags().front();
    std::vector<uint8_t> firsts;
    for (auto& c : kInit)
        firsts.push_back(c[0]);
    // AF is not part of kInit; init_and_show() sends it last. commands() holds first bytes only,
    // so the sixteen-byte BE counts as one entry.
    firsts.push_back(0xAF);
    EXPECT_EQ(panel->commands(), firsts);
    EXPECT_EQ(panel->contrast(), 0x27);
    EXPECT_TRUE(panel->display_on());
    EXPECT_EQ(panel->grey_table()[14], 0x3F);
    // Both timing getters work from the current settings, so no simulated time has to pass before
    // they are checked.
    EXPECT_EQ(panel->row_time(), kRow);
    EXPECT_EQ(panel->frame_period(), 88 * kRow);
}

TEST_F(Ssd1320Test, BadCommandsAreFlagged) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* flag;
    };
    // The values sit just past a limit where there is one: column 0x50 is 80 with 79 the last,
    // multiplex 0xA0 is 160 with 159 the highest, and row start 5 lies after row end 4.
    for (const Case& c :
         std::vector<Case>{{{0x12}, "unknown command 0x12"},
                           {{0x21, 0x10, 0x50}, "command 0x21: argument out of range"},
                           {{0x22, 0x05, 0x04}, "command 0x22: argument out of range"},
                           {{0xA8, 0xA0}, "command 0xA8: argument out of range"},
                           {{0x20, 0x01}, "addressing mode 0x01 not modelled (horizontal only)"},
                           {{0xBE, 0x01}, "command 0xBE cut short by chip select"}}) {
        // Rebuilds the panel for each case so that flags() starts empty and holds only what this
        // case caused.
        TearDown();
        SetUp();
        transfer(c.bytes, false);
        // Exactly one flag also shows that the arguments of a rejected command were consumed and
        // not decoded as commands of their own.
        ASSERT_EQ(panel->flags().size(), 1u) << c.flag;
        EXPECT_EQ(panel->flags()[0], c.flag);
    }
}

TEST_F(Ssd1320Test, HorizontalAddressingWrapsInsideTheWindow) {
    // Three columns by two rows hold six bytes, so the last two of the eight, 0x16 and 0x17,
    // overwrite the first two cells.
    transfer({0x21, 2, 4, 0x22, 10, 11}, false);
    std::vector<uint8_t> data;
    for (int i = 0; i < 8; ++i)
        data.push_back(static_cast<uint8_t>(0x10 + i));
    transfer(data, true);
    // Columns 2..4 of row 10, then row 11, then back to row 10 (window full).
    EXPECT_EQ(panel->memory(2, 10), 0x16);
    EXPECT_EQ(panel->memory(3, 10), 0x17);
    EXPECT_EQ(panel->memory(4, 10), 0x12);
    EXPECT_EQ(panel->memory(2, 11), 0x13);
    EXPECT_EQ(panel->memory(4, 11), 0x15);
    // Cells next to the window keep their initial zero.
    EXPECT_EQ(panel->memory(5, 10), 0);
    EXPECT_EQ(panel->memory(1, 11), 0);
}

TEST_F(Ssd1320Test, FrameLinePulsesOncePerFrameDuringTheBlankRows) {
    init_and_show();
    // Settings take effect at the next frame edge.
    sim::advance_to(panel->frame_start() + 2 * panel->frame_period());
    const sim::Nanoseconds start = panel->frame_start();
    std::vector<sim::Nanoseconds> rises;
    bool level = sim::gpio_level(sim::kPortC, 5);
    // Samples every half row for just under three frames. The rise at start itself and the one
    // after 3 x 88 rows fall outside, which leaves two.
    for (sim::Nanoseconds t = start + kRow / 2; t < start + 3 * 88 * kRow; t += kRow / 2) {
        sim::advance_to(t);
        bool now = sim::gpio_level(sim::kPortC, 5);
        // Records the frame start kept by the panel and not t, which is only a sampling time.
        if (now && !level)
            rises.push_back(panel->frame_start());
        if (now) {
            EXPECT_LT(t - panel->frame_start(), 8 * kRow);
        }
        level = now;
    }
    ASSERT_EQ(rises.size(), 2u);
    EXPECT_EQ(rises[0], start + 88 * kRow);
    EXPECT_EQ(rises[1], start + 2 * 88 * kRow);
}

TEST_F(Ssd1320Test, AWriteIntoTheScannedRowTearsItsFrameOnce) {
    init_and_show();
    sim::advance_to(panel->frame_start() + 2 * panel->frame_period());
    const sim::Nanoseconds start = panel->frame_start();
    // During the blank rows: rows 0 and 1, no tear.
    transfer({0x21, 0, 79, 0x22, 0, 159}, false);
    // 160 bytes fill two rows of 80 and bring the column back to 0.
    transfer(std::vector<uint8_t>(160, 0x11), true);
    EXPECT_EQ(panel->tears(), 0u);
    // Row 30 while the scan reads it, twice in one frame: one tear.
    sim::advance_to(start + (8 + 30) * kRow + kRow / 4);
    // Repeating the row window moves the write position back to row 30, so both data bytes hit the
    // same row of the same frame.
    transfer({0x22, 30, 159}, false);
    transfer({0x22}, true);
    transfer({0x22, 30, 159}, false);
    transfer({0x33}, true);
    EXPECT_EQ(panel->tears(), 1u);
    // Row 31 while the scan reads row 30: no tear.
    transfer({0x22, 31, 159}, false);
    transfer({0x44}, true);
    EXPECT_EQ(panel->tears(), 1u);
    // The next frame counts again.
    sim::advance_to(start + 88 * kRow + (8 + 5) * kRow);
    // Thirteen row times into the following frame the scan has passed the 8 blank rows and reads
    // row 5.
    transfer({0x22, 5, 159}, false);
    transfer({0x55}, true);
    EXPECT_EQ(panel->tears(), 2u);
}

TEST_F(Ssd1320Test, PicturesShowTheGreyTableAtFullContrastWhenTheyChange) {
    init_and_show();
    // Glass row 0, pixels 0..3 at levels 15, 1, 8, 0; glass row 79, pixel 159 at 14.
    transfer({0x21, 0, 79, 0x22, 0, 159}, false);
    // The low nibble is the even pixel: 0x1F gives pixel 0 level 15 and pixel 1 level 1, and 0x08
    // gives pixel 2 level 8 and pixel 3 level 0.
    transfer({0x1F, 0x08}, true);
    // A window of a single byte, holding pixels 158 and 159 of row 79. The high nibble of 0xE0
    // gives pixel 159 level 14.
    transfer({0x21, 79, 79, 0x22, 79, 79}, false);
    transfer({0xE0}, true);
    transfer({0x81, 0x05}, false);
    std::vector<Ssd1320Model::Picture> pictures;
    panel->set_picture_sink([&](const Ssd1320Model::Picture& p) { pictures.push_back(p); });
    sim::advance_to(panel->frame_start() + 2 * panel->frame_period());
    ASSERT_EQ(pictures.size(), 1u);
    const auto& p = pictures[0].pixels;
    EXPECT_EQ(p[0], 0x3F);
    EXPECT_EQ(p[1], 0);  // the table's first level has no pulse
    // Level 8 takes the eighth table entry, 0x15, and level 14 below takes the fourteenth, 0x38.
    EXPECT_EQ(p[2], 0x15);
    EXPECT_EQ(p[3], 0);
    EXPECT_EQ(p[79 * 160 + 159], 0x38);
    // Contrast travels beside the pixels, which are not dimmed by it.
    EXPECT_EQ(pictures[0].contrast, 5);
    // Nothing new: no picture; display off: a dark one.
    sim::advance_to(panel->frame_start() + 3 * panel->frame_period());
    EXPECT_EQ(pictures.size(), 1u);
    transfer({0xAE}, false);
    // Passes the dark picture on at once, without waiting for a frame edge.
    panel->flush();
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures.back().pixels, std::vector<uint8_t>(160 * 80, 0));
    EXPECT_EQ(panel->pictures_shown(), 2u);
}

}  // namespace
