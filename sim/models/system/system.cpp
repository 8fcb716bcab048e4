/*
 * Models the clock, power, calendar, backup-memory, random-number and identification registers of
 * the simulated device and maps them on the bus. Each address block is a Block whose two callbacks
 * work on one shared Impl, so one block can gate another: bit 0 of PWR_DBPR decides whether
 * backup-domain writes take effect. Oscillator start-up and PLL lock are scheduled events that
 * check the enable bit again when they fire. Backup contents and calendar seconds are loaded at
 * construction and saved after accepted backup writes. The free functions at the end reach the
 * current model through g_sys.
 */
#include "sim/models/system.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "sim/bus.h"
#include "sim/irq.h"
#include "sim/scs.h"

namespace sim {
namespace {

constexpr int kIrqTamp = 4;

// RCC register offsets and bits (reference manual RM0456).
namespace rcc {
constexpr uint32_t CR = 0x00, CFGR1 = 0x1C, CFGR2 = 0x20, PLL1CFGR = 0x28, PLL1DIVR = 0x34,
                   CIFR = 0x54, CICR = 0x58, CCIPR1 = 0xE0, CCIPR2 = 0xE4, BDCR = 0xF0;
constexpr uint32_t CR_MSISON = 1u << 0, CR_MSISRDY = 1u << 2, CR_HSION = 1u << 8,
                   CR_HSIRDY = 1u << 10, CR_HSEON = 1u << 16, CR_HSERDY = 1u << 17,
                   CR_PLL1ON = 1u << 24, CR_PLL1RDY = 1u << 25;
constexpr uint32_t CIFR_HSECSSF = 1u << 10;
constexpr uint32_t BDCR_LSEON = 1u << 0, BDCR_LSERDY = 1u << 1, BDCR_LSECSSON = 1u << 5,
                   BDCR_LSECSSD = 1u << 6, BDCR_LSESYSEN = 1u << 7, BDCR_LSESYSRDY = 1u << 11,
                   BDCR_BDRST = 1u << 16;
}  // namespace rcc

namespace pwr {
constexpr uint32_t VOSR = 0x0C, DBPR = 0x28;
constexpr uint32_t VOSR_BOOSTRDY = 1u << 14, VOSR_VOSRDY = 1u << 15, VOSR_BOOSTEN = 1u << 18;
}  // namespace pwr

// A block of plain read/write registers; the owner handles the special ones.
struct Registers {
    // Offsets are in bytes and the division drops the low two bits. Access is bounds-checked:
    // 0x100 bytes give 64 words, so 0xFC is the last valid offset and anything beyond throws
    // std::out_of_range.
    std::vector<uint32_t> words;
    explicit Registers(uint32_t bytes) : words(bytes / 4, 0) {}
    uint32_t& at(uint32_t offset) { return words.at(offset / 4); }
};

// Replaces the addressed byte or halfword inside a 32-bit word and keeps the rest. Writing the
// byte 0xAA at offset 2 of 0x11223344 shifts by 16 and gives 0x11AA3344.
uint32_t merge(uint32_t old, uint32_t offset, uint32_t value, unsigned size) {
    if (size == 4) {
        return value;
    }
    unsigned shift = (offset & 3) * 8;
    uint32_t mask = (size == 1 ? 0xFFu : 0xFFFFu) << shift;
    return (old & ~mask) | ((value << shift) & mask);
}

// Counterpart of merge for reads: the result is moved down to bit 0. A halfword read at offset 2
// of 0x11223344 gives 0x1122.
uint32_t extract(uint32_t word, uint32_t offset, unsigned size) {
    unsigned shift = (offset & 3) * 8;
    uint32_t v = word >> shift;
    return size == 4 ? v : v & (size == 1 ? 0xFFu : 0xFFFFu);
}

// A block model over a callback pair; keeps each block's name for reports.
class Block : public RegisterModel {
  public:
    using Reader = std::function<uint32_t(uint32_t)>;
    using Writer = std::function<void(uint32_t, uint32_t)>;
    Block(const char* name, Reader r, Writer w)
        : name_(name), read_(std::move(r)), write_(std::move(w)) {}
    const char* name() const override { return name_; }
    // The callbacks see word-aligned offsets, so their comparisons with register offsets also hold
    // for byte and halfword accesses.
    uint32_t read(uint32_t offset, unsigned size) override {
        return extract(read_(offset & ~3u), offset, size);
    }
    // A narrow write reads the whole word through read_ first, so the writer gets a full word
    // whose other bytes are what firmware would read there, not necessarily what is stored.
    void write(uint32_t offset, uint32_t value, unsigned size) override {
        uint32_t aligned = offset & ~3u;
        write_(aligned, size == 4 ? value : merge(read_(aligned), offset, value, size));
    }

  private:
    const char* name_;
    Reader read_;
    Writer write_;
};

}  // namespace

namespace {
// Set at the end of the SystemModel constructor and cleared by the destructor; null means that no
// model exists and the free functions fall back to defaults.
SystemModel::Impl* g_sys = nullptr;
}

struct SystemModel::Impl {
    SystemConfig cfg;
    Registers rcc{0x100};
    Registers pwr{0x100};
    Registers icache{0x40};
    Registers syscfg{0x100};
    Registers rtc{0x400};
    Registers tamp{0x400};
    std::array<uint8_t, 2048> bkpsram{};
    Registers dbgmcu{0x40};
    Registers rng{0x10};
    // Must not be zero, because the xorshift steps in read_rng would then yield zero forever. The
    // fixed start makes the random sequence repeat from run to run.
    uint32_t rng_state = 0x2545F491;
    bool rtc_write_unlocked = false;
    unsigned rtc_key_step = 0;
    // Calendar: seconds since 2000-01-01 at device time `rtc_base_time`.
    uint64_t rtc_base_seconds = 0;
    Nanoseconds rtc_base_time = 0;
    // Cleared by fail_lse when the crystal stops; the start-up event checks it, so a stopped
    // crystal does not become ready.
    bool lse_alive = true;
    // The bus is given raw pointers to these blocks. Holding them by unique_ptr keeps their
    // addresses stable while the vector grows.
    std::vector<std::unique_ptr<Block>> blocks;
    const SystemModel* owner = nullptr;

    // Derives the system clock from the switch status (SWS, bits 2-3 of CFGR1), not from the
    // requested source, so a refused switch leaves the frequency unchanged.
    uint32_t sysclk() {
        uint32_t sws = (rcc.at(rcc::CFGR1) >> 2) & 3;
        switch (sws) {
            case 0:
                return 4'000'000;
            case 1:
                return 16'000'000;
            case 2:
                return cfg.hse_hz;
            default: {
                uint32_t c = rcc.at(rcc::PLL1CFGR), d = rcc.at(rcc::PLL1DIVR);
                uint32_t src = c & 3;
                uint64_t in = src == 3 ? cfg.hse_hz : src == 2 ? 16'000'000 : 4'000'000;
                // The fields hold the factor minus one. With a 16 MHz source, M field 0, N field 9
                // and R field 0, this gives 16 MHz / 1 * 10 / 1 = 160 MHz. The 64-bit type keeps
                // the product from overflowing.
                uint64_t m = ((c >> 8) & 0xF) + 1, n = (d & 0x1FF) + 1, r = ((d >> 24) & 0x7F) + 1;
                return static_cast<uint32_t>(in / m * n / r);
            }
        }
    }

    void update_core_clock() {
        uint32_t hpre = rcc.at(rcc::CFGR2) & 0xF;
        // Values below 8 do not divide. 8 to 11 give 2, 4, 8 and 16; from 12 on the extra step
        // skips 32, so 12 gives 64 and 15 gives 512.
        uint32_t div = hpre < 8 ? 1 : (1u << (hpre - 7 + (hpre >= 12 ? 1 : 0)));
        set_core_clock_hz(sysclk() / div);
    }

    // Takes the source numbering of the SW field, in which 3 is PLL1. Nonzero means that the ready
    // bit of that source is set.
    bool source_ready(uint32_t sw) {
        uint32_t cr = rcc.at(rcc::CR);
        switch (sw) {
            case 0:
                return cr & rcc::CR_MSISRDY;
            case 1:
                return cr & rcc::CR_HSIRDY;
            case 2:
                return cr & rcc::CR_HSERDY;
            default:
                return cr & rcc::CR_PLL1RDY;
        }
    }

    // Gets a full word for an aligned offset. Registers without a case of their own are simply
    // stored, which includes the peripheral clock enables that rcc_clock_enabled reads.
    void write_rcc(uint32_t off, uint32_t v) {
        uint32_t& r = rcc.at(off);
        switch (off) {
            case rcc::CR: {
                uint32_t old = r;
                // Ready bits belong to the model: whatever firmware writes to them is dropped and
                // the old state is carried over before the enable bits are looked at.
                uint32_t keep =
                    old & (rcc::CR_MSISRDY | rcc::CR_HSIRDY | rcc::CR_HSERDY | rcc::CR_PLL1RDY);
                r = (v & ~(rcc::CR_MSISRDY | rcc::CR_HSIRDY | rcc::CR_HSERDY | rcc::CR_PLL1RDY)) |
                    keep;
                // HSI has no start-up delay here, so firmware that polls HSIRDY sees it on the
                // next read.
                if (v & rcc::CR_HSION) {
                    r |= rcc::CR_HSIRDY;
                } else {
                    r &= ~rcc::CR_HSIRDY;
                }
                if (v & rcc::CR_MSISON) {
                    r |= rcc::CR_MSISRDY;
                }
                // Only the change from off to on schedules a start-up, so rewriting CR with HSEON
                // still set does not start it again. The event checks HSEON because firmware may
                // have switched the oscillator off meanwhile.
                if ((v & rcc::CR_HSEON) && !(old & rcc::CR_HSEON)) {
                    schedule_in(cfg.hse_startup, [this] {
                        if (rcc.at(rcc::CR) & rcc::CR_HSEON)
                            rcc.at(rcc::CR) |= rcc::CR_HSERDY;
                    });
                } else if (!(v & rcc::CR_HSEON)) {
                    r &= ~rcc::CR_HSERDY;
                }
                if ((v & rcc::CR_PLL1ON) && !(old & rcc::CR_PLL1ON)) {
                    uint32_t src = rcc.at(rcc::PLL1CFGR) & 3;
                    // Uses r, which already has the HSE changes of this same write. A PLL refused
                    // here keeps PLL1ON set but never gets a lock event, even if HSE becomes ready
                    // later; firmware has to switch it off and on again.
                    if (src == 3 && !(r & rcc::CR_HSERDY)) {
                        bus_report(*blocks[0],
                                   "PLL1 enabled with HSE source not ready: it does not lock");
                    } else if (src == 0) {
                        bus_report(*blocks[0], "PLL1 enabled without a source: it does not lock");
                    } else {
                        schedule_in(cfg.pll_lock, [this] {
                            if (rcc.at(rcc::CR) & rcc::CR_PLL1ON)
                                rcc.at(rcc::CR) |= rcc::CR_PLL1RDY;
                        });
                    }
                } else if (!(v & rcc::CR_PLL1ON)) {
                    // While SWS selects PLL1 the enable bit is put back and the ready bit stays,
                    // so the system clock cannot lose its source.
                    if (((rcc.at(rcc::CFGR1) >> 2) & 3) == 3) {
                        bus_report(*blocks[0],
                                   "PLL1 switched off while it clocks the system: ignored");
                        r |= rcc::CR_PLL1ON;
                    } else {
                        r &= ~rcc::CR_PLL1RDY;
                    }
                }
                return;
            }
            case rcc::CFGR1: {
                uint32_t sw = v & 3;
                uint32_t sws = (r >> 2) & 3;
                if (source_ready(sw)) {
                    sws = sw;
                } else {
                    bus_report(*blocks[0],
                               "system clock switch to a source that is not ready: ignored");
                }
                // SW is stored as written while SWS shows the source in effect. Writing 3 with
                // PLL1 locked reads back as 0xF; if PLL1 is not ready, SWS keeps its former value.
                r = (v & ~0xCu) | (sws << 2);
                update_core_clock();
                return;
            }
            case rcc::CFGR2:
                r = v;
                update_core_clock();
                return;
            case rcc::PLL1CFGR:
            case rcc::PLL1DIVR:
                // The dividers are frozen while PLL1 is on, so the frequency that sysclk computes
                // from them cannot change under a running system.
                if (rcc.at(rcc::CR) & rcc::CR_PLL1ON) {
                    bus_report(*blocks[0], "PLL1 configuration written while PLL1 is on: ignored");
                    return;
                }
                r = v;
                return;
            case rcc::CIFR:
                return;  // read-only
            case rcc::CICR:
                // Writing 1 to a bit clears the same bit in CIFR, which is how firmware
                // acknowledges the flag set by fail_hse.
                rcc.at(rcc::CIFR) &= ~v;
                return;
            case rcc::BDCR:
                write_bdcr(v);
                return;
            default:
                r = v;
        }
    }

    // Checks write access first, since even the backup-domain reset needs it, then applies reset
    // or oscillator control.
    void write_bdcr(uint32_t v) {
        if (!(pwr.at(pwr::DBPR) & 1)) {
            bus_report(*blocks[0],
                       "RCC_BDCR written without backup-domain access (PWR_DBPR.DBP): ignored");
            return;
        }
        uint32_t& r = rcc.at(rcc::BDCR);
        // A reset clears the tamper and RTC registers and restarts the calendar at 2000-01-01 from
        // the present device time. Other bits in the same write are dropped.
        if (v & rcc::BDCR_BDRST) {
            r = rcc::BDCR_BDRST;
            std::fill(tamp.words.begin(), tamp.words.end(), 0);
            std::fill(rtc.words.begin(), rtc.words.end(), 0);
            rtc_base_seconds = 0;
            rtc_base_time = now();
            return;
        }
        // Status bits are carried over from the old value, so firmware cannot set or clear them by
        // writing. LSECSSD therefore stays until a backup-domain reset.
        uint32_t status = r & (rcc::BDCR_LSERDY | rcc::BDCR_LSESYSRDY | rcc::BDCR_LSECSSD);
        uint32_t old = r;
        r = (v & ~(rcc::BDCR_LSERDY | rcc::BDCR_LSESYSRDY | rcc::BDCR_LSECSSD)) | status;
        // As with HSE, only the off-to-on change starts the crystal. The system output becomes
        // ready together with it if LSESYSEN is set by then, or at a later write that finds LSERDY
        // set.
        if ((v & rcc::BDCR_LSEON) && !(old & rcc::BDCR_LSEON)) {
            schedule_in(cfg.lse_startup, [this] {
                uint32_t& b = rcc.at(rcc::BDCR);
                if ((b & rcc::BDCR_LSEON) && lse_alive) {
                    b |= rcc::BDCR_LSERDY;
                    if (b & rcc::BDCR_LSESYSEN)
                        b |= rcc::BDCR_LSESYSRDY;
                }
            });
        } else if (!(v & rcc::BDCR_LSEON)) {
            r &= ~(rcc::BDCR_LSERDY | rcc::BDCR_LSESYSRDY);
        } else if ((v & rcc::BDCR_LSESYSEN) && (r & rcc::BDCR_LSERDY)) {
            r |= rcc::BDCR_LSESYSRDY;
        }
    }

    // Voltage scaling takes effect at once: VOSRDY reads as set after any write to VOSR, and
    // BOOSTRDY follows BOOSTEN, so polling loops end at their first read.
    void write_pwr(uint32_t off, uint32_t v) {
        if (off == pwr::VOSR) {
            uint32_t ready = pwr::VOSR_VOSRDY | ((v & pwr::VOSR_BOOSTEN) ? pwr::VOSR_BOOSTRDY : 0);
            pwr.at(off) = (v & ~(pwr::VOSR_VOSRDY | pwr::VOSR_BOOSTRDY)) | ready;
            return;
        }
        pwr.at(off) = v;
    }

    // --- RTC calendar --------------------------------------------------------
    uint64_t rtc_seconds() { return rtc_base_seconds + (now() - rtc_base_time) / kSecond; }

    // Packs two decimal digits into a byte: 59 becomes 0x59. from_bcd turns 0x59 back into 5 * 10
    // + 9 = 59.
    static uint8_t bcd(unsigned v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }
    static unsigned from_bcd(uint32_t v) { return ((v >> 4) & 0xF) * 10 + (v & 0xF); }

    // Converts calendar seconds into the packed time and date registers. 946684800 is the Unix
    // time of 2000-01-01 UTC. For 0 seconds, a Saturday, tr is 0 and dr is (6 << 13) | (1 << 8) |
    // 1 = 0xC101.
    void rtc_split(uint64_t secs, uint32_t& tr, uint32_t& dr) {
        std::time_t t = static_cast<std::time_t>(secs + 946684800ull);
        std::tm tm{};
        gmtime_r(&t, &tm);
        // The C library counts Sunday as 0, while the register wants Monday 1 to Sunday 7.
        unsigned wday = tm.tm_wday == 0 ? 7 : static_cast<unsigned>(tm.tm_wday);
        tr = (uint32_t(bcd(tm.tm_hour)) << 16) | (uint32_t(bcd(tm.tm_min)) << 8) | bcd(tm.tm_sec);
        dr = (uint32_t(bcd(tm.tm_year - 100)) << 16) | (wday << 13) |
             (uint32_t(bcd(tm.tm_mon + 1)) << 8) | bcd(tm.tm_mday);
    }

    // Inverse of rtc_split. The weekday bits of dr are masked off, because the weekday is worked
    // out again from the date on each read. timegm works in UTC, matching gmtime_r, so the host
    // time zone has no influence.
    void rtc_set(uint32_t tr, uint32_t dr) {
        std::tm tm{};
        tm.tm_year = static_cast<int>(from_bcd((dr >> 16) & 0xFF)) + 100;
        tm.tm_mon = static_cast<int>(from_bcd((dr >> 8) & 0x1F)) - 1;
        tm.tm_mday = static_cast<int>(from_bcd(dr & 0x3F));
        tm.tm_hour = static_cast<int>(from_bcd((tr >> 16) & 0x3F));
        tm.tm_min = static_cast<int>(from_bcd((tr >> 8) & 0x7F));
        tm.tm_sec = static_cast<int>(from_bcd(tr & 0x7F));
        std::time_t t = timegm(&tm);
        rtc_base_seconds = static_cast<uint64_t>(t) - 946684800ull;
        rtc_base_time = now();
    }

    // During initialisation (bit 6 of offset 0x0C) time and date read back as last stored;
    // otherwise they are computed from device time.
    uint32_t read_rtc(uint32_t off) {
        uint32_t tr, dr;
        switch (off) {
            case 0x00:
                if (rtc.at(0x0C) & (1u << 6))
                    return rtc.at(0x00);
                rtc_split(rtc_seconds(), tr, dr);
                return tr;
            case 0x04:
                if (rtc.at(0x0C) & (1u << 6))
                    return rtc.at(0x04);
                rtc_split(rtc_seconds(), tr, dr);
                return dr;
            case 0x0C:
                return rtc.at(0x0C) | (1u << 5);  // RSF: shadow registers always in step
            default:
                return rtc.at(off);
        }
    }

    void write_rtc(uint32_t off, uint32_t v) {
        // The two keys must come directly after each other. Any value that does not continue the
        // sequence locks the registers again, so 0xCA, 0x53 unlocks and a following 0xFF locks.
        if (off == 0x24) {  // WPR key sequence 0xCA, 0x53
            if (v == 0xCA) {
                rtc_key_step = 1;
            } else if (v == 0x53 && rtc_key_step == 1) {
                rtc_write_unlocked = true;
                rtc_key_step = 0;
            } else {
                rtc_write_unlocked = false;
                rtc_key_step = 0;
            }
            return;
        }
        // The key protects offsets up to 0x18 except 0x08; higher ones can be written while
        // locked.
        bool protected_reg = off <= 0x18 && off != 0x08;
        if (protected_reg && !rtc_write_unlocked) {
            bus_report(*blocks[4], "RTC register written while write-protected: ignored");
            return;
        }
        // Setting bit 7 enters initialisation and sets bit 6 at once. Clearing it leaves, and only
        // then are a new time and date taken over, so both start counting from the same moment.
        // Leaving without having written either keeps the calendar running undisturbed.
        if (off == 0x0C) {
            uint32_t init = v & (1u << 7);
            rtc.at(0x0C) = init ? (init | (1u << 6)) : 0;
            if (!init && (rtc.at(0x0C) & (1u << 6)) == 0 && rtc_pending_set) {
                rtc_set(rtc.at(0x00), rtc.at(0x04));
                rtc_pending_set = false;
            }
            return;
        }
        if (off == 0x00 || off == 0x04) {
            if (!(rtc.at(0x0C) & (1u << 6))) {
                bus_report(*blocks[4],
                           "RTC time or date written outside initialisation mode: ignored");
                return;
            }
            rtc.at(off) = v;
            rtc_pending_set = true;
            return;
        }
        rtc.at(off) = v;
    }
    bool rtc_pending_set = false;

    // --- RNG ----------------------------------------------------------------
    uint32_t read_rng(uint32_t off) {
        uint32_t& sr = rng.at(0x04);
        bool on = rng.at(0x00) & (1u << 2);
        if (off == 0x04) {
            if (on && !(sr & (1u << 2)))
                sr |= 1u;
            return sr;
        }
        if (off == 0x08) {
            // A disabled generator, or one with a pending seed error, delivers 0 and does not
            // advance its state.
            if (!on || (sr & (1u << 2)))
                return 0;
            // One xorshift32 step. Each read of the data register moves the sequence on by one.
            rng_state ^= rng_state << 13;
            rng_state ^= rng_state >> 17;
            rng_state ^= rng_state << 5;
            return rng_state;
        }
        return rng.at(off);
    }

    void write_rng(uint32_t off, uint32_t v) {
        if (off == 0x04) {
            uint32_t& sr = rng.at(0x04);
            // CEIS and SEIS are cleared by writing 0; the current-state bits follow.
            if (!(v & (1u << 6)))
                sr &= ~((1u << 6) | (1u << 2));
            if (!(v & (1u << 5)))
                sr &= ~((1u << 5) | (1u << 1));
            return;
        }
        if (off == 0x08)
            return;
        rng.at(off) = v;
    }

    // --- Backup SRAM and retained state ----------------------------------------
    // Retained writes reach the state file at once: a run may end anywhere (a
    // reset, a crash, the time limit), and what the device kept must be there.
    void write_through();

    // Restores what the device retained. The layout must match save_state: 2048 bytes of backup
    // SRAM, 32 backup registers (128 bytes) and 8 bytes of calendar seconds, 2184 bytes in all. No
    // path or no readable file means starting with empty backup contents, but a wrong size throws.
    void load_state() {
        if (cfg.state_path.empty())
            return;
        std::ifstream in(cfg.state_path, std::ios::binary);
        if (!in)
            return;
        std::vector<char> data((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        size_t need = bkpsram.size() + 32 * 4 + 8;
        if (data.size() != need) {
            throw std::runtime_error("state file " + cfg.state_path + ": wrong size");
        }
        std::memcpy(bkpsram.data(), data.data(), bkpsram.size());
        std::memcpy(&tamp.at(0x100), data.data() + bkpsram.size(), 32 * 4);
        // rtc_base_time stays 0, so the calendar goes on from the saved second at device time 0
        // and host time between runs does not count.
        std::memcpy(&rtc_base_seconds, data.data() + bkpsram.size() + 128, 8);
    }
};

SystemModel::SystemModel(const SystemConfig& config) : impl_(std::make_unique<Impl>()) {
    // The callbacks below capture this reference. They outlive the constructor, which works
    // because the Impl sits on the heap and lives as long as the model.
    Impl& s = *impl_;
    s.cfg = config;
    s.owner = this;
    // Loaded before anything is mapped, so a bad state file throws without leaving blocks on the
    // bus.
    s.load_state();
    auto add = [&](const char* name, uint32_t base, uint32_t len, Block::Reader r,
                   Block::Writer w) {
        s.blocks.push_back(std::make_unique<Block>(name, std::move(r), std::move(w)));
        bus_map(base, len, s.blocks.back().get());
    };
    // Order matters: reports index blocks[0] (RCC) and blocks[4] (RTC).
    add(
        "RCC", 0x46020C00, 0x100, [&s](uint32_t o) { return s.rcc.at(o); },
        [&s](uint32_t o, uint32_t v) { s.write_rcc(o, v); });
    add(
        "PWR", 0x46020800, 0x100, [&s](uint32_t o) { return s.pwr.at(o); },
        [&s](uint32_t o, uint32_t v) { s.write_pwr(o, v); });
    // Offset 0x04 reads as a constant 2 whatever has been written there.
    add(
        "ICACHE", 0x40030400, 0x40, [&s](uint32_t o) { return o == 0x04 ? 2u : s.icache.at(o); },
        [&s](uint32_t o, uint32_t v) { s.icache.at(o) = v; });
    add(
        "SYSCFG", 0x46000400, 0x100, [&s](uint32_t o) { return s.syscfg.at(o); },
        [&s](uint32_t o, uint32_t v) { s.syscfg.at(o) = v; });
    add(
        "RTC", 0x46007800, 0x400, [&s](uint32_t o) { return s.read_rtc(o); },
        [&s](uint32_t o, uint32_t v) { s.write_rtc(o, v); });
    // Offsets from 0x100 are the backup registers: they need DBP and go to the state file. Lower
    // offsets are plain registers. Its own reports index blocks[5], so the order rule covers this
    // block too.
    add(
        "TAMP", 0x46007C00, 0x400, [&s](uint32_t o) { return s.tamp.at(o); },
        [&s](uint32_t o, uint32_t v) {
            if (o >= 0x100 && !(s.pwr.at(pwr::DBPR) & 1)) {
                bus_report(*s.blocks[5],
                           "backup register written without backup-domain access: ignored");
                return;
            }
            s.tamp.at(o) = v;
            if (o >= 0x100)
                s.write_through();
        });
    // The whole 2048 bytes are mapped. Each accepted write rewrites the state file; a refused one
    // changes neither memory nor file. Reports index blocks[6].
    add(
        "BKPSRAM", 0x40036400, 0x800,
        [&s](uint32_t o) {
            uint32_t v;
            std::memcpy(&v, s.bkpsram.data() + o, 4);
            return v;
        },
        [&s](uint32_t o, uint32_t v) {
            if (!(s.pwr.at(pwr::DBPR) & 1)) {
                bus_report(*s.blocks[6],
                           "backup SRAM written without backup-domain access: ignored");
                return;
            }
            std::memcpy(s.bkpsram.data() + o, &v, 4);
            s.write_through();
        });
    // Offset 0 is a fixed identification word and writes to it are dropped.
    add(
        "DBGMCU", 0xE0044000, 0x40,
        [&s](uint32_t o) { return o == 0 ? 0x10016481u : s.dbgmcu.at(o); },
        [&s](uint32_t o, uint32_t v) {
            if (o != 0)
                s.dbgmcu.at(o) = v;
        });
    add(
        "RNG", 0x420C0800, 0x10, [&s](uint32_t o) { return s.read_rng(o); },
        [&s](uint32_t o, uint32_t v) { s.write_rng(o, v); });
    // Unprogrammed words read as all ones. The board target goes into the low byte at offset 0 and
    // the flash size into the low halfword at 0x7A0: 2048 KiB reads as 0xFFFF0800. Reports index
    // blocks[9].
    add(
        "OTP", 0x0BFA0000, 0x800,
        [&s](uint32_t o) -> uint32_t {
            if (o == 0)
                return 0xFFFFFF00u | s.cfg.hw_target;
            if (o == 0x7A0)
                return 0xFFFF0000u | s.cfg.flash_size_kib;
            return 0xFFFFFFFFu;
        },
        [&s](uint32_t o, uint32_t) {
            bus_report(*s.blocks[9], "write to the OTP / engineering area: ignored");
        });
    // Power-on state: MSIS on and ready, 4 MHz.
    s.rcc.at(rcc::CR) = rcc::CR_MSISON | rcc::CR_MSISRDY;
    s.rcc.at(rcc::BDCR) = 0;
    s.pwr.at(pwr::VOSR) = pwr::VOSR_VOSRDY;
    set_core_clock_hz(4'000'000);
    g_sys = &s;
}

SystemModel::~SystemModel() {
    // The bus must let go of the blocks before impl_ frees them.
    for (auto& b : impl_->blocks)
        bus_unmap(b.get());
    // A newer model may have taken over g_sys already; its pointer must survive the end of an
    // older one.
    if (g_sys == impl_.get())
        g_sys = nullptr;
}

void SystemModel::Impl::write_through() {
    if (owner && !cfg.state_path.empty())
        owner->save_state();
}

// Rewrites the whole file in the layout load_state expects, with the calendar seconds as of now.
// Does nothing without a path. A failed open also leaves the stream in a failed state, so the
// check at the end catches it.
void SystemModel::save_state() const {
    const Impl& s = *impl_;
    if (s.cfg.state_path.empty())
        return;
    std::ofstream out(s.cfg.state_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(s.bkpsram.data()), s.bkpsram.size());
    out.write(reinterpret_cast<const char*>(&s.tamp.words[0x100 / 4]), 32 * 4);
    // rtc_seconds is not declared const but changes nothing, so the cast leaves the model
    // untouched.
    uint64_t secs = const_cast<Impl&>(s).rtc_seconds();
    out.write(reinterpret_cast<const char*>(&secs), 8);
    if (!out)
        throw std::runtime_error("cannot write state file " + s.cfg.state_path);
}

// The flag is set before exception 2, the NMI on Cortex-M, is raised, so the handler finds its
// cause in CIFR.
void SystemModel::fail_hse() {
    impl_->rcc.at(rcc::CIFR) |= rcc::CIFR_HSECSSF;
    raise_exception(2);
}

// Has no effect unless firmware enabled the LSE security system. With crystal_stops false only the
// detection is simulated and the ready bits stay; otherwise they drop and LSE does not become
// ready again.
void SystemModel::fail_lse(bool crystal_stops) {
    uint32_t& b = impl_->rcc.at(rcc::BDCR);
    if (!(b & rcc::BDCR_LSECSSON))
        return;
    b |= rcc::BDCR_LSECSSD;
    if (crystal_stops) {
        impl_->lse_alive = false;
        b &= ~(rcc::BDCR_LSERDY | rcc::BDCR_LSESYSRDY);
    }
    irq_pulse(kIrqTamp);
}

// Sets the current and the latched seed error bits. The data register then reads 0 until firmware
// writes SR with bit 6 at 0.
void SystemModel::rng_seed_error() {
    impl_->rng.at(0x04) |= (1u << 2) | (1u << 6);
}

uint32_t rcc_sysclk_hz() {
    return g_sys ? g_sys->sysclk() : 4'000'000;
}

// Two select bits per index: index 2 uses bits 4-5 of CCIPR1. Index 5 has its field in CCIPR2,
// bits 16-17.
uint32_t rcc_usart_kernel_hz(int index) {
    if (!g_sys)
        return 4'000'000;
    SystemModel::Impl& s = *g_sys;
    uint32_t sel;
    if (index == 5) {
        sel = (s.rcc.at(rcc::CCIPR2) >> 16) & 3;
    } else {
        sel = (s.rcc.at(rcc::CCIPR1) >> (2 * index)) & 3;
    }
    switch (sel) {
        case 0:
            return static_cast<uint32_t>(core_clock_hz());  // PCLK, prescalers at 1 here
        case 1:
            return s.sysclk();
        case 2:
            return 16'000'000;
        default:
            return 32'768;
    }
}

// Takes a bit number, not a mask, and the byte offset of the enable register. Without a model
// every clock counts as off.
bool rcc_clock_enabled(uint32_t enr_offset, uint32_t bit) {
    return g_sys && (g_sys->rcc.at(enr_offset) & (1u << bit));
}

}  // namespace sim
