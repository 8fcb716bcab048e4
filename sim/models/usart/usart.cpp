/*
 * Models six USART ports on device time: register writes change a port's state, and scheduled
 * events carry bytes across the wire. A TDR write queues a byte, start_tx shifts it out, and the
 * event at its end hands it to the peer and starts the next. In the other direction peer_send
 * schedules arrivals, and arrive decides whether a byte is lost, garbled or queued for RDR. FIFO
 * status is worked out in isr(), so update_irq must run after a state change to keep the interrupt
 * line right.
 */
#include "sim/models/usart.h"

#include <array>
#include <cmath>
#include <deque>
#include <stdexcept>

#include "sim/irq.h"
#include "sim/models/system.h"

namespace sim {
namespace {

struct PortInfo {
    const char* name;
    uint32_t base;
    int irqn;
};

// Indexed by UsartId, and the same index selects the port's kernel clock in the RCC model, so the
// order must match the enum.
constexpr std::array<PortInfo, 6> kPorts = {{
    {"USART1", 0x40013800, 61},
    {"USART2", 0x40004400, 62},
    {"USART3", 0x40004800, 63},
    {"UART4", 0x40004C00, 64},
    {"UART5", 0x40005000, 65},
    {"USART6", 0x40006400, 126},
}};

constexpr size_t kFifoDepth = 8;

enum : uint32_t {
    CR1 = 0x00,
    CR2 = 0x04,
    CR3 = 0x08,
    BRR = 0x0C,
    GTPR = 0x10,
    RTOR = 0x14,
    RQR = 0x18,
    ISR = 0x1C,
    ICR = 0x20,
    RDR = 0x24,
    TDR = 0x28,
    PRESC = 0x2C,
};

// CR1
constexpr uint32_t UE = 1u << 0, RE = 1u << 2, TE = 1u << 3, RXFNEIE = 1u << 5, TCIE = 1u << 6,
                   TXFNFIE = 1u << 7, PEIE = 1u << 8, PCE = 1u << 10, M0 = 1u << 12,
                   OVER8 = 1u << 15, M1 = 1u << 28, FIFOEN = 1u << 29, TXFEIE = 1u << 30;
// CR2
constexpr uint32_t ABREN = 1u << 20;
// CR3
constexpr uint32_t EIE = 1u << 0, OVRDIS = 1u << 12;
// ISR
constexpr uint32_t PE = 1u << 0, FE = 1u << 1, NE = 1u << 2, ORE = 1u << 3, RXFNE = 1u << 5,
                   TC = 1u << 6, TXFNF = 1u << 7, ABRE = 1u << 14, ABRF = 1u << 15, BUSY = 1u << 16,
                   TEACK = 1u << 21, REACK = 1u << 22, TXFE = 1u << 23, RXFF = 1u << 24;
// RQR
constexpr uint32_t ABRRQ = 1u << 0, RXFRQ = 1u << 3, TXFRQ = 1u << 4;

// Divider for each PRESC code, so code 3 divides by 6. The field has 4 bits but the table twelve
// entries, so users clamp the index to 11.
constexpr uint32_t kPrescalers[12] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};

struct RxByte {
    uint8_t byte;
    bool fe;
    bool ne;
};

class Port : public RegisterModel {
  public:
    explicit Port(int index) : index_(index) { power_on(); }
    const char* name() const override { return kPorts[index_].name; }

    // Gives the registers, which have no initialisers of their own, their first values. The peer,
    // faults, traffic counts and wire_free_at stay as they are.
    void power_on() {
        cr1 = cr2 = cr3 = brr = presc = 0;
        flags = 0;
        rx.clear();
        tx.clear();
        shifting = false;
        ++generation;
    }

    // --- clocking ---------------------------------------------------------------
    uint32_t kernel_hz() const { return rcc_usart_kernel_hz(index_); }
    // Returns 0 when the port is off or BRR is below 16, so callers must check before dividing by
    // the result. At 4 MHz with BRR 35 the integer division gives 114285.
    uint32_t baud() const {
        if (!(cr1 & UE) || brr < 16)
            return 0;
        uint64_t clk = kernel_hz() / kPrescalers[std::min<uint32_t>(presc & 0xF, 11)];
        if (cr1 & OVER8) {
            // With 8x oversampling, BRR bits 2:0 hold the divider's low four bits shifted right by
            // one. BRR 0x45 unpacks to 0x4A, or 74, and 8000000 / 74 gives 108108 baud at 4 MHz.
            uint32_t usartdiv = (brr & 0xFFF0) | ((brr & 7) << 1);
            return usartdiv ? static_cast<uint32_t>(2 * clk / usartdiv) : 0;
        }
        return static_cast<uint32_t>(clk / brr);
    }
    unsigned frame_bits() const {
        unsigned bits = 10;
        if (cr1 & M0)
            bits += 1;  // 9 data bits
        if (cr1 & M1)
            bits -= 1;  // 7 data bits
        uint32_t stop = (cr2 >> 12) & 3;
        if (stop == 2)
            bits += 1;
        return bits;
    }
    Nanoseconds byte_time(uint32_t rate) const {
        return static_cast<Nanoseconds>(std::llround(frame_bits() * 1e9 / rate));
    }

    // --- registers ----------------------------------------------------------------
    uint32_t isr() const {
        // flags holds the bits that stay until something clears them; the rest are derived here
        // from the FIFOs, the shifter and CR1. An idle port with empty FIFOs reads TXFNF, TXFE and
        // TC as set.
        uint32_t v = flags;
        if (!rx.empty())
            v |= RXFNE;
        if (rx.size() >= kFifoDepth)
            v |= RXFF;
        if (tx.size() < kFifoDepth)
            v |= TXFNF;
        if (tx.empty())
            v |= TXFE;
        if (tx.empty() && !shifting)
            v |= TC;
        if (shifting)
            v |= BUSY;
        if ((cr1 & UE) && (cr1 & TE))
            v |= TEACK;
        if ((cr1 & UE) && (cr1 & RE))
            v |= REACK;
        return v;
    }

    uint32_t read(uint32_t off, unsigned size) override {
        switch (off) {
            case CR1:
                return cr1;
            case CR2:
                return cr2;
            case CR3:
                return cr3;
            case BRR:
                return brr;
            case PRESC:
                return presc;
            case ISR:
                return isr();
            case RDR: {
                // Reading an empty FIFO repeats the last byte and changes nothing.
                if (rx.empty())
                    return rdr_last;
                rdr_last = rx.front().byte;
                rx.pop_front();
                update_irq();
                return rdr_last;
            }
            case GTPR:
            case RTOR:
            case ICR:
            case RQR:
            case TDR:
                return 0;
            default:
                bus_report(*this, "read of unimplemented register");
                return 0;
        }
    }

    void write(uint32_t off, uint32_t v, unsigned size) override {
        switch (off) {
            case CR1: {
                // These bits only take a write while the port is disabled.
                uint32_t locked = M0 | M1 | PCE | (1u << 9) | OVER8 | FIFOEN;
                // Comparing old and new values lets software change an interrupt enable while
                // running, as long as it writes the format bits back unchanged. On a mismatch the
                // locked bits keep their old values and the rest of the write still applies.
                if ((cr1 & UE) && ((cr1 ^ v) & locked)) {
                    bus_report(
                        *this,
                        "frame format, oversampling or FIFO mode written while UE is set: ignored");
                    v = (v & ~locked) | (cr1 & locked);
                }
                bool was_on = cr1 & UE;
                cr1 = v;
                if (was_on && !(cr1 & UE)) {
                    // UE cleared: FIFOs and shifters reset, status flags cleared.
                    rx.clear();
                    tx.clear();
                    shifting = false;
                    flags = 0;
                    // The end event of a byte in the shifter is still scheduled. The new
                    // generation makes it return at once, so it neither delivers the byte nor
                    // clears shifting for a later one.
                    ++generation;
                }
                // Bytes left in the FIFO when TE was cleared go out once it is set again.
                start_tx();
                break;
            }
            case CR2:
                if ((cr1 & UE) && ((cr2 ^ v) & ~ABREN & ~(3u << 21))) {
                    bus_report(*this, "CR2 changed while UE is set");
                }
                // Detection is armed when ABREN rises; a finished one stays
                // finished (ABRF) until ABRRQ asks for the next.
                if ((v & ABREN) && !(cr2 & ABREN))
                    flags &= ~(ABRF | ABRE);
                cr2 = v;
                break;
            case CR3:
                cr3 = v;
                break;
            case BRR:
                if (cr1 & UE) {
                    bus_report(*this, "BRR written while UE is set: ignored");
                    return;
                }
                if (v < 16)
                    bus_report(*this, "BRR below 16");
                brr = v & 0xFFFF;
                break;
            case PRESC:
                if (cr1 & UE) {
                    bus_report(*this, "PRESC written while UE is set: ignored");
                    return;
                }
                if ((v & 0xF) > 11)
                    bus_report(*this, "PRESC reserved value");
                presc = v & 0xF;
                break;
            case GTPR:
            case RTOR:
                break;
            case RQR:
                // A byte already in the shifter isn't flushed and still goes out.
                if (v & TXFRQ)
                    tx.clear();
                if (v & RXFRQ)
                    rx.clear();
                if (v & ABRRQ)
                    flags &= ~(ABRF | ABRE);
                break;
            case ICR:
                flags &= ~(v & (PE | FE | NE | ORE | (1u << 4) | TC));
                break;
            case TDR:
                if (!(cr1 & UE) || !(cr1 & TE)) {
                    bus_report(*this, "TDR written while the transmitter is off: byte lost");
                    return;
                }
                // The first byte moves straight to the shifter, so an idle port can take nine
                // bytes in a row: one shifting and eight queued.
                if (tx.size() >= kFifoDepth) {
                    bus_report(*this, "TDR written with the transmit FIFO full: byte lost");
                    return;
                }
                tx.push_back(static_cast<uint8_t>(v));
                start_tx();
                break;
            case ISR:
            case RDR:
                bus_report(*this, "write to a read-only register");
                return;
            default:
                bus_report(*this, "write of unimplemented register");
                return;
        }
        update_irq();
    }

    // Works out the line's level afresh from isr() and the enable bits. An overrun raises it
    // through RXFNEIE as well as EIE, so a handler that just drains the FIFO leaves the line up
    // until ORE is cleared through ICR.
    void update_irq() {
        uint32_t s = isr();
        bool level = ((cr1 & RXFNEIE) && (s & (RXFNE | ORE))) || ((cr1 & TXFNFIE) && (s & TXFNF)) ||
                     ((cr1 & TCIE) && (s & TC)) || ((cr1 & TXFEIE) && (s & TXFE)) ||
                     ((cr1 & PEIE) && (s & PE)) || ((cr3 & EIE) && (s & (FE | NE | ORE)));
        irq_set_level(kPorts[index_].irqn, level);
    }

    // --- transmit path -----------------------------------------------------------
    void start_tx() {
        // Does nothing while a byte is shifting, so callers needn't check; that byte's end event
        // calls back here for the next one.
        if (shifting || tx.empty() || !(cr1 & UE) || !(cr1 & TE))
            return;
        uint32_t rate = baud();
        if (rate == 0)
            return;
        uint8_t b = tx.front();
        tx.pop_front();
        shifting = true;
        uint64_t gen = generation;
        Nanoseconds wire = byte_time(rate);
        schedule_in(wire, [this, b, rate, gen, wire] {
            if (gen != generation)
                return;
            shifting = false;
            ++traffic.sent;
            traffic.sent_wire += wire;
            deliver_tx(b, rate);
            // Starts the next byte before the interrupt update, so TC doesn't raise the line
            // between queued bytes.
            start_tx();
            update_irq();
        });
    }

    // The byte has used its wire time and counts as sent even if a fault drops it here. With
    // drop_every at 3, bytes 3, 6 and 9 vanish; a byte due for both faults is dropped.
    void deliver_tx(uint8_t b, uint32_t rate) {
        ++tx_count;
        if (tx_faults.drop_every && tx_count % tx_faults.drop_every == 0)
            return;
        if (tx_faults.corrupt_every && tx_count % tx_faults.corrupt_every == 0)
            b ^= 0xA5;
        if (peer)
            peer->on_byte(b, rate);
    }

    // --- receive path --------------------------------------------------------------
    void peer_send(const uint8_t* data, size_t size, uint32_t rate) {
        if (rate == 0)
            throw std::invalid_argument("peer baud rate 0");
        Nanoseconds t = std::max(now(), wire_free_at);
        // The peer's frame is ten bits whatever format the port uses. At 57600 baud a byte takes
        // 173611 ns.
        Nanoseconds per_byte = static_cast<Nanoseconds>(std::llround(10 * 1e9 / rate));
        for (size_t i = 0; i < size; ++i) {
            t += per_byte;
            uint8_t b = data[i];
            // Whether the port can take the byte is settled on arrival, not when it is queued.
            // These events carry no generation, so switching the port off and on doesn't cancel
            // them.
            schedule_at(t, [this, b, rate, per_byte] {
                ++traffic.received;
                traffic.received_wire += per_byte;
                arrive(b, rate);
            });
        }
        wire_free_at = t;
    }

    // What a receiver at rx_rate samples from a frame sent at tx_rate (8N1).
    static RxByte resample(uint8_t b, uint32_t tx_rate, uint32_t rx_rate) {
        auto sender_bit = [&](double t_bits_tx) -> int {
            int k = static_cast<int>(t_bits_tx);
            if (k <= 0)
                return 0;  // start bit
            if (k <= 8)
                return (b >> (k - 1)) & 1;
            return 1;  // stop bit and idle line
        };
        uint8_t out = 0;
        for (int k = 1; k <= 8; ++k) {
            // The middle of data bit k in receiver bit times, converted to the sender's. For 0x78
            // sent at 57600 and read at 114285, the samples fall between 0.76 and 4.28 and give
            // 0x80.
            double t = (k + 0.5) / rx_rate * tx_rate;
            out |= static_cast<uint8_t>(sender_bit(t) << (k - 1));
        }
        // Past the tolerance some bit's three samples straddle an edge (noise)
        // unless the stop sample itself reads 0 (framing error).
        bool stop = sender_bit(9.5 / rx_rate * tx_rate);
        // Exactly one of the two errors is set. In the example above the stop sample falls at
        // 4.79, inside a data bit that is 1, so the byte gets NE.
        return {out, !stop, stop};
    }

    void arrive(uint8_t b, uint32_t rate) {
        if (!(cr1 & UE) || !(cr1 & RE))
            return;
        ++rx_count;
        if (rx_faults.drop_every && rx_count % rx_faults.drop_every == 0)
            return;
        RxByte got{b, false, false};
        // While detection is armed the byte is taken as sent, because the old BRR says nothing
        // about its rate and the tolerance check could garble it.
        if ((cr2 & ABREN) && !(flags & ABRF)) {
            detect_rate(b, rate);
        } else {
            uint32_t mine = baud();
            if (mine == 0)
                return;
            if (!usart_rates_compatible(mine, rate, cr1 & OVER8))
                got = resample(b, rate, mine);
        }
        if (rx_faults.corrupt_every && rx_count % rx_faults.corrupt_every == 0) {
            got.byte ^= 0x5A;
            got.ne = true;
        }
        // A full FIFO keeps its older eight bytes and loses the new one. This comes before the FE
        // and NE updates, so a byte lost here leaves neither of them behind.
        if (rx.size() >= kFifoDepth) {
            if (!(cr3 & OVRDIS))
                flags |= ORE;
            update_irq();
            return;
        }
        if (got.fe)
            flags |= FE;
        if (got.ne)
            flags |= NE;
        rx.push_back(got);
        update_irq();
    }

    // Automatic baud-rate detection: the measured rate is written back into BRR.
    void detect_rate(uint8_t b, uint32_t rate) {
        uint32_t mode = (cr2 >> 21) & 3;
        // The byte must have the shape its mode measures: a 1 in bit 0 for mode 0, 01 in the low
        // two bits for mode 1, an exact value for modes 2 and 3.
        bool pattern_ok = mode == 0   ? (b & 1)
                          : mode == 1 ? ((b & 3) == 1)
                          : mode == 2 ? b == 0x7F
                                      : b == 0x55;
        uint64_t clk = kernel_hz() / kPrescalers[std::min<uint32_t>(presc & 0xF, 11)];
        uint64_t div = (clk + rate / 2) / rate;
        if (!pattern_ok || div < 16 || div > 0xFFFF) {
            flags |= ABRE;
        } else if (cr1 & OVER8) {
            uint64_t d2 = (2 * clk + rate / 2) / rate;
            // Packs the divider the way baud() unpacks it, which loses its lowest bit: 139, or
            // 0x8B, is stored as 0x85 and reads back as 138.
            brr = static_cast<uint32_t>((d2 & 0xFFF0) | ((d2 & 0xF) >> 1));
        } else {
            brr = static_cast<uint32_t>(div);
        }
        // Set on failure too, which ends detection until it is armed again. ABRE tells the two
        // outcomes apart, and a failure leaves BRR unchanged.
        flags |= ABRF;
    }

    int index_;
    uint32_t cr1, cr2, cr3, brr, presc;
    uint32_t flags;
    uint32_t rdr_last = 0;
    std::deque<RxByte> rx;
    std::deque<uint8_t> tx;
    bool shifting = false;
    uint64_t generation = 0;
    Nanoseconds wire_free_at = 0;
    UsartPeer* peer = nullptr;
    UsartFaults rx_faults, tx_faults;
    uint64_t rx_count = 0, tx_count = 0;
    UsartTraffic traffic;
};

}  // namespace

struct UsartModel::Impl {
    std::array<std::unique_ptr<Port>, 6> ports;
};

namespace {
UsartModel::Impl* g_usart = nullptr;

// Throws when no model exists or the id is out of range, UsartId::Count included, so callers get a
// usable port.
Port& port(UsartId id) {
    if (!g_usart)
        throw std::logic_error("no USART model on the board");
    auto i = static_cast<size_t>(id);
    if (i >= 6)
        throw std::out_of_range("USART id");
    return *g_usart->ports[i];
}
}  // namespace

UsartModel::UsartModel() : impl_(std::make_unique<Impl>()) {
    for (int i = 0; i < 6; ++i) {
        impl_->ports[i] = std::make_unique<Port>(i);
        bus_map(kPorts[i].base, 0x400, impl_->ports[i].get());
    }
    g_usart = impl_.get();
}

UsartModel::~UsartModel() {
    // The bus holds raw pointers to the ports, so they are unmapped before impl_ frees them after
    // this body.
    for (auto& p : impl_->ports)
        bus_unmap(p.get());
    // If another instance has since taken the pointer, it must keep it.
    if (g_usart == impl_.get())
        g_usart = nullptr;
}

void usart_attach_peer(UsartId id, UsartPeer* peer) {
    port(id).peer = peer;
}

void usart_peer_send(UsartId id, const uint8_t* data, size_t size, uint32_t baud) {
    port(id).peer_send(data, size, baud);
}

Nanoseconds usart_peer_idle_at(UsartId id) {
    return std::max(port(id).wire_free_at, now());
}

uint32_t usart_baud(UsartId id) {
    return port(id).baud();
}

UsartTraffic usart_traffic(UsartId id) {
    // Checks for a model first because port() would throw without one.
    return g_usart ? port(id).traffic : UsartTraffic{};
}

bool usart_rates_compatible(uint32_t receiver_baud, uint32_t sender_baud, bool over8) {
    if (receiver_baud == 0 || sender_baud == 0)
        return false;
    // The deviation is relative to the receiver: 119232 against 115200 is 3.5%, within the 16x
    // limit but beyond the 8x one.
    double dev = std::fabs(static_cast<double>(sender_baud) - receiver_baud) / receiver_baud;
    return dev <= (over8 ? 0.030 : 0.0375);
}

// Replaces the settings but not the running byte count, so the n-th byte isn't counted from this
// call.
void usart_set_rx_faults(UsartId id, const UsartFaults& faults) {
    port(id).rx_faults = faults;
}
void usart_set_tx_faults(UsartId id, const UsartFaults& faults) {
    port(id).tx_faults = faults;
}

}  // namespace sim
