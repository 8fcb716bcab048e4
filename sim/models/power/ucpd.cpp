/*
 * Models the UCPD1 peripheral at register level, between firmware that accesses its registers and
 * a simulated USB source that calls UcpdModel. Bytes the firmware writes to TXDR are collected,
 * spend their wire time on the line and then reach the peer callback; messages from the source
 * arrive as scheduled flags and bytes. Both directions share the status register, whose unmasked
 * bits drive the interrupt line, and the busy state that keeps packets from overlapping.
 */
#include <deque>
#include <vector>

#include "sim/bus.h"
#include "sim/irq.h"
#include "sim/models/usb_pd_source.h"
#include "sim/run.h"

namespace sim {
namespace {

constexpr uint32_t kBase = 0x4000DC00u;
constexpr int kIrq = 106;
// Registers.
constexpr uint32_t kCfgr1 = 0x00, kCfgr2 = 0x04, kCfgr3 = 0x08, kCr = 0x0C, kImr = 0x10, kSr = 0x14,
                   kIcr = 0x18, kTxOrdsetr = 0x1C, kTxPayszr = 0x20, kTxdr = 0x24,
                   kRxOrdsetr = 0x28, kRxPayszr = 0x2C, kRxdr = 0x30;
// CFGR1
constexpr uint32_t kUcpden = 1u << 31;
constexpr uint32_t kRxordsetSop = 1u << 20, kRxordsetHrst = 1u << 23;
// CR
constexpr uint32_t kTxmode = 3u << 0, kTxsend = 1u << 2, kTxhrst = 1u << 3, kPhyrxen = 1u << 5,
                   kPhyccsel = 1u << 6, kAnamode = 1u << 9, kCcenable1 = 1u << 10,
                   kCcenable2 = 1u << 11, kCc1tcdis = 1u << 20, kCc2tcdis = 1u << 21;
// SR
constexpr uint32_t kTxis = 1u << 0, kTxmsgdisc = 1u << 1, kTxmsgsent = 1u << 2, kHrstsent = 1u << 5,
                   kRxne = 1u << 8, kRxorddet = 1u << 9, kRxhrstdet = 1u << 10, kRxovr = 1u << 11,
                   kRxmsgend = 1u << 12, kTypecevt1 = 1u << 14, kTypecevt2 = 1u << 15;
// TXIS and RXNE are not in this mask: writing the last byte clears the first, and reading RXDR
// clears the second.
constexpr uint32_t kClearable = 0x0010FE7Eu & ~kRxne;  // ICR bits with a flag behind them
constexpr uint32_t kSopOrdset = 0x8E318u;

// BMC at 300 kbit/s: 64 preamble bits, 20 for the ordered set, 10 per byte
// (4b5b), 40 for the CRC, 5 for EOP.
constexpr Nanoseconds kBit = kSecond / 300000;

}  // namespace

// A 6-byte message takes 64 + 20 + 60 + 40 + 5 = 189 bits, about 630 microseconds.
Nanoseconds UcpdModel::wire_time(size_t bytes) {
    return (64 + 20 + 10 * bytes + 40 + 5) * kBit;
}

struct UcpdModel::Impl : RegisterModel {
    Impl() { bus_map(kBase, 0x400, this); }
    ~Impl() override { bus_unmap(this); }

    const char* name() const override { return "UCPD1"; }

    uint32_t cfgr1 = 0, cfgr2 = 0, cfgr3 = 0, cr = 0, imr = 0, sr = 0;
    uint32_t tx_ordset = 0, tx_size = 0, rx_ordset = 0, rx_size = 0;
    uint8_t rxdr = 0;
    uint8_t rp[2] = {0, 0};
    uint8_t reported[2] = {0, 0};  // vstate last raised as an event
    std::vector<uint8_t> tx;
    bool tx_collecting = false;
    bool tx_on_wire = false;
    uint32_t tx_count = 0, discard_first = 0, discard_last = 0;
    Nanoseconds rx_busy_until = 0;
    std::function<void(const std::vector<uint8_t>&)> on_message;
    std::function<void()> on_hard_reset;

    bool enabled() const { return cfgr1 & kUcpden; }
    // Reads as 0 until the peripheral, its analog mode and this CC line are all enabled. Switching
    // these on can therefore raise a Type-C event by itself, without any change at the source.
    uint8_t vstate(int line) const {
        uint32_t enable = line == 0 ? kCcenable1 : kCcenable2;
        if (!enabled() || !(cr & kAnamode) || !(cr & enable))
            return 0;
        return rp[line];
    }
    uint8_t rx_line() const { return (cr & kPhyccsel) ? 1 : 0; }
    // Lines count from 0 here but from 1 in the calls from the source, hence the line - 1 in the
    // callers.
    bool receiving(int line) const { return enabled() && (cr & kPhyrxen) && rx_line() == line; }

    void update_irq() {
        if (!run_ended())
            irq_set_level(kIrq, (sr & imr) != 0);
    }

    // Type-C events of lines whose detector is on and whose state moved.
    void check_typec() {
        const uint32_t tcdis[2] = {kCc1tcdis, kCc2tcdis};
        const uint32_t evt[2] = {kTypecevt1, kTypecevt2};
        for (int i = 0; i < 2; ++i) {
            // A disabled detector leaves the reported state alone, so a change made meanwhile is
            // raised as soon as the detector is switched on again.
            if (cr & tcdis[i])
                continue;
            uint8_t v = vstate(i);
            if (v != reported[i]) {
                reported[i] = v;
                sr |= evt[i];
            }
        }
        update_irq();
    }

    uint32_t read(uint32_t offset, unsigned) override {
        switch (offset) {
            case kCfgr1:
                return cfgr1;
            case kCfgr2:
                return cfgr2;
            case kCfgr3:
                return cfgr3;
            case kCr:
                return cr;
            case kImr:
                return imr;
            case kSr:
                // The line states are worked out on each read and not stored in sr. A state of 3
                // on CC1 adds 0x30000.
                return sr | uint32_t(vstate(0)) << 16 | uint32_t(vstate(1)) << 18;
            case kTxOrdsetr:
                return tx_ordset;
            case kTxPayszr:
                return tx_size;
            case kRxOrdsetr:
                return rx_ordset;
            case kRxPayszr:
                return rx_size;
            case kRxdr:
                sr &= ~kRxne;
                update_irq();
                return rxdr;
            default:
                return 0;
        }
    }

    void write(uint32_t offset, uint32_t value, unsigned) override {
        switch (offset) {
            case kCfgr1:
                cfgr1 = value;
                break;
            case kCfgr2:
                cfgr2 = value;
                break;
            case kCfgr3:
                cfgr3 = value;
                break;
            case kCr: {
                // The two send bits are commands and are not kept, so they read back as 0. The
                // rest of cr is stored first because start_tx() checks the mode in it. Hard Reset
                // wins if both are set.
                uint32_t commands = value & (kTxsend | kTxhrst);
                cr = value & ~(kTxsend | kTxhrst);
                if (commands & kTxhrst)
                    send_hard_reset();
                else if (commands & kTxsend)
                    start_tx();
                break;
            }
            case kImr:
                imr = value;
                break;
            case kIcr:
                sr &= ~(value & kClearable);
                break;
            case kTxOrdsetr:
                tx_ordset = value;
                break;
            case kTxPayszr:
                tx_size = value & 0x3FF;
                break;
            case kTxdr:
                tx_byte(uint8_t(value));
                break;
            default:
                bus_report(*this,
                           "write to unimplemented register at offset " + std::to_string(offset));
        }
        // Runs after every write, since enable bits can change the line states, and mask or clear
        // writes can change the interrupt level, which check_typec() updates at its end.
        check_typec();
    }

    void start_tx() {
        if (!enabled())
            return bus_report(*this, "TXSEND with the peripheral disabled");
        if (cr & kTxmode)
            return bus_report(*this, "TXSEND in a TXMODE other than a packet (not modelled)");
        // Counts discarded attempts too, so a forced discard moves on to the next attempt when the
        // firmware retries.
        ++tx_count;
        bool forced = discard_first != 0 && tx_count >= discard_first && tx_count <= discard_last;
        // A busy wire, a message still being collected or a forced discard ends the attempt with
        // TXMSGDISC, and no byte is requested.
        if (tx_collecting || tx_on_wire || now() < rx_busy_until || forced) {
            sr |= kTxmsgdisc;
            return;
        }
        if (tx_ordset != kSopOrdset)
            bus_report(*this, "TX_ORDSETR is not SOP");
        tx.clear();
        tx_collecting = tx_size > 0;
        if (tx_collecting)
            sr |= kTxis;
    }

    void tx_byte(uint8_t b) {
        if (!tx_collecting)
            return bus_report(*this, "TXDR written without a transmission");
        tx.push_back(b);
        if (tx.size() < tx_size)
            return;  // TXIS stays: the next byte is wanted
        sr &= ~kTxis;
        tx_collecting = false;
        tx_on_wire = true;
        std::vector<uint8_t> message = tx;
        schedule_in(UcpdModel::wire_time(message.size()), [this, message] {
            // Cleared before the peer is called, because the peer may answer from inside the
            // callback and deliver() refuses while this is set.
            tx_on_wire = false;
            sr |= kTxmsgsent;
            update_irq();
            if (on_message)
                on_message(message);
        });
    }

    // Takes 84 bits, about 280 microseconds. It does not look at the busy state, so it goes out
    // even while a packet is on the wire.
    void send_hard_reset() {
        schedule_in((64 + 20) * kBit, [this] {
            sr |= kHrstsent;
            update_irq();
            if (on_hard_reset)
                on_hard_reset();
        });
    }

    // Returns false only when the wire is busy. A message nobody listens to still occupies the
    // wire and returns true, so the sender has to notice the missing answer itself.
    bool deliver(uint8_t line, const std::vector<uint8_t>& bytes) {
        Nanoseconds start = now();
        if (tx_on_wire || start < rx_busy_until)
            return false;
        rx_busy_until = start + UcpdModel::wire_time(bytes.size());
        if (!receiving(line - 1) || !(cfgr1 & kRxordsetSop))
            return true;  // on the wire, nobody listens
        // All events are scheduled up front from the start time. For 2 bytes the ordered set comes
        // at bit 84, the bytes at bits 94 and 104, and the end at bit 149.
        schedule_in((64 + 20) * kBit, [this] {
            rx_ordset = 0;  // SOP
            sr |= kRxorddet;
            update_irq();
        });
        for (size_t i = 0; i < bytes.size(); ++i) {
            uint8_t b = bytes[i];
            schedule_in((64 + 20 + 10 * (i + 1)) * kBit, [this, b] {
                // If the firmware has not read the previous byte, it is overwritten and the
                // overrun flag is raised.
                if (sr & kRxne)
                    sr |= kRxovr;
                rxdr = b;
                sr |= kRxne;
                update_irq();
            });
        }
        size_t n = bytes.size();
        schedule_in(UcpdModel::wire_time(n), [this, n] {
            rx_size = uint32_t(n);
            sr |= kRxmsgend;
            update_irq();
        });
        return true;
    }

    void hard_reset_in(uint8_t line) {
        schedule_in((64 + 20) * kBit, [this, line] {
            // Whether the receiver is on is tested when the reset arrives, not when it is sent,
            // unlike in deliver().
            if (receiving(line - 1) && (cfgr1 & kRxordsetHrst)) {
                sr |= kRxhrstdet;
                update_irq();
            }
        });
    }
};

UcpdModel::UcpdModel() : impl_(std::make_unique<Impl>()) {}
UcpdModel::~UcpdModel() = default;

void UcpdModel::set_rp(uint8_t cc1, uint8_t cc2) {
    impl_->rp[0] = cc1;
    impl_->rp[1] = cc2;
    impl_->check_typec();
}

// Attempts count from 1, so a first of 2 and a count of 3 discard attempts 2 to 4. A count of 0
// turns this off.
void UcpdModel::discard_tx(uint32_t first, uint32_t count) {
    impl_->discard_first = count ? first : 0;
    impl_->discard_last = count ? first + count - 1 : 0;
}

bool UcpdModel::source_send(uint8_t line, const std::vector<uint8_t>& bytes) {
    return impl_->deliver(line, bytes);
}

void UcpdModel::source_hard_reset(uint8_t line) {
    impl_->hard_reset_in(line);
}

// Either callback may be empty; the message or reset then completes on the firmware's side and
// goes nowhere.
void UcpdModel::set_peer(std::function<void(const std::vector<uint8_t>&)> on_message,
                         std::function<void()> on_hard_reset) {
    impl_->on_message = std::move(on_message);
    impl_->on_hard_reset = std::move(on_hard_reset);
}

}  // namespace sim
