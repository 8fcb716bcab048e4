/*
 * Simulates the charger as a register file coupled to a power balance between the USB input, the
 * system load and the battery. Time is integrated lazily: update() applies the last battery
 * current to the elapsed interval, operating_point() derives the new currents and charge phase
 * from registers and voltages, and latch_flags() turns status changes into flags and an INT pulse.
 * The periodic tick, the I2C transfers and the test-facing setters all go through these steps.
 * Anything that changes an input must call update() first, so that the past is charged at the old
 * current.
 */
#include "sim/models/bq25798.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>

#include "sim/models/gpio.h"
#include "sim/run.h"
#include "sim/time.h"

namespace sim {
namespace {

// Register addresses and bits (datasheet register map).
constexpr uint8_t kVreg = 0x01, kIchg = 0x03, kIindpm = 0x06, kPrechg = 0x08, kTerm = 0x09,
                  kRecharge = 0x0A, kCtrl0 = 0x0F, kCtrl1 = 0x10, kCtrl2 = 0x11, kStat0 = 0x1B,
                  kStat4 = 0x1F, kFault0 = 0x20, kFault1 = 0x21, kFlag0 = 0x22, kFlag3 = 0x25,
                  kFaultFlag0 = 0x26, kFaultFlag1 = 0x27, kMask0 = 0x28, kAdcCtrl = 0x2E,
                  kIbusAdc = 0x31, kIbatAdc = 0x33, kVbusAdc = 0x35, kVac1Adc = 0x37,
                  kVbatAdc = 0x3B, kVsysAdc = 0x3D, kTsAdc = 0x3F, kTdieAdc = 0x41,
                  kPartInfo = 0x48, kRegCount = 0x49;
constexpr uint8_t kRegRst = 0x40;                                // REG09
constexpr uint8_t kEnChg = 0x20, kEnHiz = 0x04, kEnTerm = 0x02;  // REG0F
constexpr uint8_t kWdRst = 0x08;                                 // REG10
constexpr uint8_t kAdcEn = 0x80;                                 // REG2E
constexpr int kIntPort = kPortC, kIntPin = 0;
constexpr Nanoseconds kIntPulse = 256 * kMicrosecond;
constexpr Nanoseconds kUpdatePeriod = 100 * kMillisecond;
// Used in both directions, without hysteresis: VBUS counts as present at 3400 mV and above.
constexpr double kVbusPresentMv = 3400;  // VBUS_PRESENT rising threshold
constexpr double kTrickleMv = 2200;      // VBAT_SHORT
constexpr double kTrickleMa = 100;

// Power-on (and REG_RST) values of a 1-cell configuration.
std::array<uint8_t, kRegCount> power_on_values() {
    std::array<uint8_t, kRegCount> r{};
    r[0x00] = 0x04;                  // VSYSMIN 3500 mV
    r[0x01] = 0x01, r[0x02] = 0xA4;  // VREG 4200 mV
    r[0x03] = 0x00, r[0x04] = 0x64;  // ICHG 1000 mA
    r[0x05] = 0x24;                  // VINDPM 3600 mV
    r[0x06] = 0x01, r[0x07] = 0x2C;  // IINDPM 3000 mA
    r[0x08] = 0xC3;                  // VBAT_LOWV 71.4 %, IPRECHG 120 mA
    r[0x09] = 0x05;                  // ITERM 200 mA
    r[0x0A] = 0x23;                  // VRECHG 200 mV
    r[0x0B] = 0x00, r[0x0C] = 0xDC;  // VOTG
    r[0x0D] = 0x4B;
    r[0x0E] = 0x3D;
    r[0x0F] = 0xA2;  // EN_AUTO_IBATDIS, EN_CHG, EN_TERM
    r[0x10] = 0x85;  // WATCHDOG 40 s
    r[0x11] = 0x40;  // AUTO_INDET_EN
    r[0x14] = 0x16;
    r[0x15] = 0xAA;
    r[0x16] = 0xC0;
    r[0x17] = 0x7A;
    r[0x18] = 0x54;
    r[0x2E] = 0x30;
    r[kPartInfo] = 0x19;  // PN 011 (BQ25798), DEV_REV 001
    return r;
}

// Covers status, fault and flag registers 0x1B-0x27 and everything from the first ADC result at
// 0x31 up. The mask registers and the ADC control in between stay writable.
bool read_only(uint8_t reg) {
    return (reg >= kStat0 && reg <= kFaultFlag1) || reg >= kIbusAdc;
}

}  // namespace

struct Bq25798::Impl {
    Impl(Bq25798& self, Battery& battery, const Bq25798Config& config)
        : self(self), battery(battery), config(config), regs(power_on_values()) {
        // The line goes high before the first tick, because that tick can already latch a flag and
        // pull it low.
        gpio_set_input(kIntPort, kIntPin, true);  // open drain with the board's pull-up
        // Makes the first interval zero, so time that passed before the model was built does not
        // move any charge.
        last = now();
        tick();
    }

    Bq25798& self;
    Battery& battery;
    Bq25798Config config;
    std::array<uint8_t, kRegCount> regs;
    // Status at the last latch_flags() call. It starts at zero, so a battery present from the
    // beginning counts as a change.
    std::array<uint8_t, 5> last_status{};
    std::array<uint8_t, 2> last_fault{};
    Nanoseconds last = 0;
    EventId tick_event = 0;
    double vbus_mv = 0, source_limit_ma = 0;
    // Present charge state.
    uint8_t phase = 0;
    // Remembers that charging finished, so that charging does not restart as soon as the voltage
    // relaxes. It is cleared by a drop below the recharge threshold or by REG_RST.
    bool terminated = false;
    double ibat_ma = 0, ibus_ma = 0;
    bool iindpm = false;
    std::vector<std::pair<Nanoseconds, uint8_t>> phases;
    // Transfer state: the register pointer is the first byte written.
    bool have_pointer = false;
    uint8_t pointer = 0;

    // Registers are big-endian pairs: 0x01, 0xA4 reads as 0x01A4 = 420, which vreg_mv() scales to
    // 4200 mV.
    uint16_t reg16(uint8_t r) const { return uint16_t(regs[r] << 8 | regs[r + 1]); }
    double vreg_mv() const { return (reg16(kVreg) & 0x7FF) * 10.0; }
    double ichg_ma() const { return (reg16(kIchg) & 0x1FF) * 10.0; }
    double iindpm_ma() const { return (reg16(kIindpm) & 0x1FF) * 10.0; }
    double iprechg_ma() const { return (regs[kPrechg] & 0x3F) * 40.0; }
    double iterm_ma() const { return (regs[kTerm] & 0x1F) * 40.0; }
    // The top two bits pick a fraction of VREG: 0xC3 selects 0.714, which is about 2999 mV at VREG
    // = 4200 mV.
    double vbat_lowv_mv() const {
        static constexpr double kFraction[] = {0.15, 0.622, 0.667, 0.714};
        return vreg_mv() * kFraction[regs[kPrechg] >> 6];
    }
    double vrechg_mv() const { return (regs[kRecharge] & 0x0F) * 50.0 + 50.0; }
    bool vbus_present() const { return vbus_mv >= kVbusPresentMv; }
    bool power_good() const { return vbus_present() && !(regs[kCtrl0] & kEnHiz); }

    // Reschedules itself until the run ends, then stops adding events.
    void tick() {
        if (run_ended())
            return;
        update();
        tick_event = schedule_in(kUpdatePeriod, [this] { tick(); });
    }

    // Integrates the battery to now, then recomputes the operating point.
    void update() {
        Nanoseconds t = now();
        double seconds = double(t - last) / double(kSecond);
        last = t;
        // Uses the current found by the previous operating_point(), which held during this
        // interval. Recomputing it first would charge the past at the new rate.
        if (battery.present() && seconds > 0)
            battery.flow(ibat_ma, seconds);
        operating_point();
        latch_flags();
    }

    // Solves the power balance for this instant without moving charge. It sets phase, terminated,
    // iindpm, ibat_ma and ibus_ma, and depends on registers, VBUS and the battery alone.
    void operating_point() {
        double load_mw = config.system_load_ma * std::max(battery.ocv_mv(), 3500.0) / 1000.0;
        iindpm = false;
        if (!power_good()) {
            phase = 0;
            ibus_ma = 0;
            // The battery carries the whole load, and the current is found from power. With an
            // open-circuit voltage of 3700 mV, 180 mA of load is 666 mW; at a terminal voltage of
            // 3678 mV that is about -181 mA.
            ibat_ma = battery.present()
                          ? -load_mw * 1000.0 / battery.terminal_mv(-config.system_load_ma)
                          : 0;
            return;
        }
        // The lower of the register limit and what the source can give. With 5000 mV, 500 mA and
        // an efficiency of 0.9, 2250 mW are available.
        double in_limit_ma = std::min(iindpm_ma(), source_limit_ma);
        double in_mw = vbus_mv * in_limit_ma / 1000.0 * config.efficiency;
        double ocv = battery.ocv_mv();
        bool can_charge = battery.present() && (regs[kCtrl0] & kEnChg);
        // With the power-on values, charging resumes once the open-circuit voltage falls below
        // 4200 - 200 = 4000 mV.
        if (terminated && ocv < vreg_mv() - vrechg_mv())
            terminated = false;
        double want = 0;
        phase = 0;
        if (can_charge && !terminated) {
            // Phases are chosen by open-circuit voltage, not terminal voltage, so the rise caused
            // by the charge current itself cannot switch the phase back and forth.
            if (ocv < kTrickleMv) {
                phase = 1, want = kTrickleMa;
            } else if (ocv < vbat_lowv_mv()) {
                phase = 2, want = iprechg_ma();
            } else {
                // The current at which the terminal would just reach VREG. At 4100 mV and 0.12 ohm
                // it is about 833 mA, below an ICHG of 1000 mA, so the voltage limits and the
                // phase is 4. At 3700 mV it is far above, so ICHG limits and the phase is 3.
                double cv = battery.current_for_terminal(vreg_mv());
                want = std::min(ichg_ma(), cv);
                phase = cv < ichg_ma() ? 4 : 3;
                // Termination is tested only while the voltage limits the current. An ICHG set
                // below ITERM therefore does not end the charge in phase 3.
                if (phase == 4 && (regs[kCtrl0] & kEnTerm) && want < iterm_ma()) {
                    terminated = true;
                    phase = 7, want = 0;
                }
            }
            // A cell above VREG would give a negative current here; the charger never discharges
            // it on purpose.
            want = std::max(want, 0.0);
        } else if (terminated && can_charge) {
            phase = 7;
        }
        double vbat = battery.terminal_mv(want);
        double need_mw = load_mw + vbat * want / 1000.0;
        if (need_mw > in_mw) {
            // Input current regulation: the battery gets what is left, or
            // supplements the system when even the load does not fit.
            iindpm = true;
            double left_mw = in_mw - load_mw;
            // With 2250 mW in and 666 mW of load, 1584 mW remain, which at 3820 mV is about 415 mA
            // instead of the wanted 1000. If the load alone exceeds the input, the result is
            // negative and the battery supplies the rest. The phase stays as chosen above.
            want = left_mw * 1000.0 / vbat;
            need_mw = in_mw;
        }
        ibat_ma = battery.present() ? want : 0;
        // The division relies on the power_good() check above, which guarantees at least 3400 mV.
        // In input regulation the result equals the input limit.
        ibus_ma = need_mw / config.efficiency / vbus_mv * 1000.0;
    }

    std::array<uint8_t, 5> status() const {
        std::array<uint8_t, 5> s{};
        s[0] = uint8_t((vbus_present() ? 0x01 : 0) | (vbus_present() ? 0x02 : 0) |
                       (power_good() ? 0x08 : 0) | (iindpm ? 0x80 : 0));
        uint8_t vbus_stat = power_good() ? 0x5 : 0x0;  // unknown adapter (detection not modelled)
        // The phase sits in bits 7-5 and the adapter type in bits 4-1: phase 3 with good power
        // gives 0x60 | 0x0A = 0x6A.
        s[1] = uint8_t(phase << 5 | vbus_stat << 1);
        s[2] = battery.present() ? 0x01 : 0x00;
        s[3] = 0;
        s[4] = 0;
        return s;
    }

    // Flag bits of registers 0x22-0x25 for the status bits that changed.
    void latch_flags() {
        std::array<uint8_t, 5> s = status();
        std::array<uint8_t, 4> flags{};
        uint8_t c0 = s[0] ^ last_status[0];
        flags[0] = c0 & 0xEF;  // same positions in status 0 and flag 0
        if ((s[1] ^ last_status[1]) & 0xE0)
            flags[1] |= 0x80;  // CHG_FLAG
        if ((s[1] ^ last_status[1]) & 0x1E)
            flags[1] |= 0x10;  // VBUS_FLAG
        if ((s[2] ^ last_status[2]) & 0x01)
            flags[1] |= 0x02;  // VBAT_PRESENT_FLAG
        if ((s[2] ^ last_status[2]) & 0x04)
            flags[1] |= 0x04;  // TREG_FLAG
        if ((s[1] ^ last_status[1]) & 0xE0)
            phases.emplace_back(now(), phase);
        last_status = s;
        bool pulse = false;
        for (int i = 0; i < 4; ++i) {
            // Flags accumulate until the host reads them. Only flags raised in this call can pulse
            // INT, so unmasking an older flag gives no pulse, and several flags at once share one.
            regs[kFlag0 + i] |= flags[i];
            pulse = pulse || (flags[i] & ~regs[kMask0 + i]);
        }
        if (pulse)
            pulse_int();
    }

    void pulse_int() {
        ++self.int_pulses_;
        gpio_set_input(kIntPort, kIntPin, false);
        // The callback captures nothing, so it may still run after this object is gone.
        schedule_in(kIntPulse, [] { gpio_set_input(kIntPort, kIntPin, true); });
    }

    // Stores the high byte first, as reg16() reads it. Negative values become two's complement:
    // -181 is stored as 0xFF4B.
    void put16(uint8_t reg, int value) {
        uint16_t v = uint16_t(std::clamp(value, -32768, 65535));
        regs[reg] = uint8_t(v >> 8);
        regs[reg + 1] = uint8_t(v);
    }

    // ADC results refresh only while the converter runs.
    void refresh_adc() {
        if (!(regs[kAdcCtrl] & kAdcEn))
            return;
        double vbat = battery.present() ? battery.terminal_mv(ibat_ma) : 0;
        double vsys = power_good() ? std::max(vbat + 50, 3500.0) : vbat;
        put16(kIbusAdc, int(std::lround(ibus_ma)));
        put16(kIbatAdc, int(std::lround(ibat_ma)));
        put16(kVbusAdc, int(std::lround(vbus_mv)));
        put16(kVac1Adc, int(std::lround(vbus_mv)));
        put16(kVbatAdc, int(std::lround(vbat)));
        put16(kVsysAdc, int(std::lround(vsys)));
        put16(kTsAdc, int(std::lround(config.ts_percent / 0.0976563)));
        put16(kTdieAdc, int(std::lround(config.die_temp_c / 0.5)));
    }

    // Reads one register with the side effects the host sees. Status is computed live, and
    // addresses past the last register give 0.
    uint8_t read(uint8_t reg) {
        if (reg >= kRegCount)
            return 0;
        if (reg >= kStat0 && reg <= kStat4)
            return status()[reg - kStat0];
        if (reg == kFault0 || reg == kFault1)
            return 0;
        uint8_t v = regs[reg];
        // Flags clear once read.
        if ((reg >= kFlag0 && reg <= kFlag3) || reg == kFaultFlag0 || reg == kFaultFlag1)
            regs[reg] = 0;
        return v;
    }

    void write(uint8_t reg, uint8_t value) {
        if (reg >= kRegCount || read_only(reg)) {
            std::cerr << "bq25798: write of 0x" << std::hex << int(value)
                      << " to read-only register 0x" << int(reg) << std::dec << " ignored\n";
            return;
        }
        if (reg == kTerm && (value & kRegRst)) {
            // Restores all registers, including latched flags and ADC results, and drops the other
            // bits of the written value. last_status is kept, so the reset itself does not make
            // old status look new.
            regs = power_on_values();
            terminated = false;
            return;
        }
        regs[reg] = value;
        if (reg == kCtrl1)
            regs[reg] &= uint8_t(~kWdRst);  // self-clearing
        if (reg == kCtrl2)
            power_switch(value);
    }

    // Bits 2-1 select the action and bit 0 skips the delay: 0x05 is mode 2, ship mode, at once,
    // while 0x06 is mode 3, a power reset, after 10 s.
    void power_switch(uint8_t value) {
        uint8_t mode = (value >> 1) & 0x3;
        if (mode == 0)
            return;
        Nanoseconds delay = (value & 0x01) ? 0 : 10 * kSecond;  // SDRV_DLY clear: 10 s
        auto act = [mode] {
            if (mode == 3)
                end_run(Outcome::Reset, "charger system power reset");
            end_run(Outcome::Fault, mode == 1 ? "charger shutdown mode: device off"
                                              : "charger ship mode: device off");
        };
        if (delay == 0)
            act();
        else
            schedule_in(delay, act);
    }
};

Bq25798::Bq25798(Battery& battery, const Bq25798Config& config)
    : impl_(std::make_unique<Impl>(*this, battery, config)) {}

Bq25798::~Bq25798() {
    // The pending tick captures Impl, so it must not fire after impl_ is destroyed.
    if (impl_->tick_event)
        cancel(impl_->tick_event);
}

void Bq25798::set_vbus(double mv, double source_limit_ma) {
    // Settles the elapsed time under the old input. The new one is then evaluated at once instead
    // of at the next tick.
    impl_->update();
    impl_->vbus_mv = mv;
    impl_->source_limit_ma = source_limit_ma;
    impl_->operating_point();
    impl_->latch_flags();
}

void Bq25798::set_battery_present(bool present) {
    impl_->update();
    if (!present && !impl_->power_good())
        end_run(Outcome::Fault, "battery removed without USB power: device off");
    impl_->battery.set_present(present);
    impl_->operating_point();
    impl_->latch_flags();
}

// Unlike a host read, this leaves flags latched and changes neither the register pointer nor the
// read count.
uint8_t Bq25798::peek(uint8_t reg) {
    impl_->update();
    if (reg >= kStat0 && reg <= kStat4)
        return impl_->status()[reg - kStat0];
    impl_->refresh_adc();
    return reg < kRegCount ? impl_->regs[reg] : 0;
}

uint8_t Bq25798::charge_phase() {
    impl_->update();
    return impl_->phase;
}

double Bq25798::battery_current_ma() {
    impl_->update();
    return impl_->ibat_ma;
}

// The list is complete up to the last update; this call does not bring the model to the present.
// The reference stays valid while the model lives, but a new phase may invalidate iterators.
const std::vector<std::pair<Nanoseconds, uint8_t>>& Bq25798::phase_changes() const {
    return impl_->phases;
}

// The limit in the register, which can be higher than what the source gives.
double Bq25798::input_current_limit_ma() const {
    return impl_->iindpm_ma();
}

bool Bq25798::on_start(bool read) {
    Impl& m = *impl_;
    if (m.config.absent)
        return false;
    // With a value of 3, three read transfers are acknowledged and the fourth is refused. Write
    // transfers are still acknowledged.
    if (m.config.stop_after_reads && read && reads_ >= m.config.stop_after_reads)
        return false;
    m.update();
    if (read) {
        ++reads_;
        m.refresh_adc();
    } else {
        // Only a write start expects a new pointer. A read start keeps the old one, which is how a
        // host selects a register by writing its address and then reads from it.
        m.have_pointer = false;
    }
    return true;
}

bool Bq25798::on_write(uint8_t byte) {
    Impl& m = *impl_;
    if (!m.have_pointer) {
        m.pointer = byte;
        m.have_pointer = true;
        return true;
    }
    // The pointer advances after each data byte, so one transfer can fill consecutive registers.
    // The effect on currents and flags is evaluated right after each byte.
    m.write(m.pointer++, byte);
    m.operating_point();
    m.latch_flags();
    return true;
}

uint8_t Bq25798::on_read() {
    return impl_->read(impl_->pointer++);
}

void Bq25798::on_stop() {}

}  // namespace sim
