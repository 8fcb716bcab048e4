/*
 * Simulates an I2C controller as bus master, moving bytes between firmware registers and attached
 * I2cDevice objects. The transfer is a state machine held in phase: START in CR2 leads to
 * address_phase(), then next_byte() repeats until the count is used up and end_of_count() chooses
 * reload, software end or STOP. Steps that take bus time are queued through later(), while RXDR,
 * TXDR and CR2 accesses wake a phase that waits for firmware. Clearing PE cancels what is queued.
 */
#include "sim/models/i2c.h"

#include <functional>
#include <map>

#include "sim/bus.h"
#include "sim/scs.h"
#include "sim/time.h"

namespace sim {
namespace {

constexpr uint32_t kBase = 0x40005400;

enum : uint32_t {
    CR1 = 0x00,
    CR2 = 0x04,
    OAR1 = 0x08,
    OAR2 = 0x0C,
    TIMINGR = 0x10,
    TIMEOUTR = 0x14,
    ISR = 0x18,
    ICR = 0x1C,
    PECR = 0x20,
    RXDR = 0x24,
    TXDR = 0x28,
};
constexpr uint32_t PE = 1u << 0;
constexpr uint32_t RD_WRN = 1u << 10, ADD10 = 1u << 11, START = 1u << 13, STOP = 1u << 14,
                   RELOAD = 1u << 24, AUTOEND = 1u << 25;
constexpr uint32_t TXE = 1u << 0, TXIS = 1u << 1, RXNE = 1u << 2, NACKF = 1u << 4, STOPF = 1u << 5,
                   TC = 1u << 6, TCR = 1u << 7, BERR = 1u << 8, ARLO = 1u << 9, OVR = 1u << 10,
                   BUSY = 1u << 15;

// WaitTx and WaitRx wait for a TXDR write or an RXDR read, Reload and SoftEnd for a CR2 write, and
// Address, Data and Stopping for a queued step. Halted is left only by clearing PE.
enum class Phase { Idle, Address, Data, WaitTx, WaitRx, Reload, SoftEnd, Stopping, Halted };

}  // namespace

struct I2cModel::Impl : RegisterModel {
    uint32_t cr1 = 0, cr2 = 0, oar1 = 0, oar2 = 0, timingr = 0, timeoutr = 0;
    uint32_t flags = TXE;
    uint8_t rxdr = 0;
    uint8_t txdr = 0;
    bool txdr_full = false;
    Phase phase = Phase::Idle;
    uint32_t remaining = 0;
    bool reading = false;
    I2cDevice* device = nullptr;
    std::map<uint8_t, I2cDevice*> devices;
    bool fault_berr = false, fault_arlo = false, scl_stuck = false;
    uint64_t generation = 0;
    uint32_t stops = 0;

    const char* name() const override { return "I2C1"; }

    // Length of one SCL clock. With PRESC 1, SCLL 19 and SCLH 15 it is (20 + 16) * 2 = 72 cycles,
    // or 4500 ns at 16 MHz. A stopped core clock or a result that rounds to 0 falls back to 10 µs,
    // so a bus step always takes time.
    Nanoseconds scl_period() const {
        uint64_t presc = ((timingr >> 28) & 0xF) + 1;
        uint64_t scll = (timingr & 0xFF) + 1, sclh = ((timingr >> 8) & 0xFF) + 1;
        uint64_t clk = core_clock_hz();
        Nanoseconds t = clk ? (scll + sclh) * presc * kSecond / clk : 0;
        return t ? t : 10 * kMicrosecond;
    }

    // Queues the next bus step. A software reset raises generation, so steps queued before it do
    // nothing when they fire. With SCL stuck a step is dropped rather than delayed, both here and
    // on firing; releasing the line does not bring it back, and the phase stays put until PE is
    // cleared.
    void later(Nanoseconds delay, std::function<void()> fn) {
        if (scl_stuck)
            return;
        uint64_t gen = generation;
        schedule_in(delay, [this, gen, fn = std::move(fn)] {
            if (gen == generation && !scl_stuck)
                fn();
        });
    }

    void software_reset() {
        ++generation;
        flags = TXE;
        txdr_full = false;
        phase = Phase::Idle;
        // The device is told of a stop so that it does not stay in mid-transfer, but stops does
        // not count it.
        if (device)
            device->on_stop();
        device = nullptr;
    }

    uint32_t read(uint32_t off, unsigned size) override {
        switch (off) {
            case CR1:
                return cr1;
            case CR2:
                return cr2;
            case OAR1:
                return oar1;
            case OAR2:
                return oar2;
            case TIMINGR:
                return timingr;
            case TIMEOUTR:
                return timeoutr;
            case ISR:
                return flags;
            case RXDR: {
                uint8_t v = rxdr;
                if (flags & RXNE) {
                    flags &= ~RXNE;
                    // Reading the byte lets the next one be clocked in. After the last byte the
                    // phase has already moved on, so the read just clears RXNE.
                    if (phase == Phase::WaitRx)
                        next_byte();
                }
                return v;
            }
            case ICR:
            case TXDR:
            case PECR:
                return 0;
            default:
                bus_report(*this, "read of unimplemented register");
                return 0;
        }
    }

    void write(uint32_t off, uint32_t v, unsigned size) override {
        switch (off) {
            case CR1:
                if ((cr1 & PE) && !(v & PE))
                    software_reset();
                cr1 = v;
                return;
            case CR2:
                write_cr2(v);
                return;
            case OAR1:
                oar1 = v;
                return;
            case OAR2:
                oar2 = v;
                return;
            case TIMINGR:
                if (cr1 & PE)
                    bus_report(*this, "TIMINGR written while PE is set: ignored");
                else
                    timingr = v;
                return;
            case TIMEOUTR:
                timeoutr = v;
                return;
            case ISR:
                // A byte queued behind one that was NACKed stays in TXDR and would open the next
                // write transfer unless firmware flushes it here.
                if (v & TXE) {  // flushes TXDR
                    txdr_full = false;
                    flags |= TXE;
                }
                return;
            case ICR:
                // TC, TCR, TXIS and RXNE are not in the mask: CR2, TXDR and RXDR accesses clear
                // them instead.
                flags &= ~(v & ((1u << 3) | NACKF | STOPF | BERR | ARLO | OVR | (1u << 11) |
                                (1u << 12) | (1u << 13)));
                return;
            case TXDR:
                if (txdr_full) {
                    bus_report(*this, "TXDR written while full: byte lost");
                    return;
                }
                txdr = static_cast<uint8_t>(v);
                txdr_full = true;
                flags &= ~(TXE | TXIS);
                // In other phases the byte waits in TXDR, for instance when written before START,
                // until next_byte() picks it up.
                if (phase == Phase::WaitTx)
                    send_byte();
                return;
            default:
                bus_report(*this, "write of unimplemented register");
        }
    }

    void write_cr2(uint32_t v) {
        if (!(cr1 & PE)) {
            cr2 = v & ~(START | STOP);
            return;
        }
        bool start = v & START;
        bool stop = v & STOP;
        cr2 = v & ~(START | STOP);
        // Tested before START, as a CR2 write here continues the transfer with a new count: 300
        // bytes go as 255 with RELOAD set, then 45 without it.
        if (phase == Phase::Reload) {
            flags &= ~TCR;
            remaining = (cr2 >> 16) & 0xFF;
            phase = Phase::Data;
            next_byte();
            return;
        }
        if (start) {
            if (phase != Phase::Idle && phase != Phase::SoftEnd) {
                bus_report(*this, "START while a transfer runs");
                return;
            }
            bool restart = phase == Phase::SoftEnd;
            flags &= ~TC;
            flags |= BUSY;
            phase = Phase::Address;
            later(10 * scl_period(), [this, restart] { address_phase(restart); });
            return;
        }
        if (stop && phase == Phase::SoftEnd) {
            flags &= ~TC;
            generate_stop();
        }
    }

    void address_phase(bool restart) {
        if (restart && device)
            device->on_stop();
        // The injected loss strikes before a device is looked up, so none sees the address, and no
        // STOP follows.
        if (fault_arlo) {
            fault_arlo = false;
            flags |= ARLO;
            flags &= ~BUSY;
            phase = Phase::Idle;
            device = nullptr;
            return;
        }
        reading = cr2 & RD_WRN;
        uint8_t addr7 = static_cast<uint8_t>((cr2 >> 1) & 0x7F);
        if (cr2 & ADD10)
            bus_report(*this, "10-bit addressing: no device answers");
        auto it = (cr2 & ADD10) ? devices.end() : devices.find(addr7);
        device = it == devices.end() ? nullptr : it->second;
        bool ack = device && device->on_start(reading);
        // The device has already seen its start and stays selected; software_reset() later sends
        // it on_stop().
        if (fault_berr) {
            fault_berr = false;
            flags |= BERR;
            phase = Phase::Halted;
            return;
        }
        if (!ack) {
            flags |= NACKF;
            generate_stop();
            return;
        }
        remaining = (cr2 >> 16) & 0xFF;
        phase = Phase::Data;
        next_byte();
    }

    void next_byte() {
        // A count of 0 goes straight to the end, so an address-only probe finishes without
        // touching a data register.
        if (remaining == 0) {
            end_of_count();
            return;
        }
        if (reading) {
            if (flags & RXNE) {
                phase = Phase::WaitRx;
                return;
            }
            phase = Phase::Data;
            later(9 * scl_period(), [this] {
                rxdr = device->on_read();
                flags |= RXNE;
                --remaining;
                phase = Phase::WaitRx;
                if (remaining == 0)
                    end_of_count();
            });
            return;
        }
        if (!txdr_full) {
            flags |= TXIS;
            phase = Phase::WaitTx;
            return;
        }
        send_byte();
    }

    void send_byte() {
        // Copied out first, so firmware can refill TXDR while this byte is on the wire.
        uint8_t b = txdr;
        txdr_full = false;
        flags |= TXE;
        phase = Phase::Data;
        later(9 * scl_period(), [this, b] {
            bool ack = device->on_write(b);
            --remaining;
            if (!ack) {
                flags |= NACKF;
                generate_stop();
                return;
            }
            next_byte();
        });
    }

    void end_of_count() {
        // RELOAD is tested first and so overrides AUTOEND.
        if (cr2 & RELOAD) {
            flags |= TCR;
            phase = Phase::Reload;
        } else if (cr2 & AUTOEND) {
            generate_stop();
        } else {
            flags |= TC;
            phase = Phase::SoftEnd;
        }
    }

    // Also ends a NACKed transfer, where firmware sees NACKF one SCL period before STOPF.
    void generate_stop() {
        phase = Phase::Stopping;
        later(scl_period(), [this] {
            if (device)
                device->on_stop();
            device = nullptr;
            ++stops;
            flags |= STOPF;
            flags &= ~BUSY;
            phase = Phase::Idle;
        });
    }
};

namespace {
I2cModel* g_i2c = nullptr;
}

I2cModel::I2cModel() : impl_(std::make_unique<Impl>()) {
    bus_map(kBase, 0x400, impl_.get());
    g_i2c = this;
}

I2cModel::~I2cModel() {
    bus_unmap(impl_.get());
    if (g_i2c == this)
        g_i2c = nullptr;
}

// Null detaches. A transfer under way keeps the pointer it found in its address phase, so a change
// counts from the next one.
void I2cModel::attach(uint8_t address7, I2cDevice* device) {
    if (device)
        impl_->devices[address7] = device;
    else
        impl_->devices.erase(address7);
}

void I2cModel::inject_bus_error() {
    // Stays armed until an address phase consumes it. With both faults armed, arbitration loss
    // goes first and the bus error waits for a later START.
    impl_->fault_berr = true;
}
void I2cModel::inject_arbitration_loss() {
    impl_->fault_arlo = true;
}
void I2cModel::set_scl_stuck(bool stuck) {
    impl_->scl_stuck = stuck;
}
uint32_t I2cModel::stop_count() const {
    return impl_->stops;
}

I2cModel* i2c_model() {
    return g_i2c;
}

}  // namespace sim
