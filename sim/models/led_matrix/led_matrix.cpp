/*
 * Rebuilds the LED picture from the traffic on the chip lines and from the timer, SPI and DMA
 * setup. Bytes from the OCTOSPI model are shifted through the chips cycle by cycle, and the length
 * of an LE pulse selects the command that changes registers, banks and counters. The picture is
 * computed on demand from the shown banks and the recent scan-timer lines. A repeating look
 * compares the picture's inputs with those of the previous look and records a frame when the
 * result differs. Losing power clears the chips and ends the looks after one last one.
 */
#include "sim/models/led_matrix.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "sim/models/display_out.h"
#include "sim/models/gpio.h"
#include "sim/models/octospi.h"
#include "sim/models/spi.h"
#include "sim/models/timer.h"
#include "sim/scs.h"

namespace sim {
namespace {

constexpr int kGpdmaReqSpi2Tx = 9;
constexpr uint32_t kSpi2Txdr = 0x40003800 + 0x20;
constexpr Nanoseconds kViewerPeriod = 10 * kMillisecond;
constexpr int kChannels = 16, kMaxLines = 24;

enum Command : int {
    kDataLatch = 1,
    kVsync = 3,
    kWriteCfg1 = 4,
    kReadCfg4 = 11,
    kEnOp = 12,
    kDisOp = 13,
    kPreactive = 14,
};

// TIM register fields the scan needs (RM0456).
constexpr uint32_t kOcMask = 0x7u << 12 | 1u << 24,
                   kOcPwm1 = 6u << 12;  // OCxM of an odd channel's upper half
constexpr uint32_t kCc2e = 1u << 4, kCc4ne = 1u << 14, kMoe = 1u << 15, kOpm = 1u << 3;
constexpr uint32_t kSmsTriggerItr4 = 6u | (1u << 20),
                   kSmsTsMask = 7u | (1u << 16) | (7u << 4) | (3u << 20);

int row_of_channel(int c) {
    return c < 8 ? 15 - c : c - 8;
}

}  // namespace

struct LedMatrixModel::Impl : OctospiDevice {
    struct Chip : LedChipState {
        uint16_t shift = 0;
        // Bank being filled, indexed like the shown one; it stays invisible until its last latch
        // copies it over.
        std::array<uint16_t, 32 * 16> load{};
    };
    std::array<Chip, kLedChips> chips{};
    bool le = false;
    // Cycles LE has been high so far; kept across calls because a pulse may span two deliveries of
    // bytes.
    int le_cycles = 0;
    bool preactive = false;
    int load_pos = 0;
    bool vsync_seen = false;
    // Scan-timer line count at the last VSYNC, the origin from which picture() derives the scan
    // line the chips output.
    uint64_t vsync_line = 0;
    uint32_t vsyncs = 0, bad = 0, frames_loaded = 0;
    bool powered = false;
    bool idle = true;
    std::vector<Nanoseconds> starts;
    GpioWatchId watch = 0;
    EventId viewer = 0;
    double peak = 0;
    uint64_t generation = 0;  // changes with every decoded command and power loss

    Impl() {
        powered = gpio_drive(kPortB, 12) == PinDrive::High;
        watch = gpio_watch(kPortB, 12, [this](PinDrive d) {
            bool on = d == PinDrive::High;
            // The old power state is still needed here, so that only a real fall clears the chips;
            // the new one must be stored before look(), which reads it to choose a dark picture
            // and to stop rescheduling.
            if (!on && powered)
                power_loss();
            powered = on;
            // The viewer looks while the matrix has power, and once more as it goes dark.
            if (viewer)
                cancel(viewer);
            viewer = 0;
            look();
        });
        if (octospi_model())
            octospi_model()->attach(this);
        look();
    }
    // The pending event and the pin watch both capture this object, so they have to go before it
    // does.
    ~Impl() override {
        if (viewer)
            cancel(viewer);
        gpio_unwatch(watch);
        if (octospi_model())
            octospi_model()->attach(nullptr);
    }

    // Clears what the chips and the LE decoder hold, while the counters and burst times keep
    // running across a power cycle. The new generation makes the next look compute the picture
    // again.
    void power_loss() {
        ++generation;
        chips = {};
        le = preactive = vsync_seen = false;
        le_cycles = load_pos = 0;
    }

    // Chip 0 alone decides for the cascade. Bits 8 to 12 hold the count less one: 0x1700 gives
    // 0x17 = 23, hence 24 lines.
    int scan_lines() const { return ((chips[0].cfg[0] >> 8) & 0x1F) + 1; }

    // Acts on a finished LE pulse of cmd cycles, using the words now standing in the shift
    // registers. Pre-active returns early to keep its flag; any other command, even a refused one,
    // falls through to the end and uses it up.
    void decode(int cmd) {
        ++generation;
        switch (cmd) {
            case kDataLatch:
                for (Chip& c : chips)
                    c.load[load_pos] = c.shift;
                // A full frame loaded becomes the shown one.
                if (++load_pos == scan_lines() * kChannels) {
                    for (Chip& c : chips)
                        c.shown = c.load;
                    load_pos = 0;
                    ++frames_loaded;
                }
                break;
            case kVsync:
                load_pos = 0;
                vsync_seen = true;
                vsync_line = timer_model() ? timer_model()->tim5().count(now()) : 0;
                ++vsyncs;
                break;
            case kPreactive:
                preactive = true;
                return;
            case kEnOp:
            case kDisOp:
                if (!preactive) {
                    ++bad;
                    break;
                }
                for (Chip& c : chips)
                    c.enabled = cmd == kEnOp;
                break;
            default:
                if (cmd >= kWriteCfg1 && cmd <= kReadCfg4) {
                    // Even commands write and odd ones read, in pairs per register: 4 and 5 give
                    // index 0, 10 and 11 give index 3. A read loads the register into the shift
                    // register, from where later clocks push it down the cascade.
                    int reg = (cmd - kWriteCfg1) / 2;
                    bool write = (cmd - kWriteCfg1) % 2 == 0;
                    if (write && !preactive) {
                        ++bad;
                        break;
                    }
                    for (Chip& c : chips) {
                        if (write)
                            c.cfg[reg] = c.shift;
                        else
                            c.shift = c.cfg[reg];
                    }
                    break;
                }
                ++bad;
        }
        preactive = false;
    }

    void on_dual_bytes(const uint8_t* bytes, size_t count, Nanoseconds first_clock) override {
        if (!powered)
            return;
        // Only the first delivery after an idle line counts as the start of a burst.
        if (idle)
            starts.push_back(first_clock);
        idle = false;
        for (size_t i = 0; i < count; ++i) {
            // A byte carries four cycles, LE in the upper bit of each pair and SDI in the lower.
            // 0xA8 is 10 10 10 00: LE is high for three cycles and falls in the fourth, which
            // decodes command 3, VSYNC.
            for (int cycle = 0; cycle < 4; ++cycle) {
                bool l = (bytes[i] >> (7 - 2 * cycle)) & 1;
                uint16_t carry = (bytes[i] >> (6 - 2 * cycle)) & 1;
                // Decoding comes before the shift, because the cycle in which LE is seen low
                // already brings the next word's first bit.
                if (le && !l)
                    decode(le_cycles);
                // Each chip's old bit 15 becomes the next chip's input within the same cycle, so
                // of nine words the first sent ends up in chip 8.
                for (Chip& c : chips) {
                    uint16_t out = c.shift >> 15;
                    c.shift = static_cast<uint16_t>(c.shift << 1 | carry);
                    carry = out;
                }
                le_cycles = l ? (le ? le_cycles + 1 : 1) : 0;
                le = l;
            }
        }
    }

    void on_idle() override {
        idle = true;
        // With the clock stopped no further cycle can show LE falling, so a pulse still open is
        // decoded here.
        if (le && powered)
            decode(le_cycles);
        le = false;
        le_cycles = 0;
    }

    // The scan hardware as configured: the row-select table walked one byte a
    // line, the latch pulse and the grey-scale clock bursts.
    bool scanning(DmaTriggeredStream* stream) const {
        TimerModel* t = timer_model();
        SpiModel* spi = spi_model();
        GpdmaModel* dma = gpdma_model();
        if (!t || !spi || !dma || !t->tim5().running())
            return false;
        Timer& tim5 = t->tim5();
        Timer& tim8 = t->tim8();
        if ((tim5.reg(kTimCcmr1) & kOcMask) != kOcPwm1 || !(tim5.reg(kTimCcer) & kCc2e))
            return false;
        if ((tim8.reg(kTimSmcr) & kSmsTsMask) != kSmsTriggerItr4 || !(tim8.reg(kTimCr1) & kOpm) ||
            (tim8.reg(kTimCcmr2) & kOcMask) != kOcPwm1 || !(tim8.reg(kTimCcer) & kCc4ne) ||
            !(tim8.reg(kTimBdtr) & kMoe)) {
            return false;
        }
        // The burst of grey-scale clocks must end within the line.
        Nanoseconds burst = (tim8.reg(kTimRcr) + 1) * tim8.period();
        // The burst lasts RCR + 1 periods of TIM8, so RCR = 3 means four; one exactly as long as
        // the line is still accepted.
        if (burst == 0 || burst > tim5.period())
            return false;
        auto s = dma->triggered_stream(kGpdmaReqSpi2Tx);
        if (!s || s->destination != kSpi2Txdr || !s->data || !spi->transmit_dma_running(2))
            return false;
        *stream = *s;
        return true;
    }

    MatrixPicture picture() const {
        MatrixPicture p{};
        DmaTriggeredStream s;
        // scanning() comes last and fills s, so s is read only after it succeeded; its success
        // also guarantees the timer model used below.
        if (!powered || !vsync_seen || !chips[0].enabled || !scanning(&s))
            return p;
        int lines = scan_lines();
        uint64_t m = timer_model()->tim5().count(now());
        // Looks back over at most 24 finished lines; line m is still running and is left out.
        for (uint64_t n = m >= kMaxLines ? m - kMaxLines : 0; n < m; ++n) {
            // Must precede the subtraction below, which is unsigned and would wrap.
            if (n < s.first_trigger)
                continue;
            uint64_t beat = n - s.first_trigger;
            if (!s.circular && beat >= s.length)
                beat = s.length - 1;  // the last byte stays latched
            uint8_t b = s.data[beat % s.length];
            if (b & 0x20)
                continue;
            int addr = ((b >> 4) & 1) | ((b >> 3) & 1) << 1 | ((b >> 2) & 1) << 2;
            int shown = static_cast<int>((n - vsync_line) % static_cast<uint64_t>(lines));
            for (int bank : {0, 1, 2}) {
                if (!(b & (bank == 2 ? 0x40 : 1 << bank)))
                    continue;
                int line = bank * 8 + addr;
                for (int k = 0; k < 3; ++k) {
                    for (int c = 0; c < kChannels; ++c) {
                        auto& led = p[row_of_channel(c)][24 * k + line];
                        for (int colour = 0; colour < 3; ++colour) {
                            // An LED lit by several lines of the window keeps its brightest value;
                            // they are not added up.
                            led[colour] =
                                std::max(led[colour], chips[3 * k + colour].shown[shown * 16 + c]);
                        }
                    }
                }
            }
        }
        return p;
    }

    // Also leaves the brightest level, 0 to 1, in peak, which look() prints afterwards.
    FramePicture render(const MatrixPicture& p) {
        FramePicture img(kMatrixWidth, kMatrixHeight, 3, FrameLook::kRoundDots);
        peak = 0;
        uint8_t* px = img.dots.data();
        for (int y = 0; y < kMatrixHeight; ++y) {
            for (int x = 0; x < kMatrixWidth; ++x) {
                for (int c = 0; c < 3; ++c) {
                    double level = p[y][x][c] / 65535.0;
                    peak = std::max(peak, level);
                    *px++ = srgb_encode(level);
                }
            }
        }
        return img;
    }

    // Everything picture() reads, once the scan repeats within the lines it
    // looks back over, so that the result no longer moves with time.
    struct Inputs {
        // Stands for the chips' registers and banks, which change only through commands or power
        // loss, so they need no comparing.
        uint64_t generation = 0;
        bool lit = false;
        const uint8_t* table = nullptr;
        uint64_t first_trigger = 0;
        // A copy of the table's contents, since the bytes can change while the pointer stays the
        // same.
        std::array<uint8_t, kMaxLines> bytes{};
        bool operator==(const Inputs&) const = default;
    };

    // None while the picture may still change with time alone.
    std::optional<Inputs> steady_inputs() const {
        Inputs in;
        in.generation = generation;
        DmaTriggeredStream s;
        in.lit = powered && vsync_seen && chips[0].enabled && scanning(&s);
        if (!in.lit)
            return in;
        const uint64_t m = timer_model()->tim5().count(now());
        // Both the table length and the line count must divide 24, so that the window holds whole
        // turns of each wherever it starts; a table of 24 or 12 bytes passes, one of 16 does not.
        // The length test also keeps the copy below within bytes. Until 24 lines have passed since
        // the first trigger the window is still filling.
        if (!s.circular || s.length == 0 || kMaxLines % s.length != 0 ||
            kMaxLines % scan_lines() != 0 || m < s.first_trigger + kMaxLines) {
            return std::nullopt;
        }
        in.table = s.data;
        in.first_trigger = s.first_trigger;
        std::copy(s.data, s.data + s.length, in.bytes.begin());
        return in;
    }

    MatrixPicture last{};
    bool recorded = false;
    std::optional<Inputs> looked_at;

    // The viewer: records the picture when it changed, every 10 ms while powered.
    // A still matrix costs no new picture.
    void look() {
        std::optional<Inputs> in = steady_inputs();
        // An empty result forces a new picture, and so does the very first look, which records
        // even a dark matrix.
        if (!recorded || !in || in != looked_at) {
            MatrixPicture p = picture();
            if (!recorded || p != last) {
                last = p;
                recorded = true;
                FramePicture img = render(p);
                char details[64];
                std::snprintf(details, sizeof details, "\"peak_level\": %.4f", peak);
                frames_record("front", now(), img, details);
            }
        }
        looked_at = in;
        // Each look plans the next one, so a caller from outside has to cancel the pending event
        // first or two chains would run.
        if (powered)
            viewer = schedule_in(kViewerPeriod, [this] { look(); });
    }
};

namespace {
LedMatrixModel* g_matrix = nullptr;
}

LedMatrixModel::LedMatrixModel() : impl_(std::make_unique<Impl>()) {
    g_matrix = this;
}
LedMatrixModel::~LedMatrixModel() {
    // An instance already replaced by a newer one must not clear the newer one's pointer.
    if (g_matrix == this)
        g_matrix = nullptr;
}

MatrixPicture LedMatrixModel::picture() {
    return impl_->picture();
}
const LedChipState& LedMatrixModel::chip(int index) const {
    // Refers to live state that later commands change; an index outside 0 to 8 throws
    // std::out_of_range.
    return impl_->chips.at(index);
}
uint32_t LedMatrixModel::vsync_count() const {
    return impl_->vsyncs;
}
uint32_t LedMatrixModel::bad_commands() const {
    return impl_->bad;
}
const std::vector<Nanoseconds>& LedMatrixModel::burst_starts() const {
    return impl_->starts;
}
uint32_t LedMatrixModel::frames_loaded() const {
    return impl_->frames_loaded;
}

LedMatrixModel* led_matrix_model() {
    return g_matrix;
}

}  // namespace sim
