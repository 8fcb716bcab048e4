// Model of a TI BQ25798 buck-boost charger as an I2C chip (7-bit address
// 0x6B) with its INT line on PC0, charging a `Battery` from a USB input.
//
// Written from the chip's datasheet: register map with power-on values,
// REG_RST, read-only status computed from the model's state, charger flag
// registers that latch changes of their status bits and clear when read, INT
// as a 256 us active-low pulse for a flag whose mask bit is clear, ADC results
// in the chip's units (IBUS, IBAT signed, VBUS, VBAT, VSYS in mA/mV, TS in
// 0.0976563 % steps, TDIE in 0.5 degree steps) while ADC_EN is set, charge
// phases from the battery and the limits written (VREG, ICHG, IINDPM,
// IPRECHG, ITERM, EN_CHG, EN_HIZ, EN_TERM), and the ship-FET driver
// (SDRV_CTRL: shutdown and ship mode end the run with the device off, system
// power reset ends it as a reset). The watchdog, OTG, MPPT and the D+/D-
// detection are not modelled; their registers keep what is written.
//
// Time: the state integrates lazily to the current device time on every bus
// access and every 100 ms.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/models/battery.h"
#include "sim/models/i2c.h"
#include "sim/time.h"

namespace sim {

struct Bq25798Config {
    double system_load_ma = 180.0;  // device load at VSYS
    double die_temp_c = 35.0;
    double ts_percent = 50.0;  // thermistor divider, percent of REGN (about 25 degrees)
    double efficiency = 0.9;   // buck-boost efficiency
    // Faults: the chip does not acknowledge its address at all, or stops
    // acknowledging after this many read transfers (0: never).
    bool absent = false;
    uint32_t stop_after_reads = 0;
};

class Bq25798 : public I2cDevice {
  public:
    static constexpr uint8_t kAddress = 0x6B;

    Bq25798(Battery& battery, const Bq25798Config& config = {});
    ~Bq25798() override;

    // The USB input: VBUS in mV (0 when unplugged) and the most the source
    // gives before it collapses, in mA.
    void set_vbus(double mv, double source_limit_ma);
    // Battery inserted or removed.
    void set_battery_present(bool present);

    // Register contents as the host would read them (status computed now).
    uint8_t peek(uint8_t reg);
    // Charge phase as CHG_STAT encodes it.
    uint8_t charge_phase();
    double battery_current_ma();
    double input_current_limit_ma() const;
    uint32_t reads() const { return reads_; }
    uint32_t int_pulses() const { return int_pulses_; }
    // Charge phase (CHG_STAT) changes as (device time, new phase).
    const std::vector<std::pair<Nanoseconds, uint8_t>>& phase_changes() const;

    bool on_start(bool read) override;
    bool on_write(uint8_t byte) override;
    uint8_t on_read() override;
    void on_stop() override;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
    uint32_t reads_ = 0;
    uint32_t int_pulses_ = 0;
};

}  // namespace sim
