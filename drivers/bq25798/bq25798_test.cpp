/*
 * Runs the charger driver on a simulated board and checks what it leaves in the chip and what it
 * reports back. Most cases create a Charger, pass driver calls to with_bus, which holds the bus
 * around them, and then inspect the model's registers or the captured results. A body that runs to
 * its end is expected to finish with Outcome::Reset, while a failed assertion gives
 * Outcome::Crashed. Detection uses a much simpler fake device, so that the part byte can be chosen
 * freely.
 */
#include "bq25798.h"

#include <gtest/gtest.h>

#include <vector>

#include "hal_test.h"
#include "kelo_hal_clock.h"
#include "sim/models/battery.h"
#include "sim/models/bq25798.h"

namespace {

using hal_test::run_in_thread;

KeloHalI2cBusHandle* const bus = &kelo_hal_i2c_handle_1;

// The charger model on I2C1 for one run.
struct Charger {
    sim::Battery battery{{.capacity_mah = 2000, .charge_percent = 50, .resistance_ohm = 0.1}};
    // Null until prepare runs, so tests may peek only after with_bus. It stays alive after the
    // run, and being declared after battery it is destroyed before it.
    std::unique_ptr<sim::Bq25798> chip;
    sim::Bq25798Config config;

    hal_test::RunConfig run_config() {
        hal_test::RunConfig c;
        // The lambda keeps a pointer to this Charger, which must therefore stay in place until the
        // run is over. The board gets a plain pointer; ownership stays with chip.
        c.prepare = [this](sim::Board& b) {
            chip = std::make_unique<sim::Bq25798>(battery, config);
            b.i2c().attach(sim::Bq25798::kAddress, chip.get());
        };
        return c;
    }
};

// Runs `body` with the bus held.
hal_test::RunResult with_bus(Charger& charger, const std::function<void()>& body) {
    // The driver never takes the bus itself, hence the acquire around the body. A body that
    // crashes or resets the system does not reach the release.
    return run_in_thread(
        [&] {
            kelo_hal_clock_init();
            kelo_hal_i2c_acquire(bus);
            body();
            kelo_hal_i2c_release(bus);
        },
        charger.run_config());
}

TEST(Bq25798Test, ConfigurationLeavesTheRegistersAsChosen) {
    Charger charger;
    bool init = false, reset = false, cfg = false;
    auto result = with_bus(charger, [&] {
        init = bq25798_init(bus);
        // Disturb what the reset must bring back.
        bq25798_write_reg_8(bus, 0x2C, 0x55);
        // The order matters: a reset after bq25798_set_cfg would wipe the configuration. 0x2C was
        // picked for the disturbance because bq25798_set_cfg never writes it, so only the reset
        // can restore it.
        reset = bq25798_reset(bus);
        cfg = bq25798_set_cfg(bus);
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    EXPECT_TRUE(init && reset && cfg);
    // The model's part byte decodes to part number 3, revision 1.
    EXPECT_NE(result.log.find("ret: 1 pn: 3 rev: 1"), std::string::npos) << result.log;
    sim::Bq25798& chip = *charger.chip;
    struct {
        // 16-bit limits appear as two entries, high byte first: 500 mA is 50 steps, so 0x06 holds
        // 0x00 and 0x07 holds 0x32.
        uint8_t reg, value;
    } expected[] = {
        {0x10, 0x80},  // watchdog off (WD_RST clears itself)
        {0x28, 0xFE}, {0x29, 0xFF}, {0x2A, 0xFF}, {0x2B, 0xFF},
        {0x2E, 0x80}, {0x11, 0x00}, {0x12, 0x10},  // PFM_FWD_DIS
        {0x14, 0xB4},  // 0x16: EN_EXTILIM cleared, EN_IBAT and SFET_PRESENT set
        {0x17, 0x72}, {0x18, 0x34}, {0x06, 0x00}, {0x07, 0x32},  // 500 mA
        {0x2C, 0x00},                                            // back to its default
    };
    for (auto& e : expected)
        EXPECT_EQ(chip.peek(e.reg), e.value) << "register 0x" << std::hex << int(e.reg);
}

TEST(Bq25798Test, LimitsAreWrittenInChipSteps) {
    Charger charger;
    auto result = with_bus(charger, [&] {
        // 3300 mA and 4200 mV are the largest values the driver accepts; the next test goes one
        // above them.
        bq25798_set_input_current_limit(bus, 3300);
        bq25798_set_charge_voltage_limit(bus, 4200);
        bq25798_set_charge_current_limit(bus, 1500);
        bq25798_charge_enable(bus, false);
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail;
    sim::Bq25798& chip = *charger.chip;
    // Joins the pair high byte first: 0x01 and 0x4A make 330. The cast is needed because r + 1 is
    // an int.
    auto reg16 = [&](uint8_t r) { return chip.peek(r) << 8 | chip.peek(uint8_t(r + 1)); };
    EXPECT_EQ(reg16(0x06), 330);
    EXPECT_EQ(reg16(0x01), 420);
    EXPECT_EQ(reg16(0x03), 150);
    EXPECT_EQ(chip.peek(0x0F), 0x82);  // EN_CHG cleared, the rest kept
}

TEST(Bq25798Test, LimitsOutOfRangeAreAssertionFailures) {
    struct {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"input 3301 mA", [] { bq25798_set_input_current_limit(bus, 3301); }},
        {"charge 5001 mA", [] { bq25798_set_charge_current_limit(bus, 5001); }},
        {"voltage 4201 mV", [] { bq25798_set_charge_voltage_limit(bus, 4201); }},
        {"power switch 4", [] { bq25798_power_switch(bus, (Bq25798PowerSwitch)4); }},
        {"null status", [] { bq25798_get_charger_status(bus, nullptr); }},
    };
    for (auto& c : cases) {
        // Each case gets its own model, since the crash ends the run.
        Charger charger;
        auto result = with_bus(charger, c.call);
        EXPECT_EQ(result.outcome, sim::Outcome::Crashed) << c.name;
        // The crash text shows that the assertion stopped the call, not some other fault.
        EXPECT_NE(hal_test::crash_line(result).find("kelo_assert failed"), std::string::npos)
            << c.name;
    }
}

TEST(Bq25798Test, StatusFlagsAndMeasurements) {
    Charger charger;
    Bq25798ChargerStatus status{};
    Bq25798ChargerFault fault{};
    Bq25798AdcValues adc{};
    // Starting from all ones, flags_after can only become 0 if the driver writes it.
    uint32_t flags = 0xFFFFFFFF, flags_after = 0xFFFFFFFF;
    bool ok = false;
    auto result = with_bus(charger, [&] {
        bq25798_set_cfg(bus);
        uint32_t ignored;
        // Discards flags already pending, so the next read shows what set_vbus caused.
        bq25798_get_charger_irq_flags(bus, &ignored);
        charger.chip->set_vbus(5000, 3000);
        // && evaluates left to right, so flags is read before flags_after, and the first failed
        // transfer skips the rest and leaves ok false.
        ok = bq25798_get_charger_irq_flags(bus, &flags) &&
             bq25798_get_charger_irq_flags(bus, &flags_after) &&
             bq25798_get_charger_status(bus, &status) && bq25798_get_charger_fault(bus, &fault) &&
             bq25798_get_adc_values(bus, &adc);
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail;
    EXPECT_TRUE(ok);
    EXPECT_EQ(flags & 0x1u, 0x1u);  // VBUS present changed
    EXPECT_EQ(flags_after, 0u);     // cleared by the read
    EXPECT_TRUE(status.vbus_present && status.power_good && status.vbat_present_stat);
    EXPECT_EQ(status.chg_stat, Bq25798ChargerStatusChargeStatFast);
    EXPECT_EQ(fault.raw[0] | fault.raw[1], 0);
    EXPECT_EQ(adc.usb_v, 5000);
    EXPECT_GT(adc.bat_i, 0);
    EXPECT_GT(adc.usb_i, 0);
    // The factor 0.1 must match resistance_ohm of the battery. mA times ohm gives mV, so 1000 mA
    // of charge current raises the terminal voltage by 100 mV.
    EXPECT_NEAR(adc.bat_v, charger.battery.ocv_mv() + adc.bat_i * 0.1, 20);
    EXPECT_NEAR(adc.temp_charger, 35.0f, 0.01f);
    // The tolerance is just over one converter step of about 0.098 %.
    EXPECT_NEAR(adc.temp_bat_pct, 50.0f, 0.1f);
}

// A chip that answers the part-information register with a chosen byte.
struct PartChip : sim::I2cDevice {
    uint8_t part = 0;
    // The register number written is ignored and each read returns the same byte, which suffices
    // because bq25798_init reads a single register.
    bool on_start(bool) override { return true; }
    bool on_write(uint8_t) override { return true; }
    uint8_t on_read() override { return part; }
};

TEST(Bq25798Test, DetectionNeedsPartNumberThreeAndAnAnswer) {
    struct {
        // The part number is bits 3-5 of the byte: 0x19 and 0x18 both give 3 with different
        // revisions, 0x11 gives 2 and 0x21 gives 4. The last case attaches no device, so the read
        // itself fails.
        uint8_t part;
        bool present, expected;
    } cases[] = {{0x19, true, true},
                 {0x18, true, true},
                 {0x11, true, false},
                 {0x21, true, false},
                 {0, false, false}};
    for (auto& c : cases) {
        PartChip chip;
        chip.part = c.part;
        hal_test::RunConfig config;
        config.prepare = [&](sim::Board& b) {
            // The simulated bus takes the 7-bit address, while the driver's constant 0xD6 is the
            // same address shifted left by one.
            if (c.present)
                b.i2c().attach(0x6B, &chip);
        };
        // Starts as the wrong answer, so a run that never reaches bq25798_init fails the test.
        bool found = !c.expected;
        auto result = run_in_thread(
            [&] {
                kelo_hal_clock_init();
                kelo_hal_i2c_acquire(bus);
                found = bq25798_init(bus);
                kelo_hal_i2c_release(bus);
            },
            config);
        ASSERT_EQ(result.outcome, sim::Outcome::Reset);
        EXPECT_EQ(found, c.expected) << int(c.part);
    }
}

TEST(Bq25798Test, PowerSwitchResetsTheSystemAtOnce) {
    Charger charger;
    auto result = with_bus(charger, [&] { bq25798_power_switch(bus, Bq25798PowerReset); });
    EXPECT_EQ(result.outcome, sim::Outcome::Reset);
    // Ordinary runs also end in Outcome::Reset, so this text is what proves that the charger cut
    // the power.
    EXPECT_EQ(result.detail, "charger system power reset");
    // 0x47 is 0x40 for auto_indet_en, 3 << 1 for the mode and 1 for sdrv_dly.
    EXPECT_EQ(charger.chip->peek(0x11), 0x47);  // AUTO_INDET_EN kept, SDRV_CTRL 3, SDRV_DLY 1
}

}  // namespace
