/*
 * Simulates the GPIO port and EXTI register blocks, turning firmware writes and externally driven
 * levels into pin changes, watcher callbacks and interrupt levels. The state sits in one Impl,
 * which the bus reaches through small RegisterModel adapters and other models through the free
 * functions, by way of g_gpio. Drives and levels are worked out from the registers on demand. A
 * port change therefore snapshots the drives, alters the state and calls settle(), which notifies
 * watchers, latches edges and refreshes the interrupt lines. EXTI writes go straight to that last
 * step.
 */
#include "sim/models/gpio.h"

#include <array>
#include <cstdio>
#include <map>

#include "sim/irq.h"

namespace sim {
namespace {

constexpr uint32_t kGpioBase = 0x42020000;
constexpr uint32_t kGpioStride = 0x400;
constexpr int kPorts = 10;
constexpr uint32_t kExtiBase = 0x46022000;
constexpr int kExtiIrqBase = 11;  // EXTI0 .. EXTI15 are lines 11 .. 26

enum : uint32_t {
    MODER = 0x00,
    OTYPER = 0x04,
    OSPEEDR = 0x08,
    PUPDR = 0x0C,
    IDR = 0x10,
    ODR = 0x14,
    BSRR = 0x18,
    LCKR = 0x1C,
    AFRL = 0x20,
    AFRH = 0x24,
    BRR = 0x28,
};

enum : uint32_t {
    RTSR1 = 0x00,
    FTSR1 = 0x04,
    SWIER1 = 0x08,
    RPR1 = 0x0C,
    FPR1 = 0x10,
    EXTICR1 = 0x60,
    IMR1 = 0x80,
    EMR1 = 0x84,
};

struct Port {
    uint32_t moder = 0xFFFFFFFF, otyper = 0, ospeedr = 0, pupdr = 0, odr = 0, lckr = 0, afrl = 0,
             afrh = 0;
    uint16_t ext_valid = 0;  // pins an external chip drives
    uint16_t ext_level = 0;
    uint16_t last_level = 0;  // for edge detection
};

struct Watch {
    int port;
    int pin;
    GpioWatchCallback callback;
};

}  // namespace

struct GpioModel::Impl {
    std::array<Port, kPorts> ports;
    uint32_t rtsr = 0, ftsr = 0, rpr = 0, fpr = 0, imr = 0, emr = 0;
    std::array<uint32_t, 4> exticr{};
    std::map<GpioWatchId, Watch> watches;
    GpioWatchId next_watch = 1;

    class PortBlock : public RegisterModel {
      public:
        PortBlock(Impl* m, int index) : m_(m), index_(index) {
            std::snprintf(name_, sizeof name_, "GPIO%c", 'A' + index);
        }
        const char* name() const override { return name_; }
        uint32_t read(uint32_t offset, unsigned size) override {
            return m_->port_read(index_, offset, size);
        }
        void write(uint32_t offset, uint32_t value, unsigned size) override {
            m_->port_write(index_, offset, value, size);
        }

      private:
        Impl* m_;
        int index_;
        char name_[8];
    };

    class ExtiBlock : public RegisterModel {
      public:
        explicit ExtiBlock(Impl* m) : m_(m) {}
        const char* name() const override { return "EXTI"; }
        uint32_t read(uint32_t offset, unsigned size) override { return m_->exti_read(offset); }
        void write(uint32_t offset, uint32_t value, unsigned size) override {
            if (size != 4)
                bus_report(*this, "EXTI register written with a narrow access");
            m_->exti_write(offset, value);
        }

      private:
        Impl* m_;
    };

    // Held by pointer because the bus is given each block's address, which must not move when the
    // vector grows.
    std::vector<std::unique_ptr<PortBlock>> port_blocks;
    std::unique_ptr<ExtiBlock> exti_block;

    // Ports 0 and 1 differ from the Port defaults: 0xABFFFFFF puts pins 13 to 15 of port 0 in
    // alternate function, and 0x64000000 pulls 13 up, 14 down and 15 up, so levels(0) starts as
    // 0xA000.
    void power_on() {
        for (auto& p : ports)
            p = Port{};
        ports[0].moder = 0xABFFFFFF;
        ports[0].ospeedr = 0x0C000000;
        ports[0].pupdr = 0x64000000;
        ports[1].moder = 0xFFFFFEBF;
        ports[1].ospeedr = 0x000000C0;
        ports[1].pupdr = 0x00000100;
        // Must follow the register values: without this baseline the first settle() would take the
        // pulled-up pins for rising edges.
        for (int i = 0; i < kPorts; ++i)
            ports[i].last_level = levels(i);
        rtsr = ftsr = rpr = fpr = imr = emr = 0;
        exticr.fill(0);
    }

    // Uses mode, output bit and output type alone. External levels and pulls play no part, so
    // gpio_set_input does not itself change a drive or fire a watcher.
    PinDrive drive(int port, int pin) const {
        const Port& p = ports[port];
        switch ((p.moder >> (2 * pin)) & 3) {
            case 0:
            case 3:
                return PinDrive::HighZ;
            case 2:
                return PinDrive::AltFunction;
            default:
                if (p.odr & (1u << pin)) {
                    // Open drain can only pull low, so a 1 releases the line and level() then
                    // looks at the external level or the pull.
                    return (p.otyper & (1u << pin)) ? PinDrive::HighZ : PinDrive::High;
                }
                return PinDrive::Low;
        }
    }

    // Resolves a pin by strength: a driving output wins over an external level, and that wins over
    // the pull. An alternate-function pin is handled like a released one, since its drive is
    // neither Low nor High.
    bool level(int port, int pin) const {
        const Port& p = ports[port];
        PinDrive d = drive(port, pin);
        if (d == PinDrive::Low)
            return false;
        if (d == PinDrive::High)
            return true;
        if (p.ext_valid & (1u << pin))
            return p.ext_level & (1u << pin);
        return ((p.pupdr >> (2 * pin)) & 3) == 1;
    }

    uint16_t levels(int port) const {
        uint16_t v = 0;
        for (int pin = 0; pin < 16; ++pin) {
            if (level(port, pin))
                v |= static_cast<uint16_t>(1u << pin);
        }
        return v;
    }

    // Runs after every change that can move a pin: watchers and EXTI edges.
    void settle(int port, const std::array<PinDrive, 16>& before) {
        // Watchers run first, so a chip model may answer a drive change by calling gpio_set_input.
        // That nested settle() updates last_level itself, and the levels below are read
        // afterwards, so the same edge is not latched twice.
        for (int pin = 0; pin < 16; ++pin) {
            PinDrive d = drive(port, pin);
            if (d != before[pin]) {
                for (auto& [id, w] : watches) {
                    if (w.port == port && w.pin == pin)
                        w.callback(d);
                }
            }
        }
        Port& p = ports[port];
        uint16_t now_levels = levels(port);
        uint16_t changed = now_levels ^ p.last_level;
        // Stored whatever the EXTI routing is, so re-routing a line later cannot make an old level
        // change look like an edge.
        p.last_level = now_levels;
        for (int line = 0; line < 16; ++line) {
            if (!(changed & (1u << line)))
                continue;
            if (static_cast<int>((exticr[line / 4] >> (8 * (line % 4))) & 0xFF) != port)
                continue;
            bool rising = now_levels & (1u << line);
            // Pending bits latch even when IMR1 masks the line, so unmasking it later raises the
            // interrupt at once.
            if (rising && (rtsr & (1u << line)))
                rpr |= 1u << line;
            if (!rising && (ftsr & (1u << line)))
                fpr |= 1u << line;
        }
        update_irqs();
    }

    // Snapshot to take before touching a port; settle() needs it to tell which drives changed.
    std::array<PinDrive, 16> drives(int port) const {
        std::array<PinDrive, 16> d{};
        for (int pin = 0; pin < 16; ++pin)
            d[pin] = drive(port, pin);
        return d;
    }

    // Recomputes all sixteen lines, so it can follow any change. A line stays asserted until
    // firmware clears both its rising and falling pending bits or masks it.
    void update_irqs() {
        for (int line = 0; line < 16; ++line) {
            uint32_t bit = 1u << line;
            irq_set_level(kExtiIrqBase + line, (imr & bit) && ((rpr | fpr) & bit));
        }
    }

    // Fetches the whole word and then cuts out the addressed part: a byte read at ODR + 1 shifts
    // by 8 and returns pins 8 to 15.
    uint32_t port_read(int i, uint32_t off, unsigned size) {
        const Port& p = ports[i];
        uint32_t v;
        switch (off & ~3u) {
            case MODER:
                v = p.moder;
                break;
            case OTYPER:
                v = p.otyper;
                break;
            case OSPEEDR:
                v = p.ospeedr;
                break;
            case PUPDR:
                v = p.pupdr;
                break;
            case IDR:
                v = levels(i);
                break;
            case ODR:
                v = p.odr;
                break;
            case LCKR:
                v = p.lckr;
                break;
            case AFRL:
                v = p.afrl;
                break;
            case AFRH:
                v = p.afrh;
                break;
            case BSRR:
            case BRR:
                v = 0;
                break;
            default:
                bus_report(*port_blocks[i], "read of unimplemented register");
                v = 0;
        }
        v >>= 8 * (off & 3);
        return size == 4 ? v : v & (size == 1 ? 0xFFu : 0xFFFFu);
    }

    void port_write(int i, uint32_t off, uint32_t value, unsigned size) {
        Port& p = ports[i];
        auto before = drives(i);
        if (size != 4) {
            unsigned shift = 8 * (off & 3);
            uint32_t mask = (size == 1 ? 0xFFu : 0xFFFFu) << shift;
            off &= ~3u;
            // BSRR and BRR act on the ones written, so bytes outside the access must be 0 rather
            // than merged. A halfword 0x0020 written at BSRR + 2 becomes 0x00200000 and clears pin
            // 5.
            if (off == BSRR || off == BRR) {
                value = (value << shift) & mask;
            } else {
                // Other registers keep the bytes outside the access: 0x0F written as a byte to ODR
                // + 1 over 0x1234 gives 0x0F34.
                uint32_t old = port_read(i, off, 4);
                value = (old & ~mask) | ((value << shift) & mask);
            }
        }
        switch (off) {
            case MODER:
                p.moder = value;
                break;
            case OTYPER:
                p.otyper = value & 0xFFFF;
                break;
            case OSPEEDR:
                p.ospeedr = value;
                break;
            case PUPDR:
                for (int pin = 0; pin < 16; ++pin) {
                    if (((value >> (2 * pin)) & 3) == 3)
                        bus_report(*port_blocks[i], "PUPDR reserved value 11");
                }
                p.pupdr = value;
                break;
            case ODR:
                p.odr = value & 0xFFFF;
                break;
            case BSRR:
                p.odr = (p.odr | (value & 0xFFFF)) & ~(value >> 16);
                break;
            case BRR:
                p.odr &= ~(value & 0xFFFF);
                break;
            case LCKR:
                p.lckr = value;
                break;
            case AFRL:
                p.afrl = value;
                break;
            case AFRH:
                p.afrh = value;
                break;
            case IDR:
                bus_report(*port_blocks[i], "write to read-only IDR");
                return;
            default:
                bus_report(*port_blocks[i], "write of unimplemented register");
                return;
        }
        settle(i, before);
    }

    uint32_t exti_read(uint32_t off) {
        switch (off) {
            case RTSR1:
                return rtsr;
            case FTSR1:
                return ftsr;
            case SWIER1:
                return 0;
            case RPR1:
                return rpr;
            case FPR1:
                return fpr;
            case IMR1:
                return imr;
            case EMR1:
                return emr;
            default:
                if (off >= EXTICR1 && off < EXTICR1 + 16)
                    return exticr[(off - EXTICR1) / 4];
                bus_report(*exti_block, "read of unimplemented register");
                return 0;
        }
    }

    // Writes here change selection, masks or pending bits but not pins, so settle() is not needed.
    void exti_write(uint32_t off, uint32_t v) {
        switch (off) {
            case RTSR1:
                rtsr = v & 0x00FFFFFF;
                break;
            case FTSR1:
                ftsr = v & 0x00FFFFFF;
                break;
            case SWIER1:
                // Makes the lines pending as if a rising edge had come, without asking RTSR1.
                rpr |= v & 0xFFFF;
                break;
            case RPR1:
                rpr &= ~v;
                break;
            case FPR1:
                fpr &= ~v;
                break;
            case IMR1:
                imr = v;
                break;
            case EMR1:
                emr = v;
                break;
            default:
                if (off >= EXTICR1 && off < EXTICR1 + 16) {
                    exticr[(off - EXTICR1) / 4] = v;
                    break;
                }
                bus_report(*exti_block, "write of unimplemented register");
                return;
        }
        // Without this an acknowledged interrupt would stay asserted until the next pin change.
        update_irqs();
    }
};

namespace {
GpioModel::Impl* g_gpio = nullptr;

GpioModel::Impl& model() {
    if (!g_gpio)
        throw std::logic_error("no GPIO model on the board");
    return *g_gpio;
}

// Guards the calls below, since drive() and level() shift and index without checking.
void check_pin(int port, int pin) {
    if (port < 0 || port >= kPorts || pin < 0 || pin > 15)
        throw std::out_of_range("GPIO port or pin out of range");
}
}  // namespace

GpioModel::GpioModel() : impl_(std::make_unique<Impl>()) {
    impl_->power_on();
    for (int i = 0; i < kPorts; ++i) {
        impl_->port_blocks.push_back(std::make_unique<Impl::PortBlock>(impl_.get(), i));
        bus_map(kGpioBase + kGpioStride * i, kGpioStride, impl_->port_blocks.back().get());
    }
    impl_->exti_block = std::make_unique<Impl::ExtiBlock>(impl_.get());
    bus_map(kExtiBase, 0x400, impl_->exti_block.get());
    g_gpio = impl_.get();
}

// Unmaps while the blocks still exist, as impl_ is destroyed only after this body.
GpioModel::~GpioModel() {
    for (auto& b : impl_->port_blocks)
        bus_unmap(b.get());
    bus_unmap(impl_->exti_block.get());
    // Leaves the pointer alone if it already names another instance.
    if (g_gpio == impl_.get())
        g_gpio = nullptr;
}

GpioWatchId gpio_watch(int port, int pin, GpioWatchCallback callback) {
    check_pin(port, pin);
    auto& m = model();
    // Ids are not reused within a model, so a stale one cannot remove another caller's watch.
    GpioWatchId id = m.next_watch++;
    m.watches.emplace(id, Watch{port, pin, std::move(callback)});
    return id;
}

void gpio_unwatch(GpioWatchId id) {
    // Does nothing for an unknown id or when no model exists, so a chip model may be destroyed
    // later than the GPIO model.
    if (g_gpio)
        g_gpio->watches.erase(id);
}

PinDrive gpio_drive(int port, int pin) {
    check_pin(port, pin);
    return model().drive(port, pin);
}

void gpio_set_input(int port, int pin, bool level) {
    check_pin(port, pin);
    auto& m = model();
    auto before = m.drives(port);
    Port& p = m.ports[port];
    // Nothing clears this bit again, so from the first call on the pin ignores its pull.
    p.ext_valid |= static_cast<uint16_t>(1u << pin);
    if (level) {
        p.ext_level |= static_cast<uint16_t>(1u << pin);
    } else {
        p.ext_level &= static_cast<uint16_t>(~(1u << pin));
    }
    // While the pin is a driving output its level does not move and no edge follows; the external
    // level shows once the output releases it.
    m.settle(port, before);
}

bool gpio_level(int port, int pin) {
    check_pin(port, pin);
    return model().level(port, pin);
}

}  // namespace sim
