#include "sim/models/led_matrix.h"

#include <gtest/gtest.h>

#include <vector>

#include "mmio/mmio.h"
#include "sim/models/gpdma.h"
#include "sim/models/gpio.h"
#include "sim/models/octospi.h"
#include "sim/models/spi.h"
#include "sim/models/timer.h"
#include "sim/scs.h"
#include "sim/test_support.h"

namespace {

constexpr uint32_t kOspi = 0x420D1400, kGpioB = 0x42020400;

// One 16-bit word on (LE, SDI), MSB first, LE high in its last `le` cycles.
std::vector<uint8_t> word(int le, uint16_t data) {
    std::vector<uint8_t> out(4, 0);
    for (int cycle = 0; cycle < 16; ++cycle) {
        int bit = 7 - 2 * (cycle % 4);
        if (cycle >= 16 - le)
            out[cycle / 4] |= 1u << bit;
        if (data & (0x8000u >> cycle))
            out[cycle / 4] |= 1u << (bit - 1);
    }
    return out;
}

class LedMatrixModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::reset_for_test();
        sim::set_core_clock_hz(160'000'000);
        gpio = std::make_unique<sim::GpioModel>();
        gpdma = std::make_unique<sim::GpdmaModel>();
        spi = std::make_unique<sim::SpiModel>();
        timers = std::make_unique<sim::TimerModel>();
        ospi = std::make_unique<sim::OctospiModel>();
        mmio_write32(kGpioB + 0x00, 1u << 24);  // PB12 output
        mmio_write32(kGpioB + 0x18, 1u << 12);  // driven high: the matrix has power
        matrix = std::make_unique<sim::LedMatrixModel>();
        mmio_write32(kOspi + 0x100, 0x02000000);
        mmio_write32(kOspi + 0x180, 0x02000000);
        mmio_write32(kOspi + 0x00C, 7);
        mmio_write32(kOspi + 0x000, 1);
    }
    // Through the 32-byte FIFO, refilled once it has drained.
    void send(const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            mmio_write8(kOspi + 0x50, bytes[i]);
            if (i % 32 == 31)
                sim::advance_by(8 * sim::kMicrosecond);
        }
        sim::advance_by(8 * sim::kMicrosecond);
    }
    // A configuration word for all nine chips, as the cascade needs it.
    void write_all(int cmd, uint16_t value, bool preactive) {
        std::vector<uint8_t> bytes;
        if (preactive)
            bytes = word(14, 0);
        for (int chip = 0; chip < 9; ++chip) {
            auto w = word(chip == 8 ? cmd : 0, static_cast<uint16_t>(value + chip));
            bytes.insert(bytes.end(), w.begin(), w.end());
        }
        send(bytes);
    }
    std::unique_ptr<sim::GpioModel> gpio;
    std::unique_ptr<sim::GpdmaModel> gpdma;
    std::unique_ptr<sim::SpiModel> spi;
    std::unique_ptr<sim::TimerModel> timers;
    std::unique_ptr<sim::OctospiModel> ospi;
    std::unique_ptr<sim::LedMatrixModel> matrix;
};

TEST_F(LedMatrixModelTest, CommandsDecodeFromLatchEnableCycles) {
    write_all(4, 0x1700, true);  // configuration 1 after pre-active
    // The first word shifted in ends in the farthest chip.
    for (int chip = 0; chip < 9; ++chip)
        EXPECT_EQ(matrix->chip(chip).cfg[0], 0x1700 + 8 - chip) << chip;
    write_all(6, 0x0100, false);  // no pre-active: refused
    EXPECT_EQ(matrix->chip(0).cfg[1], 0);
    EXPECT_EQ(matrix->bad_commands(), 1u);
    write_all(12, 0, true);  // enable operation
    EXPECT_TRUE(matrix->chip(4).enabled);
    send({0xA8});  // VSYNC: LE high three cycles
    EXPECT_EQ(matrix->vsync_count(), 1u);
}

TEST_F(LedMatrixModelTest, AFrameIsShownOnceEveryScanLineIsLatched) {
    write_all(4, 0x1700, true);  // 24 scan lines (chip 8 gets 0x1700)
    write_all(4, 0x1700 - 8, true);
    std::vector<uint8_t> frame;
    for (int latch = 0; latch < 24 * 16; ++latch) {
        for (int chip = 0; chip < 9; ++chip) {
            auto w = word(chip == 8 ? 1 : 0, static_cast<uint16_t>(latch * 9 + chip));
            frame.insert(frame.end(), w.begin(), w.end());
        }
    }
    send(std::vector<uint8_t>(frame.begin(), frame.end() - 36));
    EXPECT_EQ(matrix->frames_loaded(), 0u);
    send(std::vector<uint8_t>(frame.end() - 36, frame.end()));
    EXPECT_EQ(matrix->frames_loaded(), 1u);
    // Chip 0 (nearest the input) holds the last word of each group.
    EXPECT_EQ(matrix->chip(0).shown[5 * 16 + 3], (5 * 16 + 3) * 9 + 8);
    EXPECT_EQ(matrix->chip(8).shown[0], 0);
    // Without the scan running nothing lights.
    sim::MatrixPicture dark{};
    EXPECT_EQ(matrix->picture(), dark);
}

}  // namespace
