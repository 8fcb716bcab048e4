// The core's own registers: NVIC, SCB, SysTick, debug control (0xE000E000)
// and the DWT cycle counter (0xE0001000).
#include "sim/scs.h"

#include <cinttypes>
#include <cstdio>

#include "nvic.h"
#include "sim/bus.h"
#include "sim/cpu.h"
#include "sim/irq.h"
#include "sim/run.h"
#include "sim/time.h"
#include "sim_internal.h"

namespace sim {
namespace internal {
namespace {

constexpr uint32_t kCpuid = 0x410FD214;  // Cortex-M33 r0p4
constexpr uint32_t kVectKey = 0x05FA;
constexpr uint32_t kDbgKey = 0xA05F;

// The counter is not stepped. Its value and its wraps are worked out from `zero`, `load` and the
// simulated time, and only the next wrap that matters exists as an event.
struct SysTick {
    uint32_t ctrl = 0;  // ENABLE, TICKINT, CLKSOURCE as written
    uint32_t load = 0;
    bool countflag = false;
    Nanoseconds zero = 0;      // a time the counter stood at zero
    uint64_t wraps_taken = 0;  // wraps since `zero` accounted by the kernel port
    // Number of the last wrap delivered by an event or passed over; systick_schedule looks beyond
    // it.
    uint64_t wraps_signalled = 0;
    // 0 while no wrap event is outstanding.
    EventId event = 0;
    // While the kernel port sleeps through ticks, the number of the next wrap
    // it needs to see; 0 when ticking normally, UINT64_MAX for none.
    uint64_t hold_until = 0;
};

constexpr int kMpuRegions = 8;
constexpr int kSauRegions = 8;

struct Region {
    uint32_t rbar = 0;
    uint32_t rlar = 0;
};

// scs_reset assigns a fresh Scs, so these initialisers are the reset values.
struct Scs {
    SysTick systick;
    uint32_t actlr = 0;
    uint32_t mpu_ctrl = 0;
    uint32_t mpu_rnr = 0;
    std::array<Region, kMpuRegions> mpu{};
    uint32_t mair0 = 0;
    uint32_t mair1 = 0;
    uint32_t sau_ctrl = 0;
    uint32_t sau_rnr = 0;
    std::array<Region, kSauRegions> sau{};
    uint32_t fpccr = 0xC0000000;  // ASPEN, LSPEN
    uint32_t fpcar = 0;
    uint32_t fpdscr = 0;
    uint32_t vtor = 0;
    uint32_t scr = 0;
    uint32_t ccr = 0x201;
    uint32_t cpacr = 0;
    uint32_t demcr = 0;
    bool debugger = false;
    uint32_t dwt_ctrl = 0;
    // Count as it stood at cyccnt_since; while the counter runs, cyccnt() adds the cycles since
    // then.
    uint32_t cyccnt_base = 0;
    Nanoseconds cyccnt_since = 0;
    uint64_t core_hz = 4000000;  // MSIS after reset
};

Scs& scs() {
    static Scs s;
    return s;
}

// Bit 2 of CTRL selects the core clock. Without it the counter runs at an eighth of that, 500 kHz
// at the 4 MHz reset clock.
uint64_t systick_hz() {
    return (scs().systick.ctrl & 4) ? scs().core_hz : scs().core_hz / 8;
}

// Time of the k-th wrap after `zero`, without drift from rounding.
Nanoseconds wrap_time(uint64_t k) {
    const SysTick& t = scs().systick;
    // Cycles times kSecond can outgrow 64 bits, hence the wide type. With load 3999 on a 4 MHz
    // clock, wrap 3 is 12000 cycles, or 3 ms, after `zero`.
    unsigned __int128 cycles = static_cast<unsigned __int128>(k) * (t.load + 1ull);
    return t.zero + static_cast<Nanoseconds>(cycles * kSecond / systick_hz());
}

// A zero load counts as stopped even with ENABLE set: no wraps are scheduled and the value reads
// 0.
bool systick_running() {
    return (scs().systick.ctrl & 1) && scs().systick.load != 0;
}

// Number of wraps at or before `t`.
uint64_t wraps_until(Nanoseconds t) {
    const SysTick& s = scs().systick;
    // Without this the negative difference, cast to an unsigned type, would turn into a huge wrap
    // count.
    if (t < s.zero) {
        return 0;
    }
    unsigned __int128 cycles = static_cast<unsigned __int128>(t - s.zero) * systick_hz() / kSecond;
    return static_cast<uint64_t>(cycles / (s.load + 1ull));
}

void systick_schedule();

// Runs as the event for wrap `k`. COUNTFLAG is set even when TICKINT is off, so firmware can poll
// instead of taking the exception.
void systick_fire(uint64_t k) {
    SysTick& s = scs().systick;
    // This event has just run, so its id must be gone before systick_schedule looks for one to
    // cancel.
    s.event = 0;
    s.countflag = true;
    s.wraps_signalled = k;
    // A hold ends with the wrap it was waiting for; from here on each period gets its event again.
    s.hold_until = 0;
    if (s.ctrl & 2) {
        pend_exception(kExcSysTick);
    }
    systick_schedule();
}

// The next wrap after the last signalled one, as an event of its own.
void systick_schedule() {
    // The old event goes first, whatever follows, so at most one is outstanding. Callers rely on
    // this to stop the counter: they clear ENABLE and then call here.
    SysTick& s = scs().systick;
    if (s.event != 0) {
        cancel(s.event);
        s.event = 0;
    }
    if (!systick_running()) {
        return;
    }
    // Both terms are needed because wrap_time rounds down. With 1000 cycles at 3 MHz, wrap 1 falls
    // at 333333 ns, where wraps_until sees 999 cycles and returns 0. wraps_signalled is 1 by then,
    // so wrap 2 comes next instead of wrap 1 again.
    uint64_t k = std::max(s.wraps_signalled, wraps_until(now())) + 1;
    if (s.hold_until != 0) {
        if (s.hold_until == UINT64_MAX) {
            return;
        }
        // A hold target that has already gone by falls back to the next wrap, so no event is
        // scheduled for the past.
        k = std::max(k, s.hold_until);
    }
    s.event = schedule_at(
        wrap_time(k), [k] { systick_fire(k); }, -1);
}

// Moves `zero` so that the counter reads `val` now. With load 3999 and val 1000 at 4 MHz the next
// zero is 250 us away and the period is 1 ms, so `zero` lands 750 us back; systick_val then finds
// 3000 cycles gone and returns 1000.
void systick_restart(uint32_t val) {
    SysTick& s = scs().systick;
    // The counter reaches zero `val` cycles from now (a full period when 0).
    uint64_t first = val == 0 ? s.load + 1ull : val;
    unsigned __int128 to_first = static_cast<unsigned __int128>(first) * kSecond / systick_hz();
    unsigned __int128 period =
        static_cast<unsigned __int128>(s.load + 1ull) * kSecond / systick_hz();
    Nanoseconds start = now() + static_cast<Nanoseconds>(to_first);
    s.zero = start >= period ? start - static_cast<Nanoseconds>(period) : 0;
    // Wrap numbers count from `zero`, so the old ones mean nothing once it moves. Starting both
    // counters at the present number keeps wraps up to now from being signalled or taken.
    s.wraps_signalled = wraps_until(now());
    s.wraps_taken = s.wraps_signalled;
    systick_schedule();
}

// Turns cycles since the last zero into a down-counter's value. With load 3999, 0 cycles reads 0,
// 1 cycle reads 3999 and 3999 cycles reads 1.
uint32_t systick_val() {
    const SysTick& s = scs().systick;
    if (!systick_running()) {
        return 0;
    }
    unsigned __int128 cycles =
        static_cast<unsigned __int128>(now() - s.zero) * systick_hz() / kSecond;
    uint64_t into = static_cast<uint64_t>(cycles % (s.load + 1ull));
    return into == 0 ? 0 : static_cast<uint32_t>(s.load + 1ull - into);
}

// Counts only while DEMCR bit 24 and DWT_CTRL bit 0 are both set; otherwise the stored base is
// returned unchanged. The cast and the addition wrap modulo 2^32, like the 32-bit register.
uint32_t cyccnt() {
    const Scs& s = scs();
    if (!(s.demcr & (1u << 24)) || !(s.dwt_ctrl & 1)) {
        return s.cyccnt_base;
    }
    unsigned __int128 cycles =
        static_cast<unsigned __int128>(now() - s.cyccnt_since) * s.core_hz / kSecond;
    return s.cyccnt_base + static_cast<uint32_t>(cycles);
}

// Banks the cycles counted so far and restarts the measurement at now. It has to run before demcr,
// dwt_ctrl or core_hz changes, because cyccnt() applies the current settings to the whole span
// since cyccnt_since. While the counter is off the base stays put and the idle time is dropped.
void freeze_cyccnt() {
    Scs& s = scs();
    s.cyccnt_base = cyccnt();
    s.cyccnt_since = now();
}

uint32_t icsr() {
    const Nvic& n = nvic();
    uint32_t v = current_exception() & 0x1FF;
    int pending = 0;
    bool isr_pending = false;
    for (int e = 1; e < kExceptions; ++e) {
        if (n.pending[e]) {
            if (pending == 0) {
                pending = e;
            }
            // Covers device lines only; a pending PendSV or SysTick does not set it.
            isr_pending = isr_pending || e >= 16;
        }
    }
    v |= static_cast<uint32_t>(pending) << 12;
    if (isr_pending) {
        v |= 1u << 22;
    }
    if (n.pending[kExcSysTick]) {
        v |= 1u << 26;
    }
    if (n.pending[kExcPendSv]) {
        v |= 1u << 28;
    }
    if (n.pending[kExcNmi]) {
        v |= 1u << 31;
    }
    if (active_exception_count() <= 1) {
        v |= 1u << 11;  // RETTOBASE
    }
    return v;
}

// Splits accesses in two. Priority registers are handled byte by byte, so any access size works on
// them; everything else goes through read_word and write_word, which switch on the offset after
// trying the register arrays.
class ScsModel : public RegisterModel {
  public:
    const char* name() const override { return "SCS"; }

    uint32_t read(uint32_t off, unsigned size) override {
        // Only the first byte is range-checked. kIrqLines is a multiple of 4, so an aligned access
        // that starts inside the array also ends inside it.
        if (off >= 0x400 && off < 0x400 + kIrqLines) {
            return read_bytes(off, size,
                              [](uint32_t o) { return nvic().priority[16 + (o - 0x400)]; });
        }
        // System handler priorities, one byte per exception from 4 to 15: offset 0xD22 is
        // exception 14, PendSV.
        if (off >= 0xD18 && off < 0xD24) {
            return read_bytes(off, size,
                              [](uint32_t o) { return nvic().priority[4 + (o - 0xD18)]; });
        }
        // A narrow read is cut out of the full word, side effects included: reading one byte of
        // SysTick CTRL also clears COUNTFLAG. Two bytes at 0xD0E shift the word by 16 and give
        // 0xFA05. Size 4 has its own mask because shifting a 32-bit value by 32 is undefined.
        uint32_t word = off & ~3u;
        uint32_t v = read_word(word);
        return (v >> ((off & 3) * 8)) & (size == 4 ? 0xFFFFFFFFu : (1u << (size * 8)) - 1);
    }

    void write(uint32_t off, uint32_t value, unsigned size) override {
        if (off >= 0x400 && off < 0x400 + kIrqLines) {
            write_bytes(off, value, size, [](uint32_t o, uint8_t b) {
                // Only the upper four bits are kept, which gives 16 levels: 0x5F is stored as
                // 0x50. Going through set() tells the processor that its summary is out of date.
                nvic().priority.set(16 + (o - 0x400), b & 0xF0);
            });
            return;
        }
        if (off >= 0xD18 && off < 0xD24) {
            write_bytes(off, value, size, [](uint32_t o, uint8_t b) {
                nvic().priority.set(4 + (o - 0xD18), b & 0xF0);
            });
            return;
        }
        // Narrow or unaligned writes to word registers are reported and dropped, although narrow
        // reads are served.
        if (size != 4 || (off & 3) != 0) {
            report("%u-byte write at offset 0x%03" PRIX32 " (word register)", size, off);
            return;
        }
        write_word(off, value);
    }

  private:
    // Little-endian: the byte at the lowest offset lands in bits 0..7, and write_bytes takes the
    // value apart the same way.
    template <typename F>
    uint32_t read_bytes(uint32_t off, unsigned size, F get) {
        uint32_t v = 0;
        for (unsigned i = 0; i < size; ++i) {
            v |= static_cast<uint32_t>(get(off + i)) << (8 * i);
        }
        return v;
    }

    template <typename F>
    void write_bytes(uint32_t off, uint32_t value, unsigned size, F set) {
        for (unsigned i = 0; i < size; ++i) {
            set(off + i, static_cast<uint8_t>(value >> (8 * i)));
        }
    }

    template <typename... A>
    void report(const char* fmt, A... args) {
        char text[160];
        std::snprintf(text, sizeof text, fmt, args...);
        bus_report(*this, text);
    }

    // MPU_RBAR/RLAR of the selected region and its three aliases, SAU_RBAR/RLAR.
    static uint32_t* region_word(uint32_t off) {
        Scs& s = scs();
        if (off >= 0xD9C && off < 0xDBC) {
            uint32_t alias = (off - 0xD9C) / 8;
            Region& r = s.mpu[(s.mpu_rnr + alias) % kMpuRegions];
            return (off - 0xD9C) % 8 == 0 ? &r.rbar : &r.rlar;
        }
        if (off == 0xDDC || off == 0xDE0) {
            // The index needs no check here, as write_word stores sau_rnr modulo kSauRegions.
            Region& r = s.sau[s.sau_rnr];
            return off == 0xDDC ? &r.rbar : &r.rlar;
        }
        // Tells read_word and write_word to carry on with their switch.
        return nullptr;
    }

    template <typename Bits>
    static uint32_t line_bits(uint32_t off, uint32_t base, const Bits& bits) {
        uint32_t v = 0;
        int first = 16 + static_cast<int>((off - base) / 4) * 32;
        for (int i = 0; i < 32 && first + i < kExceptions; ++i) {
            if (bits[first + i]) {
                v |= 1u << i;
            }
        }
        return v;
    }

    // Calls `fn` for the lines whose bit is one and skips the zeros, so firmware can change one
    // line without reading the others first. Bits beyond the last line are ignored.
    template <typename F>
    static void for_lines(uint32_t off, uint32_t base, uint32_t value, F fn) {
        int first = 16 + static_cast<int>((off - base) / 4) * 32;
        for (int i = 0; i < 32 && first + i < kExceptions; ++i) {
            if (value & (1u << i)) {
                fn(first + i);
            }
        }
    }

    uint32_t read_word(uint32_t off) {
        Nvic& n = nvic();
        Scs& s = scs();
        if (off >= 0x100 && off < 0x140) {
            return line_bits(off, 0x100, n.enabled);
        }
        if (off >= 0x180 && off < 0x1C0) {
            return line_bits(off, 0x180, n.enabled);
        }
        if (off >= 0x200 && off < 0x240) {
            return line_bits(off, 0x200, n.pending);
        }
        if (off >= 0x280 && off < 0x2C0) {
            return line_bits(off, 0x280, n.pending);
        }
        if (off >= 0x300 && off < 0x340) {
            // Active state belongs to the processor, so it is collected into an array that
            // line_bits can index. Entries below 16 stay false, as line_bits never looks at them.
            std::array<bool, kExceptions> active{};
            for (int e = 16; e < kExceptions; ++e) {
                active[e] = exception_active(e);
            }
            return line_bits(off, 0x300, active);
        }
        if (const uint32_t* r = region_word(off)) {
            return *r;
        }
        switch (off) {
            case 0x004:  // ICTR
                return (kIrqLines / 32) - 1;
            case 0x008:
                return s.actlr;
            case 0xD90:  // MPU_TYPE: separate instruction and data maps, 8 regions
                return kMpuRegions << 8;
            case 0xD94:
                return s.mpu_ctrl;
            case 0xD98:
                return s.mpu_rnr;
            case 0xDC0:
                return s.mair0;
            case 0xDC4:
                return s.mair1;
            case 0xDD0:
                return s.sau_ctrl;
            case 0xDD4:
                return kSauRegions;
            case 0xDD8:
                return s.sau_rnr;
            case 0xF34:
                return s.fpccr;
            case 0xF38:
                return s.fpcar;
            case 0xF3C:
                return s.fpdscr;
            case 0x010: {
                uint32_t v = s.systick.ctrl & 7;
                if (s.systick.countflag) {
                    v |= 1u << 16;
                    // Reading takes the flag: a second read before the next signalled wrap finds
                    // it clear.
                    s.systick.countflag = false;
                }
                return v;
            }
            case 0x014:
                return s.systick.load;
            case 0x018:
                return systick_val();
            case 0x01C:
                return 1u << 31;  // no reference clock calibration
            case 0xD00:
                return kCpuid;
            case 0xD04:
                return icsr();
            case 0xD08:
                return s.vtor;
            case 0xD0C:
                // The upper half reads as the complement of the key that a write must carry.
                return (0xFA05u << 16) | (n.prigroup << 8);
            case 0xD10:
                return s.scr;
            case 0xD14:
                return s.ccr;
            case 0xD24: {
                // Only the enable bits are stored. The active and pending bits are built afresh on
                // each read, so they cannot drift from the processor's state.
                uint32_t v = n.shcsr & (7u << 16);
                const int act[] = {kExcMemManage, kExcBusFault, kExcUsageFault};
                // The active bits are not in a row: UsageFault sits at bit 3, hence the table.
                const int actbit[] = {0, 1, 3};
                for (int i = 0; i < 3; ++i) {
                    if (exception_active(act[i])) {
                        v |= 1u << actbit[i];
                    }
                }
                if (exception_active(kExcSvc))
                    v |= 1u << 7;
                if (exception_active(kExcDebugMon))
                    v |= 1u << 8;
                if (exception_active(kExcPendSv))
                    v |= 1u << 10;
                if (exception_active(kExcSysTick))
                    v |= 1u << 11;
                if (n.pending[kExcUsageFault])
                    v |= 1u << 12;
                if (n.pending[kExcMemManage])
                    v |= 1u << 13;
                if (n.pending[kExcBusFault])
                    v |= 1u << 14;
                if (n.pending[kExcSvc])
                    v |= 1u << 15;
                return v;
            }
            case 0xD28:
                return n.cfsr;
            case 0xD2C:
                return n.hfsr;
            case 0xD30:
                return n.dfsr;
            case 0xD34:
                return n.mmfar;
            case 0xD38:
                return n.bfar;
            case 0xD3C:
                return 0;
            case 0xD88:
                return s.cpacr;
            case 0xDF0:
                return s.debugger ? 1u : 0u;
            case 0xDFC:
                return s.demcr;
            default:
                report("read of unimplemented register at offset 0x%03" PRIX32, off);
                return 0;
        }
    }

    void write_word(uint32_t off, uint32_t value) {
        Nvic& n = nvic();
        Scs& s = scs();
        if (off >= 0x100 && off < 0x140) {
            // Enabling can make an already pending line eligible, so the processor gets a hint.
            // Disabling cannot, so the branch below gives none.
            for_lines(off, 0x100, value, [&](int e) { n.enabled.set(e, true); });
            pend_hint();
            return;
        }
        if (off >= 0x180 && off < 0x1C0) {
            for_lines(off, 0x180, value, [&](int e) { n.enabled.set(e, false); });
            return;
        }
        if (off >= 0x200 && off < 0x240) {
            for_lines(off, 0x200, value, [&](int e) { n.pending.set(e, true); });
            pend_hint();
            return;
        }
        if (off >= 0x280 && off < 0x2C0) {
            // A line still held high goes straight back to pending, so firmware has to quiet the
            // device before the clear can stick.
            for_lines(off, 0x280, value, [&](int e) { n.pending.set(e, n.level[e]); });
            return;
        }
        if (uint32_t* r = region_word(off)) {
            *r = value;
            return;
        }
        switch (off) {
            case 0x008:
                s.actlr = value;
                return;
            case 0xD94:
                s.mpu_ctrl = value & 7;
                return;
            case 0xD98:
                if (value >= kMpuRegions) {
                    report("MPU_RNR %" PRIu32 " beyond the %d regions", value, kMpuRegions);
                }
                // Reduced even after the report, because region_word and its aliases index the
                // array with it: 9 selects region 1.
                s.mpu_rnr = value % kMpuRegions;
                return;
            case 0xDC0:
                s.mair0 = value;
                return;
            case 0xDC4:
                s.mair1 = value;
                return;
            case 0xDD0:
                s.sau_ctrl = value & 3;
                return;
            case 0xDD8:
                s.sau_rnr = value % kSauRegions;
                return;
            case 0xF34:
                s.fpccr = value;
                return;
            case 0xF38:
                s.fpcar = value & ~7u;
                return;
            case 0xF3C:
                s.fpdscr = value;
                return;
            case 0x010: {
                // Read before ctrl is overwritten. Only a change from off to on starts a full
                // period; writing CTRL with ENABLE already set does not restart the one under way.
                bool was_on = s.systick.ctrl & 1;
                s.systick.ctrl = value & 7;
                if (value & ~7u) {
                    report("SysTick CTRL: write to read-only bits 0x%08" PRIX32, value & ~7u);
                }
                if (!(value & 1)) {
                    systick_schedule();  // cancels
                } else if (!was_on) {
                    systick_restart(0);
                }
                return;
            }
            case 0x014:
                s.systick.load = value & 0x00FFFFFF;
                return;
            case 0x018:
                // The written value is ignored: any write clears COUNTFLAG, and a running counter
                // begins a full period.
                s.systick.countflag = false;
                if (systick_running()) {
                    systick_restart(0);
                }
                return;
            case 0xD04:
                // Each bit acts only when written as one, so firmware can pend PendSV with a plain
                // store and leave SysTick alone. Where set and clear arrive together, the clear
                // comes second and wins.
                if (value & (1u << 31))
                    pend_exception(kExcNmi);
                if (value & (1u << 28))
                    pend_exception(kExcPendSv);
                if (value & (1u << 27))
                    n.pending.set(kExcPendSv, false);
                if (value & (1u << 26))
                    pend_exception(kExcSysTick);
                if (value & (1u << 25))
                    n.pending.set(kExcSysTick, false);
                return;
            case 0xD08:
                // Keeps the table on a 128-byte boundary: 0x08000150 becomes 0x08000100.
                s.vtor = value & ~0x7Fu;
                return;
            case 0xD0C:
                // Without the key nothing in the word takes effect, neither the priority grouping
                // nor a reset request.
                if ((value >> 16) != kVectKey) {
                    report("AIRCR write without VECTKEY ignored (0x%08" PRIX32 ")", value);
                    return;
                }
                set_prigroup((value >> 8) & 7);
                if (value & (1u << 2)) {
                    end_run(Outcome::Reset, "system reset request");
                }
                return;
            case 0xD10:
                s.scr = value & 0x1E;
                return;
            case 0xD14:
                s.ccr = value;
                return;
            case 0xD24:
                n.shcsr = value & (0xFu << 16);
                return;
            case 0xD28:
                // Writing a one clears the bit, here and in the two registers below. Writing back
                // a value just read clears the bits that were seen and leaves the others.
                n.cfsr &= ~value;
                return;
            case 0xD2C:
                n.hfsr &= ~value;
                return;
            case 0xD30:
                n.dfsr &= ~value;
                return;
            case 0xD34:
                n.mmfar = value;
                return;
            case 0xD38:
                n.bfar = value;
                return;
            case 0xD88:
                s.cpacr = value;
                return;
            case 0xDF0:
                // C_DEBUGEN belongs to the debugger; software writes change nothing.
                if ((value >> 16) != kDbgKey) {
                    report("DHCSR write without DBGKEY ignored (0x%08" PRIX32 ")", value);
                }
                return;
            case 0xDFC:
                // DEMCR bit 24 gates the cycle counter, so the cycles up to now are banked under
                // the old setting first.
                freeze_cyccnt();
                s.demcr = value;
                return;
            case 0xF00:  // STIR
                // The value is a device line, not an exception number: 5 pends exception 21.
                // Larger values are ignored without a report.
                if (value < kIrqLines) {
                    pend_exception(16 + static_cast<int>(value));
                }
                return;
            default:
                report("write of unimplemented register at offset 0x%03" PRIX32 " (0x%08" PRIX32
                       ")",
                       off, value);
                return;
        }
    }
};

// Cycle counter registers. Both writes move the starting point to now, so time already past is not
// measured under the new setting or added to the new count.
class DwtModel : public RegisterModel {
  public:
    const char* name() const override { return "DWT"; }

    uint32_t read(uint32_t off, unsigned size) override {
        switch (off) {
            case 0x000:
                return scs().dwt_ctrl;
            case 0x004:
                return cyccnt();
            default:
                bus_report(*this, "read of unimplemented register");
                return 0;
        }
    }

    void write(uint32_t off, uint32_t value, unsigned size) override {
        switch (off) {
            case 0x000:
                freeze_cyccnt();
                scs().dwt_ctrl = value;
                return;
            case 0x004:
                scs().cyccnt_base = value;
                scs().cyccnt_since = now();
                return;
            default:
                bus_report(*this, "write of unimplemented register");
                return;
        }
    }
};

ScsModel g_scs_model;
DwtModel g_dwt_model;

}  // namespace

// Built on first use, so it is ready even for code that runs during static initialisation.
Nvic& nvic() {
    static Nvic n;
    return n;
}

int exception_priority(int n) {
    switch (n) {
        case 1:
            return -3;
        case kExcNmi:
            return -2;
        case kExcHardFault:
            return -1;
        default:
            break;
    }
    // The mask drops the subpriority bits. With prigroup 5 it is 0xC0, so 0x50 and 0x70 both
    // compare as 0x40 and neither outranks the other; with prigroup 0 it is 0xFE and all four
    // stored bits count. With prigroup 7 it is 0, which makes all configurable priorities equal.
    uint32_t group_mask = (0xFFu << (nvic().prigroup + 1)) & 0xFFu;
    return nvic().priority[n] & group_mask;
}

void pend_exception(int n) {
    Nvic& v = nvic();
    // Exceptions 4..6 map to SHCSR enable bits 16..18, so BusFault, number 5, looks at bit 17.
    if (n >= kExcMemManage && n <= kExcUsageFault &&
        !(v.shcsr & (1u << (16 + n - kExcMemManage)))) {
        v.hfsr |= 1u << 30;  // FORCED
        n = kExcHardFault;
    }
    // Pending is recorded without a look at `enabled`: a disabled device line stays pending until
    // it is enabled or cleared.
    v.pending.set(n, true);
    pend_hint();
}

// Regrouping can reorder the configurable exceptions without touching any PerException, so the
// change has to be counted by hand.
void set_prigroup(uint32_t group) {
    nvic().prigroup = group;
    ++g_nvic_changes;
}

void scs_reset() {
    nvic() = Nvic{};
    // Replacing the whole object bypasses set(), and the processor would otherwise keep its
    // summary from before the reset.
    ++g_nvic_changes;
    scs() = Scs{};
    // These have no enable bit that firmware could set, since the enable registers start at
    // exception 16; they would never be taken if left at the default of false.
    for (int e : {kExcNmi, kExcHardFault, kExcSvc, kExcDebugMon, kExcPendSv, kExcSysTick}) {
        nvic().enabled.set(e, true);
    }
    for (int e = kExcMemManage; e <= kExcUsageFault; ++e) {
        nvic().enabled.set(e, true);  // gated by SHCSR in pend_exception
    }
}

void scs_map() {
    // The models work with offsets from these bases: 0xD04 in ScsModel is address 0xE000ED04.
    bus_map(0xE000E000, 0x1000, &g_scs_model);
    bus_map(0xE0001000, 0x1000, &g_dwt_model);
    bus_mark_bookkeeping(0xE000E018);  // SYST_CVR
    bus_mark_bookkeeping(0xE000ED04);  // ICSR: a yield pends the switch
    bus_mark_bookkeeping(0xE0001004);  // DWT_CYCCNT
}

}  // namespace internal

using internal::nvic;

void irq_set_level(int irqn, bool high) {
    if (irqn < 0 || irqn >= internal::kIrqLines) {
        return;
    }
    // Remembered apart from pending, since a clear-pending write copies it back. Dropping the line
    // does not withdraw a pending state already latched.
    nvic().level[16 + irqn] = high;
    if (high) {
        nvic().pending.set(16 + irqn, true);
        internal::pend_hint();
    }
}

// Unlike irq_set_level this leaves `level` alone, so with the line low a clear-pending write
// removes the request for good.
void irq_pulse(int irqn) {
    if (irqn < 0 || irqn >= internal::kIrqLines) {
        return;
    }
    nvic().pending.set(16 + irqn, true);
    internal::pend_hint();
}

bool irq_pending(int irqn) {
    return irqn >= 0 && irqn < internal::kIrqLines && nvic().pending[16 + irqn];
}
bool irq_enabled(int irqn) {
    return irqn >= 0 && irqn < internal::kIrqLines && nvic().enabled[16 + irqn];
}

void set_debugger_attached(bool attached) {
    internal::scs().debugger = attached;
}
bool debugger_attached() {
    return internal::scs().debugger;
}

// Cycle count and SysTick value are both taken at the old rate before core_hz changes. SysTick
// then resumes from the same value: with 1000 core-clock cycles to go, a change from 4 to 8 MHz
// cuts the remaining time from 250 us to 125 us.
void set_core_clock_hz(uint64_t hz) {
    internal::freeze_cyccnt();
    uint32_t val = internal::systick_val();
    internal::scs().core_hz = hz;
    if (internal::systick_running()) {
        internal::systick_restart(val);
    }
}

uint64_t core_clock_hz() {
    return internal::scs().core_hz;
}

uint32_t mpu_ctrl() {
    return internal::scs().mpu_ctrl;
}

// A region number out of range yields a zeroed result. The two attribute words are shared by all
// regions and copied into each answer.
MpuRegion mpu_region(int n) {
    if (n < 0 || n >= internal::kMpuRegions) {
        return {};
    }
    const internal::Region& r = internal::scs().mpu[n];
    return {r.rbar, r.rlar, internal::scs().mair0, internal::scs().mair1};
}

void set_fault_status(uint32_t cfsr, uint32_t mmfar, uint32_t bfar) {
    // Status bits accumulate until firmware clears them, while the two addresses are overwritten
    // by each call.
    nvic().cfsr |= cfsr;
    nvic().mmfar = mmfar;
    nvic().bfar = bfar;
}

void check_fpu_access() {
    constexpr uint32_t kCp10 = 3u << 20, kCp11 = 3u << 22;
    constexpr uint32_t kCfsrNocp = 1u << 19;  // UFSR bit 3
    uint32_t cpacr = internal::scs().cpacr;
    // Any nonzero access level will do, but both coprocessor fields must have one.
    if ((cpacr & kCp10) != 0 && (cpacr & kCp11) != 0) {
        return;
    }
    // Recorded before the fault is raised, so the status is in place when UsageFault becomes
    // pending.
    set_fault_status(kCfsrNocp, 0, 0);
    raise_exception(internal::kExcUsageFault);
}

void raise_exception(int n) {
    if (n < internal::kExcNmi || n > internal::kExcUsageFault) {
        end_run(Outcome::Fault, "raise_exception: only NMI and faults (2..6) can be raised");
    }
    // Goes through pend_exception, so a fault that is not enabled in SHCSR ends up as HardFault
    // here as well.
    internal::pend_exception(n);
    internal::preemption_point();
}

// Hands out each wrap once: with 10 taken and 14 elapsed it returns 4, and a second call at the
// same time returns 0. The number comes from the time, not from events, so wraps that passed
// silently during a hold are included.
uint64_t systick_take_wraps() {
    internal::SysTick& s = internal::scs().systick;
    if (!internal::systick_running()) {
        return 0;
    }
    uint64_t k = internal::wraps_until(now());
    uint64_t n = k > s.wraps_taken ? k - s.wraps_taken : 0;
    s.wraps_taken = std::max(s.wraps_taken, k);
    return n;
}

void systick_hold_wraps(uint64_t wraps) {
    internal::SysTick& s = internal::scs().systick;
    // The target counts from the last wrap taken, not from now: with 100 taken, a hold of 5 asks
    // for wrap 105. The two special values are stored as they are.
    s.hold_until = wraps == 0 || wraps == UINT64_MAX ? wraps : s.wraps_taken + wraps;
    if (wraps == 0) {
        // Wraps that went by during the hold count as signalled, so resuming does not deliver them
        // late.
        s.wraps_signalled = std::max(s.wraps_signalled, internal::wraps_until(now()));
    }
    internal::systick_schedule();
}

Nanoseconds systick_period() {
    if (!internal::systick_running()) {
        return 0;
    }
    // Uses wrap_time so that the result is rounded as the events are; `zero` cancels out. Load
    // 3999 at 4 MHz gives 1 ms.
    return internal::wrap_time(1) - internal::wrap_time(0);
}

}  // namespace sim

namespace sim::internal {
namespace {

// The core's blocks are present from power-on, before any test resets.
struct PowerOn {
    // Objects in one source file are initialised in order of definition, so the two register
    // models above exist before scs_map hands out their addresses. Keep this object below them.
    PowerOn() {
        scs_reset();
        scs_map();
    }
} g_power_on;

}  // namespace
}  // namespace sim::internal
