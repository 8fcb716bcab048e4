/*
 * Drives the battery and charger models the way an I2C host would, with a start, a register byte,
 * data and a stop, then compares registers, INT pulses and charge phases with worked values. The
 * fixture owns the GPIO model, the battery and the charger; a charger test first calls make(),
 * then reaches registers through write(), read() and adc(). Tests that depend on elapsed time move
 * the simulated clock themselves with advance_by().
 */
#include <gtest/gtest.h>

#include <vector>

#include "sim/models/battery.h"
#include "sim/models/bq25798.h"
#include "sim/models/gpio.h"
#include "sim/test_support.h"

namespace sim {
namespace {

class Bq25798ModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_for_test();
        gpio = std::make_unique<GpioModel>();
    }
    // The charger goes first because it was built on the battery and drives a GPIO line. The
    // battery stays until the fixture itself is destroyed.
    void TearDown() override {
        chip.reset();
        gpio.reset();
        reset_for_test();
    }
    // Called several times in one test, this replaces both models, so register values and limits
    // written earlier do not carry over.
    void make(const BatteryConfig& b = {}, const Bq25798Config& c = {}) {
        battery = std::make_unique<Battery>(b);
        chip = std::make_unique<Bq25798>(*battery, c);
    }
    // One host transfer as the driver makes it.
    bool write(uint8_t reg, std::vector<uint8_t> data) {
        // A refused start ends the transfer before any byte is sent, and the caller gets false.
        if (!chip->on_start(false))
            return false;
        chip->on_write(reg);
        for (uint8_t b : data)
            chip->on_write(b);
        chip->on_stop();
        return true;
    }
    // Two transfers: the first writes only the register number, the second reads n bytes from
    // there on. An empty result means that one of the two starts was refused.
    std::vector<uint8_t> read(uint8_t reg, size_t n) {
        if (!chip->on_start(false))
            return {};
        chip->on_write(reg);
        chip->on_stop();
        if (!chip->on_start(true))
            return {};
        std::vector<uint8_t> out;
        for (size_t i = 0; i < n; ++i)
            out.push_back(chip->on_read());
        chip->on_stop();
        return out;
    }
    int16_t adc(uint8_t reg) {
        auto b = read(reg, 2);
        // The chip sends the high byte first, and the cast restores the sign: 0xFF then 0x06 gives
        // 0xFF06, which is -250. The chip must be answering, since an empty read has no bytes to
        // join.
        return int16_t(b[0] << 8 | b[1]);
    }
    std::unique_ptr<GpioModel> gpio;
    std::unique_ptr<Battery> battery;
    std::unique_ptr<Bq25798> chip;
};

TEST(BatteryModel, VoltageFollowsChargeAndCurrent) {
    Battery cell({.capacity_mah = 1000, .charge_percent = 50, .resistance_ohm = 0.1});
    double mid = cell.ocv_mv();
    EXPECT_GT(mid, 3700);
    EXPECT_LT(mid, 3900);
    // Negative current discharges. The drop is current times resistance: 500 mA x 0.1 ohm is 50
    // mV.
    EXPECT_DOUBLE_EQ(cell.terminal_mv(-500), mid - 50);  // sags under a 500 mA load
    EXPECT_DOUBLE_EQ(cell.terminal_mv(1000), mid + 100);
    cell.flow(-1000, 1800);  // half an hour at 1 A out of 1 Ah
    EXPECT_NEAR(cell.charge_percent(), 0, 1e-9);
    EXPECT_DOUBLE_EQ(cell.ocv_mv(), 2000);
    cell.flow(-100, 10);  // never below empty
    EXPECT_DOUBLE_EQ(cell.charge_percent(), 0);
    // Setting a voltage runs the charge curve backwards, which needs the strictly rising curve
    // checked below: a flat stretch would match several charge levels.
    cell.set_ocv_mv(3815);
    EXPECT_NEAR(cell.charge_percent(), 50, 1e-9);
    for (int p = 1; p <= 100; ++p)
        EXPECT_GT(Battery::ocv_at(p), Battery::ocv_at(p - 1)) << p;
}

TEST_F(Bq25798ModelTest, PowerOnValuesAndRegisterReset) {
    make();
    EXPECT_EQ(read(0x48, 1), std::vector<uint8_t>{0x19});  // PN 3, rev 1
    EXPECT_EQ(read(0x01, 2), (std::vector<uint8_t>{0x01, 0xA4}));
    // The limit counts in 10 mA steps: 0x012C is 300, so 3000 mA, and the 0x0032 written below is
    // 50, so 500 mA.
    EXPECT_EQ(read(0x06, 2), (std::vector<uint8_t>{0x01, 0x2C}));
    EXPECT_EQ(read(0x0F, 1), std::vector<uint8_t>{0xA2});
    ASSERT_TRUE(write(0x06, {0x00, 0x32}));
    ASSERT_TRUE(write(0x28, {0xFE}));
    EXPECT_EQ(chip->input_current_limit_ma(), 500);
    ASSERT_TRUE(write(0x09, {0x40}));
    EXPECT_EQ(read(0x06, 2), (std::vector<uint8_t>{0x01, 0x2C}));
    EXPECT_EQ(read(0x28, 1), std::vector<uint8_t>{0x00});
    EXPECT_EQ(read(0x09, 1), std::vector<uint8_t>{0x05});  // REG_RST reads back 0
}

TEST_F(Bq25798ModelTest, VbusFlagPulsesIntThroughItsMaskAndClearsOnRead) {
    make();
    // Reading clears these flags, so the ones found later come from set_vbus().
    read(0x22, 4);  // power-on flags
    // A set mask bit suppresses the pulse. Only bit 0 is left open here, so exactly one pulse is
    // expected although two flags rise.
    write(0x28, {0xFE});
    write(0x29, {0xFF});
    write(0x2A, {0xFF});
    write(0x2B, {0xFF});
    uint32_t pulses = chip->int_pulses();
    chip->set_vbus(5000, 3000);
    EXPECT_EQ(chip->int_pulses(), pulses + 1);
    EXPECT_FALSE(gpio_level(kPortC, 0));
    // INT is active low, and the pulse is over once this time has passed.
    advance_by(256 * kMicrosecond);
    EXPECT_TRUE(gpio_level(kPortC, 0));
    auto flags = read(0x22, 4);
    EXPECT_EQ(flags[0] & 0x01, 0x01);  // VBUS_PRESENT_FLAG
    EXPECT_EQ(flags[0] & 0x08, 0x08);  // PG_FLAG (masked: no pulse of its own)
    EXPECT_EQ(read(0x22, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
    auto status = read(0x1B, 5);
    EXPECT_EQ(status[0] & 0x09, 0x09);  // VBUS present, power good
    EXPECT_EQ(status[2] & 0x01, 0x01);  // battery present

    write(0x28, {0xFF});  // everything masked: the flag latches, INT stays high
    chip->set_vbus(0, 0);
    EXPECT_EQ(chip->int_pulses(), pulses + 1);
    EXPECT_EQ(read(0x22, 1)[0] & 0x01, 0x01);
    EXPECT_EQ(read(0x1B, 1)[0] & 0x01, 0x00);
}

TEST_F(Bq25798ModelTest, AdcInChipUnitsLoadedAndFrozenWhenDisabled) {
    make({.capacity_mah = 2000, .charge_percent = 50, .resistance_ohm = 0.1},
         {.system_load_ma = 300});
    write(0x2E, {0x80});
    int16_t vbat = adc(0x3B);
    int16_t ibat = adc(0x33);
    EXPECT_LT(ibat, -250);  // the battery feeds the system
    // At about -300 mA the 0.1 ohm resistance takes some 30 mV off the open-circuit voltage.
    EXPECT_NEAR(vbat, battery->ocv_mv() + ibat * 0.1, 2);
    EXPECT_EQ(adc(0x35), 0);
    // One step is 100/1024 percent, so a half-full battery reads about 512.
    EXPECT_NEAR(adc(0x3F) * 0.0976563, 50.0, 0.1);
    EXPECT_EQ(adc(0x41), 70);  // 35 degrees in 0.5 degree steps
    chip->set_vbus(5000, 3000);
    EXPECT_GT(adc(0x33), 0);  // charging now
    EXPECT_EQ(adc(0x35), 5000);
    EXPECT_GT(adc(0x31), 0);
    write(0x2E, {0x00});
    int16_t frozen = adc(0x35);
    chip->set_vbus(0, 0);
    EXPECT_EQ(adc(0x35), frozen);
}

TEST_F(Bq25798ModelTest, ChargePhasesFollowTheBatteryAndTheLimits) {
    struct Case {
        double ocv;
        uint8_t phase;
    } cases[] = {{2100, 1}, {2900, 2}, {3700, 3}, {4170, 4}};
    for (const Case& c : cases) {
        make({.capacity_mah = 2000, .resistance_ohm = 0.1});
        battery->set_ocv_mv(c.ocv);
        EXPECT_EQ(chip->charge_phase(), 0) << c.ocv;
        chip->set_vbus(5000, 3000);
        EXPECT_EQ(chip->charge_phase(), c.phase) << c.ocv;
    }
    // Disabling charge stops it; the input limit caps the current.
    make({.capacity_mah = 2000, .charge_percent = 40, .resistance_ohm = 0.1},
         {.system_load_ma = 0});
    chip->set_vbus(5000, 3000);
    write(0x03, {0x00, 0x96});  // ICHG 1500 mA
    EXPECT_NEAR(chip->battery_current_ma(), 1500, 1);
    write(0x06, {0x00, 0x32});  // IINDPM 500 mA: about 5 V x 0.5 A x 0.9 / 3.9 V
    // The estimate above comes to about 577 mA, far below the 1500 mA that ICHG alone would allow.
    EXPECT_LT(chip->battery_current_ma(), 600);
    EXPECT_EQ(read(0x1B, 1)[0] & 0x80, 0x80);  // IINDPM_STAT
    uint8_t ctrl0 = read(0x0F, 1)[0];
    // Clears just the charge enable bit and keeps the rest of the register. With no system load
    // the battery current then falls to exactly zero.
    write(0x0F, {uint8_t(ctrl0 & ~0x20)});
    EXPECT_EQ(chip->charge_phase(), 0);
    EXPECT_EQ(chip->battery_current_ma(), 0);
}

TEST_F(Bq25798ModelTest, FullChargeTapersToTermination) {
    make({.capacity_mah = 500, .charge_percent = 90, .resistance_ohm = 0.1});
    chip->set_vbus(5000, 3000);
    bool tapered = false;
    // The bound of four simulated hours keeps a charge that never terminates from hanging the
    // test. Taper is noted on the way, as it has passed by the time phase 7 is reached.
    for (int s = 0; s < 4 * 3600 && chip->charge_phase() != 7; ++s) {
        advance_by(kSecond);
        tapered = tapered || chip->charge_phase() == 4;
    }
    EXPECT_TRUE(tapered);
    EXPECT_EQ(chip->charge_phase(), 7);
    EXPECT_GT(battery->charge_percent(), 97);
}

TEST_F(Bq25798ModelTest, FaultsAbsentAndStopsAnsweringAfterReads) {
    make({}, {.absent = true});
    EXPECT_TRUE(read(0x48, 1).empty());
    make({}, {.stop_after_reads = 2});
    EXPECT_EQ(read(0x48, 1).size(), 1u);
    EXPECT_EQ(read(0x48, 1).size(), 1u);
    EXPECT_TRUE(read(0x48, 1).empty());
}

}  // namespace
}  // namespace sim
