/*
 * Turns register writes and DMA pulls into timed bursts of bytes for the attached device. Bytes
 * enter a FIFO from DR writes or from GPDMA1; kick() takes the whole FIFO as one burst, schedules
 * the end of that burst and refills the FIFO behind it. The end callback hands the burst to the
 * device and calls kick() again, so bursts follow each other without a gap until nothing is left.
 * The flag shifting marks a burst in flight, and generation tells its callback whether the burst
 * was dropped meanwhile.
 */
#include "sim/models/octospi.h"

#include <array>
#include <vector>

#include "sim/bus.h"
#include "sim/models/gpdma.h"
#include "sim/scs.h"
#include "sim/time.h"

namespace sim {
namespace {

constexpr uint32_t kOctospi1 = 0x420D1400, kOctospim = 0x420C4000;
enum : uint32_t {
    CR = 0x000,
    DCR1 = 0x008,
    DCR2 = 0x00C,
    DCR3 = 0x010,
    DCR4 = 0x014,
    SR = 0x020,
    FCR = 0x024,
    DLR = 0x040,
    AR = 0x048,
    DR = 0x050,
    CCR = 0x100,
    TCR = 0x108,
    IR = 0x110,
    ABR = 0x120,
    WCCR = 0x180,
    WTCR = 0x188,
    WIR = 0x190,
    kLast = 0x1A0,
};
constexpr uint32_t CR_EN = 1u << 0, CR_ABORT = 1u << 1, CR_DMAEN = 1u << 2, CR_FMODE = 3u << 28;
constexpr uint32_t SR_FTF = 1u << 2, SR_BUSY = 1u << 5;
constexpr uint32_t kPhaseModes =
    7u | (7u << 8) | (7u << 16) | (7u << 24);  // IMODE ADMODE ABMODE DMODE
constexpr uint32_t kDataTwoLines = 2u << 24;
constexpr uint32_t PCR_CLKEN = 1u << 0, PCR_IOLEN = 1u << 16;
constexpr size_t kFifo = 32;

class IoManager : public RegisterModel {
  public:
    IoManager() { bus_map(kOctospim, 0x400, this); }
    ~IoManager() override { bus_unmap(this); }
    const char* name() const override { return "OCTOSPIM"; }
    void reset() override { pcr = {0, 0x03010111, 0x03010111}; }
    uint32_t read(uint32_t off, unsigned) override {
        return off / 4 < pcr.size() ? pcr[off / 4] : 0;
    }
    void write(uint32_t off, uint32_t v, unsigned) override {
        if (off / 4 < pcr.size())
            pcr[off / 4] = v;
        else
            bus_report(*this, "write of unimplemented register");
    }
    // Both bits are set in the reset value 0x03010111, so data passes unless the firmware clears
    // one of them.
    bool port1_drives_data() const {
        return (pcr[1] & (PCR_CLKEN | PCR_IOLEN)) == (PCR_CLKEN | PCR_IOLEN);
    }
    std::array<uint32_t, 3> pcr{0, 0x03010111, 0x03010111};
};

}  // namespace

struct OctospiModel::Impl : RegisterModel {
    std::array<uint32_t, kLast / 4> r{};
    std::vector<uint8_t> fifo;
    bool shifting = false;
    // Grows on reset, abort and disable. The callback of a burst compares it with the value
    // captured at the start, so a dropped burst is neither counted nor delivered.
    uint64_t generation = 0;
    // Added to when a burst ends, so bytes still on the wire are left out. reset() keeps the
    // count.
    uint64_t sent = 0;
    EventId event = 0;
    OctospiDevice* device = nullptr;
    IoManager iom;

    Impl() {
        reset();
        bus_map(kOctospi1, 0x400, this);
    }
    ~Impl() override {
        if (event)
            cancel(event);
        bus_unmap(this);
    }
    const char* name() const override { return "OCTOSPI1"; }
    void reset() override {
        if (event)
            cancel(event);
        event = 0;
        r.fill(0);
        fifo.clear();
        shifting = false;
        ++generation;
    }

    // At 160 MHz with PRESCALER = 3 this gives 4 * 4 * 1 s / 160 MHz = 100 ns. The product is
    // formed before the division so that only the final fraction of a nanosecond is dropped.
    Nanoseconds byte_time() const {
        uint64_t clk = core_clock_hz() ? core_clock_hz() : 160'000'000;
        uint64_t prescaler = (r[DCR2 / 4] & 0xFF) + 1;
        return 4 * prescaler * kSecond / clk;  // two lines: four clocks a byte
    }

    // Computed from the FIFO on each read, with nothing latched. A threshold field of 3 means 4
    // bytes, so FTF is set while the FIFO holds 28 bytes or fewer. The level covers only the FIFO;
    // bytes of the burst in flight show up as BUSY alone.
    uint32_t status() const {
        uint32_t v = static_cast<uint32_t>(fifo.size() & 0x3F) << 8;
        uint32_t thres = ((r[CR / 4] >> 8) & 0x1F) + 1;
        if (kFifo - fifo.size() >= thres)
            v |= SR_FTF;
        if (!fifo.empty() || shifting)
            v |= SR_BUSY;
        return v;
    }

    // Lets GPDMA1 fill the FIFO while it has room and the request is on.
    void refill() {
        if (!(r[CR / 4] & CR_EN) || !(r[CR / 4] & CR_DMAEN) || !gpdma_model())
            return;
        Nanoseconds bus = 0;
        while (fifo.size() < kFifo) {
            uint8_t chunk[kFifo];
            size_t n = gpdma_model()->pull(kGpdmaReqOctospi1, kOctospi1 + DR, chunk,
                                           kFifo - fifo.size(), &bus);
            if (n == 0)
                break;
            fifo.insert(fifo.end(), chunk, chunk + n);
        }
    }

    // Starts a burst if none is running. It may be called at any time: it returns at once while a
    // burst is in flight or the peripheral is disabled.
    void kick() {
        if (shifting || !(r[CR / 4] & CR_EN))
            return;
        refill();
        if (fifo.empty())
            return;
        std::vector<uint8_t> chunk;
        // Emptying the FIFO into the burst frees all 32 places, so the refill below can queue the
        // next burst while this one is on the wire.
        chunk.swap(fifo);
        shifting = true;
        refill();
        uint64_t gen = generation;
        // The duration is fixed here, so a later change of the prescaler affects only the next
        // burst.
        Nanoseconds took = chunk.size() * byte_time();
        Nanoseconds first_clock = now();
        event = schedule_in(took, [this, gen, first_clock, chunk = std::move(chunk)] {
            // Leaves event and shifting untouched, because by now they may belong to a newer
            // burst.
            if (gen != generation)
                return;
            event = 0;
            // Must be cleared before kick(), which would otherwise refuse to start the next burst.
            // If it is still clear afterwards, nothing was left to send and the device is told
            // that the clock stopped.
            shifting = false;
            sent += chunk.size();
            if (device)
                device->on_dual_bytes(chunk.data(), chunk.size(), first_clock);
            kick();
            if (!shifting && device)
                device->on_idle();
        });
    }

    bool setup_valid() {
        if ((r[CR / 4] & CR_FMODE) != 0) {
            bus_report(*this, "only indirect write mode is modelled");
            return false;
        }
        // Both CCR and WCCR must select two data lines and no other phase; setting up only one of
        // them is reported.
        if ((r[CCR / 4] & kPhaseModes) != kDataTwoLines ||
            (r[WCCR / 4] & kPhaseModes) != kDataTwoLines) {
            bus_report(*this, "only a data phase on two lines is modelled");
            return false;
        }
        if (!iom.port1_drives_data()) {
            bus_report(*this,
                       "I/O manager port 1 does not drive the clock and data lines: data lost");
            return false;
        }
        return true;
    }

    uint32_t read(uint32_t off, unsigned) override {
        if (off == SR)
            return status();
        if (off == DR)
            return 0;
        if (off / 4 < r.size())
            return r[off / 4];
        bus_report(*this, "read of unimplemented register");
        return 0;
    }

    void write(uint32_t off, uint32_t v, unsigned size) override {
        switch (off) {
            case CR:
                // An abort drops the queued bytes and the burst in flight. The bit is removed
                // before the value is stored, so it reads back as 0.
                if (v & CR_ABORT) {
                    fifo.clear();
                    ++generation;
                    shifting = false;
                    v &= ~CR_ABORT;
                }
                r[CR / 4] = v;
                if (!(v & CR_EN)) {
                    fifo.clear();
                    ++generation;
                    shifting = false;
                }
                // Setting EN or DMAEN can start a transfer by itself, since a waiting DMA channel
                // is drained from here.
                kick();
                return;
            case DR:
                if (!(r[CR / 4] & CR_EN) || !setup_valid()) {
                    bus_report(*this, "DR written while disabled or misconfigured: data lost");
                    return;
                }
                for (unsigned i = 0; i < size; ++i) {
                    // Room is checked for each byte: with 30 bytes queued, a 4-byte write stores
                    // two and loses two. No kick() is needed on this path, because the FIFO only
                    // fills up behind a running burst, whose end sends it.
                    if (fifo.size() >= kFifo) {
                        bus_report(*this, "DR written with the FIFO full: data lost");
                        return;
                    }
                    // The lowest byte goes first: 0x44332211 is sent as 11, 22, 33, 44.
                    fifo.push_back(static_cast<uint8_t>(v >> (8 * i)));
                }
                kick();
                return;
            case SR:
                bus_report(*this, "write to read-only SR");
                return;
            case FCR:
                // Accepted without effect, as status() keeps no flags that could be cleared.
                return;
            default:
                if (off / 4 >= r.size()) {
                    bus_report(*this, "write of unimplemented register");
                    return;
                }
                r[off / 4] = v;
                // A channel enabled later finds the FIFO waiting for it through the
                // next kick; configuration writes also re-check the request.
                if (off == DLR || off == CCR || off == WCCR)
                    kick();
        }
    }
};

namespace {
OctospiModel* g_octospi = nullptr;
}

// The GPDMA1 model has to exist before this one, otherwise no listener is registered and only
// register writes start transfers.
OctospiModel::OctospiModel() : impl_(std::make_unique<Impl>()) {
    if (gpdma_model())
        gpdma_model()->set_request_listener(kGpdmaReqOctospi1, [this] { impl_->kick(); });
    g_octospi = this;
}
// The listener captures this object, so it is removed here, before impl_ is destroyed.
OctospiModel::~OctospiModel() {
    if (gpdma_model())
        gpdma_model()->set_request_listener(kGpdmaReqOctospi1, nullptr);
    // A model built later may have taken over the pointer, which then stays as it is.
    if (g_octospi == this)
        g_octospi = nullptr;
}
// The pointer is kept without ownership, so the device must outlive its use here. With null, bytes
// are still timed and counted.
void OctospiModel::attach(OctospiDevice* device) {
    impl_->device = device;
}
uint64_t OctospiModel::bytes_sent() const {
    return impl_->sent;
}

OctospiModel* octospi_model() {
    return g_octospi;
}

}  // namespace sim
