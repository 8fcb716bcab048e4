/*
 * Simulates a 16-channel DMA controller that starts no copy by itself. On request-driven channels
 * a peripheral model calls pull, which copies bytes out of host memory, advances the channel
 * registers and sets flags. On triggered channels nothing is copied: progress is worked out from
 * the trigger source's count, sync turns finished blocks into flags, and schedule_tc books an
 * event at the next block end so that the interrupt comes on time. Both paths drive the interrupt
 * line through update_irq.
 */
#include "sim/models/gpdma.h"

#include <array>
#include <cstring>
#include <map>

#include "sim/bus.h"
#include "sim/irq.h"
#include "sim/scs.h"

namespace sim {
namespace {

constexpr uint32_t kBase = 0x40020000;
constexpr int kChannels = 16;
constexpr uint32_t kChannelStart = 0x50, kChannelStride = 0x80;
// Channel register offsets (RM0456), and the model's host-only upper halves.
constexpr uint32_t CLBAR = 0x00, CFCR = 0x0C, CSR = 0x10, CCR = 0x14, CTR1 = 0x40, CTR2 = 0x44,
                   CBR1 = 0x48, CSAR = 0x4C, CDAR = 0x50, CLLR = 0x7C, CSAR_HI = 0x70,
                   CLBAR_HI = 0x78;
constexpr uint32_t CCR_EN = 1u << 0, CCR_RESET = 1u << 1, CCR_SUSP = 1u << 2;
constexpr uint32_t CSR_IDLEF = 1u << 0, TCF = 1u << 8, HTF = 1u << 9, DTEF = 1u << 10,
                   ULEF = 1u << 11, USEF = 1u << 12, kFlagMask = 0x7F00;
constexpr uint32_t CTR1_SINC = 1u << 3, CTR2_DREQ = 1u << 10, CTR2_SWREQ = 1u << 9;
constexpr uint32_t CLLR_UT1 = 1u << 31, CLLR_UT2 = 1u << 30, CLLR_UB1 = 1u << 29,
                   CLLR_USA = 1u << 28, CLLR_UDA = 1u << 27, CLLR_ULL = 1u << 16, CLLR_LA = 0xFFFC;

int channel_irq(int ch) {
    return ch < 8 ? 29 + ch : 80 + (ch - 8);
}
uint32_t reqsel(uint32_t ctr2) {
    return ctr2 & 0x7F;
}
uint32_t trigsel(uint32_t ctr2) {
    return (ctr2 >> 16) & 0x3F;
}
bool triggered(uint32_t ctr2) {
    return ((ctr2 >> 24) & 3) != 0;
}  // TRIGPOL 00: trigger masked
uint32_t bndt(uint32_t cbr1) {
    return cbr1 & 0xFFFF;
}

// Registers are stored as words and indexed by byte offset. The type is a plain value, which lets
// a channel reset assign a new one and lets self_linked work on a copy.
struct Channel {
    std::array<uint32_t, kChannelStride / 4> r{};
    uint32_t block = 0;  // BNDT at the start of the current block
    // Triggered channels: beats are counted from the trigger source.
    bool circular = false;
    // One-based number of the first trigger that counts for this channel.
    uint64_t first_trigger = 0;
    uint64_t blocks_flagged = 0;  // block ends already turned into TCF
    // Zero means that no event is pending.
    EventId tc_event = 0;
    uint32_t& operator[](uint32_t off) { return r[off / 4]; }
    uint32_t operator[](uint32_t off) const { return r[off / 4]; }
};

}  // namespace

struct GpdmaModel::Impl : RegisterModel {
    std::array<Channel, kChannels> ch{};
    uint32_t global[5] = {};
    // Keyed by TRIGSEL. The sources are not owned and must stay valid until they are detached.
    std::map<int, const DmaTriggerSource*> triggers;
    std::map<int, std::function<void()>> listeners;

    const char* name() const override { return "GPDMA1"; }

    void update_irq(int c) {
        // CCR bits 8..14 enable the interrupt of the CSR flag at the same position.
        irq_set_level(channel_irq(c), (ch[c][CSR] & ch[c][CCR] & kFlagMask) != 0);
    }

    // Joins two registers into a host pointer, as host buffers may lie above 4 GiB.
    static uintptr_t address(uint32_t hi, uint32_t lo) {
        return static_cast<uintptr_t>((static_cast<uint64_t>(hi) << 32) | lo);
    }

    const DmaTriggerSource* source(const Channel& k) const {
        auto it = triggers.find(static_cast<int>(trigsel(k[CTR2])));
        return it == triggers.end() ? nullptr : it->second;
    }

    // The test for a non-zero block also protects the division in blocks_done.
    bool is_triggered_running(const Channel& k) const {
        return (k[CCR] & CCR_EN) && triggered(k[CTR2]) && k.block != 0;
    }

    // Block ends of a triggered channel up to `t`.
    uint64_t blocks_done(const Channel& k, Nanoseconds t) const {
        const DmaTriggerSource* s = source(k);
        if (!s)
            return 0;
        uint64_t n = s->count(t);
        if (n < k.first_trigger)
            return 0;
        // Each trigger is one beat and moves one unit of BNDT. With first_trigger 11, a block of 4
        // and 18 triggers seen, that is 18 - 11 + 1 = 8 beats and 2 blocks, or 1 if the channel is
        // not circular.
        uint64_t beats = n - k.first_trigger + 1;
        uint64_t blocks = beats / k.block;
        return k.circular ? blocks : (blocks ? 1 : 0);
    }

    // Turns the triggered channel's block ends up to now into flags.
    void sync(int c) {
        Channel& k = ch[c];
        if (!is_triggered_running(k))
            return;
        uint64_t done = blocks_done(k, now());
        // Several blocks finished since the last call set TCF just once. A channel that is not
        // circular is switched off here, so later calls return early.
        if (done > k.blocks_flagged) {
            k.blocks_flagged = done;
            k[CSR] |= TCF;
            if (!k.circular)
                k[CCR] &= ~CCR_EN;
        }
    }

    void schedule_tc(int c) {
        Channel& k = ch[c];
        // Any earlier booking is dropped first, so callers can run this after every change without
        // leaving two events.
        if (k.tc_event)
            cancel(k.tc_event);
        k.tc_event = 0;
        // An event is needed only to raise the interrupt, so none is booked while TCF is not
        // enabled (bit 8) or is still set. Clearing TCF through CFCR calls this again.
        if (!is_triggered_running(k) || !(k[CCR] & (1u << 8)) || (k[CSR] & TCF))
            return;
        const DmaTriggerSource* s = source(k);
        if (!s)
            return;
        if (!k.circular && k.blocks_flagged)
            return;
        // Number of the trigger that ends the next block: with first_trigger 11, a block of 4 and
        // one block flagged, 11 + 2 * 4 - 1 = 18.
        uint64_t next = k.first_trigger + (k.blocks_flagged + 1) * k.block - 1;
        Nanoseconds at = s->time_of(next);
        // No time is known for that trigger, so nothing is booked; trigger_changed tries again.
        if (at == UINT64_MAX)
            return;
        k.tc_event = schedule_at(at, [this, c] {
            // Cleared first, so that schedule_tc does not try to cancel the event that is running
            // now.
            ch[c].tc_event = 0;
            sync(c);
            update_irq(c);
            schedule_tc(c);
        });
    }

    // Reads the linked-list node of `k` into its registers; false on a link error.
    bool load_node(Channel& k) {
        // Kept in a local because the loop below may overwrite CLLR while its update bits are
        // still needed.
        uint32_t cllr = k[CLLR];
        if ((cllr & CLLR_LA) == 0)
            return false;
        // The node address takes its upper half from CLBAR_HI, bits 16 to 31 from CLBAR and the
        // low bits from CLLR: 0x20010000 with a link of 0x0100 gives 0x20010100.
        const uint32_t* node = reinterpret_cast<const uint32_t*>(
            address(k[CLBAR_HI], (k[CLBAR] & 0xFFFF0000u) | (cllr & CLLR_LA)));
        // Nodes are packed: a word is present only if its update bit is set, in this order. With
        // UT1 and USA alone, word 0 goes to CTR1 and word 1 to CSAR.
        const uint32_t order[] = {CLLR_UT1, CLLR_UT2, CLLR_UB1, CLLR_USA, CLLR_UDA, CLLR_ULL};
        const uint32_t regs[] = {CTR1, CTR2, CBR1, CSAR, CDAR, CLLR};
        for (size_t i = 0; i < 6; ++i) {
            if (cllr & order[i])
                k[regs[i]] = *node++;
        }
        k.block = bndt(k[CBR1]);
        return true;
    }

    // A triggered channel runs circularly when its node reloads it with itself.
    bool self_linked(Channel& k) {
        if ((k[CLLR] & CLLR_LA) == 0)
            return false;
        // The node is loaded into a copy, so asking the question leaves the channel's own
        // registers as they are.
        Channel copy = k;
        if (!load_node(copy))
            return false;
        return (copy[CLLR] & CLLR_LA) == (k[CLLR] & CLLR_LA) && copy[CSAR] == k[CSAR] &&
               copy.block == k.block;
    }

    void enable(int c) {
        Channel& k = ch[c];
        k.block = bndt(k[CBR1]);
        k[CSR] &= ~kFlagMask;
        if (k.block == 0) {
            k[CSR] |= USEF;  // a block of zero bytes is a user setting error
            return;
        }
        // Set after the zero check, so a channel with an empty block stays off, and before
        // schedule_tc, which ignores channels that are not enabled.
        k[CCR] |= CCR_EN;
        if (triggered(k[CTR2])) {
            k.circular = self_linked(k);
            if ((k[CLLR] & CLLR_LA) && !k.circular) {
                bus_report(*this,
                           "linked list other than a self-linked node on a triggered channel: one "
                           "block only");
            }
            const DmaTriggerSource* s = source(k);
            if (!s)
                bus_report(*this, "triggered channel with no source on TRIGSEL " +
                                      std::to_string(trigsel(k[CTR2])));
            // Only triggers after this moment count: if the source has seen 10, the first is
            // number 11.
            k.first_trigger = s ? s->count(now()) + 1 : 0;
            k.blocks_flagged = 0;
            schedule_tc(c);
        } else if ((k[CTR2] & CTR2_SWREQ) || !(k[CTR2] & CTR2_DREQ)) {
            bus_report(*this,
                       "only memory-to-peripheral transfers on a destination request are modelled");
        } else if (auto it = listeners.find(static_cast<int>(reqsel(k[CTR2])));
                   it != listeners.end()) {
            // The peripheral pulls once this register write is complete.
            schedule_in(0, it->second);
        }
    }

    uint32_t read(uint32_t off, unsigned size) override {
        if (off < kChannelStart)
            return off / 4 < 5 ? global[off / 4] : 0;
        uint32_t rel = off - kChannelStart;
        int c = static_cast<int>(rel / kChannelStride);
        if (c >= kChannels)
            return 0;
        uint32_t r = rel % kChannelStride;
        // Brings the flags up to date on demand, so firmware that polls sees a block end even when
        // no interrupt event was booked.
        if (r == CSR || r == CCR)
            sync(c);
        // IDLEF is not stored; it is derived from the enable bit at each read.
        if (r == CSR)
            return ch[c][CSR] | ((ch[c][CCR] & CCR_EN) ? 0 : CSR_IDLEF);
        return ch[c][r];
    }

    void write(uint32_t off, uint32_t v, unsigned size) override {
        if (off < kChannelStart) {
            if (off / 4 < 5)
                global[off / 4] = v;
            return;
        }
        uint32_t rel = off - kChannelStart;
        int c = static_cast<int>(rel / kChannelStride);
        if (c >= kChannels) {
            bus_report(*this, "write of unimplemented register");
            return;
        }
        Channel& k = ch[c];
        uint32_t r = rel % kChannelStride;
        // Settles block ends that are already due before the write changes what they are computed
        // from.
        sync(c);
        switch (r) {
            case CFCR:
                k[CSR] &= ~(v & kFlagMask);
                schedule_tc(c);
                break;
            case CSR:
                bus_report(*this, "write to read-only CSR");
                return;
            case CCR:
                if (v & CCR_RESET) {
                    // Cancelled before the reset, because the event id is lost once the channel is
                    // overwritten.
                    if (k.tc_event)
                        cancel(k.tc_event);
                    k = Channel{};
                    break;
                }
                if (v & CCR_SUSP)
                    bus_report(*this, "channel suspend is not modelled");
                if ((v & CCR_EN) && !(k[CCR] & CCR_EN)) {
                    // Stored without EN, since enable sets it only when the block size is valid.
                    k[CCR] = v & ~CCR_EN;
                    enable(c);
                } else {
                    // EN survives only if it was set and is written as set. A zero stops the
                    // channel, and a rewrite with EN set does not restart the block.
                    k[CCR] = (v & ~CCR_EN) | (k[CCR] & v & CCR_EN);
                    schedule_tc(c);
                }
                break;
            default:
                if (k[CCR] & CCR_EN)
                    bus_report(*this, "channel configured while enabled");
                k[r] = v;
        }
        update_irq(c);
    }

    // Serves one burst at most per call and returns the bytes copied, or 0 if no channel matches.
    // bus_time is added to, not overwritten.
    size_t pull(int request, uint32_t data_register, uint8_t* out, size_t max,
                Nanoseconds* bus_time) {
        // The lowest-numbered enabled channel that matches serves the request.
        for (int c = 0; c < kChannels; ++c) {
            Channel& k = ch[c];
            if (!(k[CCR] & CCR_EN) || triggered(k[CTR2]) || !(k[CTR2] & CTR2_DREQ) ||
                reqsel(k[CTR2]) != static_cast<uint32_t>(request)) {
                continue;
            }
            // The low two bits are the log2 of the beat width. A field of 2 gives 4 bytes, and a
            // burst field of 3 then gives (3 + 1) * 4 = 16 bytes.
            uint32_t width = 1u << (k[CTR1] & 3);
            uint32_t burst = (((k[CTR1] >> 4) & 0x3F) + 1) * width;
            uintptr_t src = address(k[CSAR_HI], k[CSAR]);
            // A null source, or a destination other than the caller's data register, ends the
            // transfer with DTEF and switches the channel off.
            if (src == 0 || k[CDAR] != data_register) {
                k[CSR] |= DTEF;
                k[CCR] &= ~CCR_EN;
                update_irq(c);
                return 0;
            }
            uint32_t left = bndt(k[CBR1]);
            size_t n = std::min<size_t>({max, burst, left});
            std::memcpy(out, reinterpret_cast<const void*>(src), n);
            if (k[CTR1] & CTR1_SINC) {
                // Added in 64 bits so that a carry past 4 GiB reaches CSAR_HI.
                uint64_t next = static_cast<uint64_t>(src) + n;
                k[CSAR] = static_cast<uint32_t>(next);
                k[CSAR_HI] = static_cast<uint32_t>(next >> 32);
            }
            left -= static_cast<uint32_t>(n);
            k[CBR1] = (k[CBR1] & ~0xFFFFu) | left;
            // One read and one write bus cycle per beat.
            uint64_t clk = core_clock_hz() ? core_clock_hz() : 160'000'000;
            *bus_time += (n + width - 1) / width * 2 * kSecond / clk;
            // True only for the pull that crosses the middle: in a block of 100, going from 60
            // left to 44 sets HTF, and the next pull does not.
            if (left <= k.block / 2 && left + n > k.block / 2)
                k[CSR] |= HTF;
            if (left == 0) {
                k[CSR] |= TCF;
                // Without a link the channel switches off. With one, the next node is loaded at
                // once and the channel stays enabled for the next pull.
                if ((k[CLLR] & CLLR_LA) == 0)
                    k[CCR] &= ~CCR_EN;
                else if (!load_node(k))
                    k[CSR] |= ULEF;
            }
            update_irq(c);
            return n;
        }
        return 0;
    }
};

namespace {
GpdmaModel* g_gpdma = nullptr;
}

GpdmaModel::GpdmaModel() : impl_(std::make_unique<Impl>()) {
    bus_map(kBase, 0x1000, impl_.get());
    g_gpdma = this;
}

GpdmaModel::~GpdmaModel() {
    // Pending events capture the Impl, so they have to be cancelled before it is freed.
    for (Channel& k : impl_->ch) {
        if (k.tc_event)
            cancel(k.tc_event);
    }
    bus_unmap(impl_.get());
    if (g_gpdma == this)
        g_gpdma = nullptr;
}

// Bits outside the flag mask are ignored, and a channel number out of range throws from at().
void GpdmaModel::raise_flags(int channel, uint32_t flags) {
    impl_->ch.at(channel)[CSR] |= flags & kFlagMask;
    impl_->update_irq(channel);
}

// Returns the stored word: unlike a bus read it does not sync the channel or add IDLEF.
uint32_t GpdmaModel::channel_register(int channel, uint32_t offset) const {
    return impl_->ch.at(channel)[offset];
}

size_t GpdmaModel::pull(int request, uint32_t data_register, uint8_t* out, size_t max,
                        Nanoseconds* bus_time) {
    return impl_->pull(request, data_register, out, max, bus_time);
}

// An empty function removes the listener. enable schedules it with zero delay when a matching
// channel starts.
void GpdmaModel::set_request_listener(int request, std::function<void()> wake) {
    if (wake)
        impl_->listeners[request] = std::move(wake);
    else
        impl_->listeners.erase(request);
}

// A null source detaches the selection. Either way the channels that use it are evaluated again.
void GpdmaModel::attach_trigger(int trigsel, const DmaTriggerSource* source) {
    if (source)
        impl_->triggers[trigsel] = source;
    else
        impl_->triggers.erase(trigsel);
    trigger_changed(trigsel);
}

void GpdmaModel::trigger_changed(int sel) {
    for (int c = 0; c < kChannels; ++c) {
        if (triggered(impl_->ch[c][CTR2]) &&
            trigsel(impl_->ch[c][CTR2]) == static_cast<uint32_t>(sel)) {
            // sync goes first because schedule_tc depends on the block count and TCF that it
            // updates.
            impl_->sync(c);
            impl_->schedule_tc(c);
            impl_->update_irq(c);
        }
    }
}

// Gives a peripheral the buffer and timing of the first running triggered channel for its request,
// as pull skips triggered channels. The data pointer refers to the live host buffer, not to a
// copy.
std::optional<DmaTriggeredStream> GpdmaModel::triggered_stream(int request) const {
    for (const Channel& k : impl_->ch) {
        if (impl_->is_triggered_running(k) && reqsel(k[CTR2]) == static_cast<uint32_t>(request)) {
            DmaTriggeredStream s;
            s.data = reinterpret_cast<const uint8_t*>(Impl::address(k[CSAR_HI], k[CSAR]));
            s.length = k.block;
            s.first_trigger = k.first_trigger;
            s.circular = k.circular;
            s.destination = k[CDAR];
            return s;
        }
    }
    return std::nullopt;
}

GpdmaModel* gpdma_model() {
    return g_gpdma;
}

}  // namespace sim
