/*
 * Each bus turns register writes into timed byte frames. Bytes reach its transmit queue from TXDR
 * writes or are pulled from the GPDMA model, and one scheduled event per frame hands a byte to the
 * attached device and queues the reply. Register writes that can unblock the engine, and the GPDMA
 * request listener, go through the same refill-then-pump path, so enabling the channel or the
 * request first makes no difference. SpiModel owns both buses and publishes itself through a
 * global pointer.
 */
#include "sim/models/spi.h"

#include <array>
#include <deque>
#include <functional>

#include "sim/bus.h"
#include "sim/models/gpdma.h"
#include "sim/scs.h"
#include "sim/time.h"

namespace sim {
namespace {

enum : uint32_t {
    CR1 = 0x00,
    CR2 = 0x04,
    CFG1 = 0x08,
    CFG2 = 0x0C,
    IER = 0x10,
    SR = 0x14,
    IFCR = 0x18,
    AUTOCR = 0x1C,
    TXDR = 0x20,
    RXDR = 0x30,
    CRCPOLY = 0x40,
    TXCRC = 0x44,
    RXCRC = 0x48,
    UDRDR = 0x4C,
};
constexpr uint32_t SPE = 1u << 0, CSTART = 1u << 9;
constexpr uint32_t RXDMAEN = 1u << 14, TXDMAEN = 1u << 15;
constexpr uint32_t TSIZE = 0xFFFF;
constexpr uint32_t RXP = 1u << 0, TXP = 1u << 1, DXP = 1u << 2, EOT = 1u << 3, TXTF = 1u << 4,
                   UDR = 1u << 5, OVR = 1u << 6, TXC = 1u << 12;
constexpr size_t kFifo = 16;

class Bus : public RegisterModel {
  public:
    Bus(const char* name, uint32_t base, int tx_request)
        : name_(name), base_(base), tx_request_(tx_request) {
        bus_map(base, 0x400, this);
    }
    ~Bus() override { bus_unmap(this); }
    const char* name() const override { return name_; }

    uint32_t read(uint32_t off, unsigned size) override {
        switch (off) {
            case CR1:
                return cr1;
            case CR2:
                return cr2;
            case CFG1:
                return cfg1;
            case CFG2:
                return cfg2;
            case IER:
                return ier;
            case SR:
                return status();
            // Pops one byte whatever the access size; an empty FIFO reads as 0 and reports
            // nothing.
            case RXDR: {
                if (rx.empty())
                    return 0;
                uint8_t v = rx.front();
                rx.pop_front();
                return v;
            }
            case AUTOCR:
            case CRCPOLY:
            case TXCRC:
            case RXCRC:
            case UDRDR:
                return 0;
            case IFCR:
            case TXDR:
                return 0;
            default:
                bus_report(*this, "read of unimplemented register");
                return 0;
        }
    }

    void write(uint32_t off, uint32_t v, unsigned size) override {
        switch (off) {
            case CR1: {
                bool was_on = cr1 & SPE;
                cr1 = v;
                if (!(v & SPE)) {
                    // CSTART can't outlive SPE, so enabling again needs a fresh start before
                    // frames leave.
                    cr1 &= ~CSTART;
                    if (was_on) {
                        // Disabling flushes both FIFOs and stops the engine.
                        tx.clear();
                        rx.clear();
                        // The frame event already scheduled can't be taken back here; the new
                        // generation makes it return without touching the device or the FIFOs.
                        ++generation;
                        shifting = false;
                        flags &= ~(EOT | TXTF | OVR | UDR);
                    }
                }
                kick();
                return;
            }
            case CR2:
                if (v & TSIZE)
                    bus_report(*this, "transfers of a set size (TSIZE) are not modelled");
                cr2 = v;
                return;
            case CFG1:
                if (v & RXDMAEN)
                    bus_report(*this, "receive DMA requests are not modelled");
                if (cr1 & SPE) {
                    // The DMA request enables are the only fields open while enabled.
                    if ((v ^ cfg1) & ~(RXDMAEN | TXDMAEN))
                        bus_report(*this, "configuration written while SPE is set: ignored");
                    // With cfg1 at 0x20000007, writing 0x30008007 leaves 0x20008007: the divider
                    // change is dropped and TXDMAEN is taken.
                    cfg1 = (cfg1 & ~(RXDMAEN | TXDMAEN)) | (v & (RXDMAEN | TXDMAEN));
                } else {
                    cfg1 = v;
                }
                kick();
                return;
            case CFG2:
                if (cr1 & SPE) {
                    bus_report(*this, "configuration written while SPE is set: ignored");
                    return;
                }
                cfg2 = v;
                return;
            case IER:
                ier = v;
                return;
            case IFCR:
                flags &= ~(
                    v & (EOT | TXTF | UDR | OVR | (1u << 7) | (1u << 8) | (1u << 9) | (1u << 11)));
                return;
            case TXDR: {
                if (!(cr1 & SPE)) {
                    bus_report(*this, "TXDR written while SPE is clear: data lost");
                    return;
                }
                // A wide write queues its bytes low first: 0x04030201 sends 01, 02, 03, 04. With
                // 14 bytes queued, the first two are kept and the rest are lost with one report.
                for (unsigned i = 0; i < size; ++i) {
                    if (tx.size() >= kFifo) {
                        bus_report(*this, "TXDR written with the FIFO full: data lost");
                        return;
                    }
                    tx.push_back(static_cast<uint8_t>(v >> (8 * i)));
                }
                kick();
                return;
            }
            case AUTOCR:
            case CRCPOLY:
            case UDRDR:
                return;
            default:
                bus_report(*this, "write of unimplemented register");
        }
    }

    // The FIFO bits are worked out on each read, so they can't go stale; only the bits in flags
    // are latched, and those stay until IFCR or a disable clears them.
    uint32_t status() const {
        uint32_t v = flags;
        if (tx.size() < kFifo)
            v |= TXP;
        if (!rx.empty())
            v |= RXP;
        if ((v & TXP) && (v & RXP))
            v |= DXP;
        if (tx.empty() && !shifting)
            v |= TXC;
        return v;
    }

    // With MBR 2, DSIZE 7 and a 160 MHz core clock, 8 bits x 8 / 160 MHz gives 400 ns. A stopped
    // clock (0 Hz) yields one microsecond instead of a division by zero.
    Nanoseconds frame_time() const {
        uint32_t mbr = (cfg1 >> 28) & 7;
        uint32_t bits = (cfg1 & 0x1F) + 1;
        uint64_t clk = core_clock_hz();
        return clk ? bits * (2ull << mbr) * kSecond / clk : kMicrosecond;
    }

    // With TXDMAEN the transmit request is asserted while TXP is: the GPDMA1
    // channel serving it writes TXDR until the FIFO is full or its block ends.
    void refill() {
        if (!(cr1 & SPE) || !(cfg1 & TXDMAEN) || !gpdma_model())
            return;
        Nanoseconds bus = 0;
        while (tx.size() < kFifo) {
            uint8_t chunk[kFifo];
            size_t n =
                gpdma_model()->pull(tx_request_, base_ + TXDR, chunk, kFifo - tx.size(), &bus);
            // The channel has nothing to give now; without this exit the loop would never end. A
            // later kick tries again.
            if (n == 0)
                return;
            tx.insert(tx.end(), chunk, chunk + n);
        }
    }

    void kick() {
        refill();
        pump();
    }

    // Starts at most one frame; shifting guards against a second event while one is in flight, so
    // this may be called at any time.
    void pump() {
        if (shifting || tx.empty() || !(cr1 & SPE) || !(cr1 & CSTART))
            return;
        uint8_t b = tx.front();
        tx.pop_front();
        shifting = true;
        // The byte just taken freed a FIFO slot, so DMA tops it up at the start of the frame. That
        // is why 17 bytes can be held: 16 queued and one shifting.
        refill();
        uint64_t gen = generation;
        schedule_in(frame_time(), [this, b, gen] {
            if (gen != generation)
                return;
            shifting = false;
            // The device gets the byte once its whole frame time has passed. With no device
            // attached, the reply is 0xFF.
            uint8_t back = device ? device->on_frame(b) : 0xFF;
            uint32_t comm = (cfg2 >> 17) & 3;
            // Modes 1 and 3 discard the reply. In the others, a reply that finds 16 unread bytes
            // is dropped and sets OVR; the older bytes stay.
            if (comm == 0 || comm == 2) {
                if (rx.size() >= kFifo)
                    flags |= OVR;
                else
                    rx.push_back(back);
            }
            // Chaining from the end of the frame keeps frames back to back with no gap in device
            // time.
            pump();
        });
    }

    const char* name_;
    uint32_t base_;
    int tx_request_;  // RM0456 GPDMA1 request table
    uint32_t cr1 = 0, cr2 = 0, cfg1 = 0x00070007, cfg2 = 0, ier = 0, flags = 0;
    std::deque<uint8_t> tx, rx;
    bool shifting = false;
    uint64_t generation = 0;
    SpiDevice* device = nullptr;
};

}  // namespace

struct SpiModel::Impl {
    Bus spi1{"SPI1", 0x40013000, 7};
    Bus spi2{"SPI2", 0x40003800, 9};
};

namespace {
SpiModel* g_spi = nullptr;
}

// The listener lets a channel enabled after TXDMAEN start the flow, as no SPI register write would
// follow to do it. It is registered only if the GPDMA model exists by now.
SpiModel::SpiModel() : impl_(std::make_unique<Impl>()) {
    for (Bus* b : {&impl_->spi1, &impl_->spi2}) {
        if (gpdma_model())
            gpdma_model()->set_request_listener(b->tx_request_, [b] { b->kick(); });
    }
    g_spi = this;
}
// The listeners hold raw pointers to the buses, so they are removed before impl_ is destroyed.
SpiModel::~SpiModel() {
    for (Bus* b : {&impl_->spi1, &impl_->spi2}) {
        if (gpdma_model())
            gpdma_model()->set_request_listener(b->tx_request_, nullptr);
    }
    // A model built later may have taken the global pointer; it is left alone then.
    if (g_spi == this)
        g_spi = nullptr;
}

void SpiModel::attach(int bus, SpiDevice* device) {
    (bus == 1 ? impl_->spi1 : impl_->spi2).device = device;
}

// Tells only what the registers ask for: it stays true when the channel is idle or its block has
// ended.
bool SpiModel::transmit_dma_running(int bus) const {
    const Bus& b = bus == 1 ? impl_->spi1 : impl_->spi2;
    constexpr uint32_t kTxDmaEn = 1u << 15;
    return (b.cr1 & SPE) && (b.cr1 & CSTART) && (b.cfg1 & kTxDmaEn);
}

SpiModel* spi_model() {
    return g_spi;
}

}  // namespace sim
