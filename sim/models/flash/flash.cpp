/*
 * Simulates a flash controller behind two bus windows, one for its registers and one for the
 * memory array, which both forward to a shared Impl. Firmware unlocks the control register with
 * two keys, selects PG or PER, then stores words to the array or sets STRT. Erases and programs
 * take effect in callbacks scheduled on simulated time, so until the callback runs BSY reads as
 * set and the array keeps its old bytes. Protocol errors leave a message in a list that tests can
 * read, some with a status bit as well.
 */
#include "sim/models/flash.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "sim/bus.h"
#include "sim/irq.h"
#include "sim/scs.h"

namespace sim {
namespace {

constexpr uint32_t kRegBase = 0x40022000;

enum : uint32_t {
    ACR = 0x00,
    NSKEYR = 0x08,
    SECKEYR = 0x0C,
    OPTKEYR = 0x10,
    NSSR = 0x20,
    SECSR = 0x24,
    NSCR = 0x28,
    SECCR = 0x2C,
    ECCR = 0x30,
    OPSR = 0x34,
    OPTR = 0x40,
};

constexpr uint32_t KEY1 = 0x45670123, KEY2 = 0xCDEF89AB;
constexpr uint32_t OPTKEY1 = 0x08192A3B, OPTKEY2 = 0x4C5D6E7F;

// NSSR
constexpr uint32_t EOP = 1u << 0, OPERR = 1u << 1, PROGERR = 1u << 3, WRPERR = 1u << 4,
                   PGAERR = 1u << 5, SIZERR = 1u << 6, PGSERR = 1u << 7, OPTWERR = 1u << 13,
                   BSY = 1u << 16, WDW = 1u << 17;
constexpr uint32_t kClearable = EOP | OPERR | PROGERR | WRPERR | PGAERR | SIZERR | PGSERR | OPTWERR;
// NSCR
constexpr uint32_t PG = 1u << 0, PER = 1u << 1, MER1 = 1u << 2, BKER = 1u << 11, BWR = 1u << 14,
                   MER2 = 1u << 15, STRT = 1u << 16, OPTSTRT = 1u << 17, EOPIE = 1u << 24,
                   ERRIE = 1u << 25, OBL_LAUNCH = 1u << 27, OPTLOCK = 1u << 30, LOCK = 1u << 31;
constexpr int kFlashIrq = 6;

}  // namespace

struct FlashModel::Impl {
    FlashConfig cfg;
    std::vector<uint8_t> array = std::vector<uint8_t>(kFlashSize, 0xFF);
    // Both locks start set, so the key sequences must come before any other control write takes
    // effect. optr is what the register shows; optr_programmed is the value an OPTSTRT has
    // committed, and OBL_LAUNCH copies it back into optr.
    uint32_t acr = 0, nssr = 0, nscr = LOCK | OPTLOCK, optr = 0, optr_programmed = 0;
    unsigned key_step = 0, optkey_step = 0;
    bool locked_out = false;  // a wrong key locks until reset
    bool busy = false;        // an operation runs
    // Kept apart from busy so that the callback ending an operation, which clears busy, cannot end
    // a simulated hang.
    bool busy_stuck = false;
    bool stick_at_erase = false;
    // Write buffer: quad-word (16 bytes) or burst (128 bytes).
    uint32_t buf_addr = 0;
    // Bytes collected so far. Zero means no unit is open, and the next store then fixes the
    // address and size.
    uint32_t buf_len = 0;
    uint32_t buf_size = 0;
    std::array<uint8_t, 128> buf{};
    // Array page numbers whose next operation is to fail. Being sets, they hold a page once even
    // if it is injected twice before it is used.
    std::set<uint32_t> erase_faults, program_faults;
    uint32_t erases = 0, quad_words = 0, bursts = 0;
    std::vector<uint32_t> page_erases = std::vector<uint32_t>(kFlashPageCount);
    std::vector<uint32_t> page_programs = std::vector<uint32_t>(kFlashPageCount);
    std::vector<std::string> misuse;

    class Regs : public RegisterModel {
      public:
        explicit Regs(Impl* m) : m_(m) {}
        const char* name() const override { return "FLASH"; }
        uint32_t read(uint32_t off, unsigned size) override { return m_->reg_read(off, size); }
        void write(uint32_t off, uint32_t v, unsigned size) override {
            m_->reg_write(off, v, size);
        }

      private:
        Impl* m_;
    };
    class Array : public RegisterModel {
      public:
        explicit Array(Impl* m) : m_(m) {}
        const char* name() const override { return "FLASH array"; }
        uint32_t read(uint32_t off, unsigned size) override {
            uint32_t v = 0;
            // On a little-endian host a narrow read fills the low bytes of v and the rest stays
            // zero. The offset is not checked here, so it must already lie inside the mapped
            // window.
            std::memcpy(&v, m_->array.data() + off, size);
            return v;
        }
        // The array is read 128 bits at a time: a line costs ACR.LATENCY
        // wait states plus one cycle, each further word of it one cycle from
        // the line buffer (no prefetch counted).
        Nanoseconds read_block(uint32_t off, uint8_t* dst, size_t size) override {
            std::memcpy(dst, m_->array.data() + off, size);
            // An empty read must leave before the line count: with size 0, off + size - 1 names
            // the byte before the read and wraps at offset 0.
            if (size == 0)
                return 0;
            // Counts the lines touched rather than dividing the size. Four bytes at 0x1E end at
            // 0x21, which gives 2 - 1 + 1 = 2 lines and 8 - 7 + 1 = 2 words; with a latency of 4
            // that is 2 * 5 + 0 = 10 cycles.
            const uint64_t lines = (off + size - 1) / 16 - off / 16 + 1;
            const uint64_t words = (off + size - 1) / 4 - off / 4 + 1;
            const uint64_t cycles = lines * ((m_->acr & 0xF) + 1) + (words - lines);
            const uint64_t hz = core_clock_hz();
            // Rounds up to whole nanoseconds: 10 cycles at 160 MHz are 62.5 ns and count as 63.
            return (cycles * kSecond + hz - 1) / hz;
        }
        void write(uint32_t off, uint32_t v, unsigned size) override {
            m_->array_write(off, v, size);
        }

      private:
        Impl* m_;
    };
    // Both adapters point back at this object, so an Impl has to stay at one address while they
    // are mapped.
    Regs regs{this};
    Array array_model{this};

    // Common path for misuse. Passing 0 for bits records a misuse that has no status bit of its
    // own.
    void flag(uint32_t bits, const std::string& why) {
        nssr |= bits;
        misuse.push_back(why);
        bus_report(regs, why);
        update_irq();
    }

    // The interrupt is a level worked out from the latched flags, so it stays high after an
    // operation ends. Clearing EOP or OPERR through NSSR calls this again to drop it.
    void update_irq() {
        irq_set_level(kFlashIrq,
                      ((nscr & EOPIE) && (nssr & EOP)) || ((nscr & ERRIE) && (nssr & OPERR)));
    }

    // BSY and WDW are worked out at each read instead of being latched in nssr, so they follow the
    // operation and the buffer without being cleared by hand.
    uint32_t status() const {
        uint32_t v = nssr;
        if (busy || busy_stuck)
            v |= BSY;
        if (buf_len > 0)
            v |= WDW;
        return v;
    }

    uint32_t reg_read(uint32_t off, unsigned size) {
        switch (off) {
            case ACR:
                return acr;
            case NSSR:
                return status();
            case NSCR:
                return nscr;
            case OPTR:
                return optr;
            case NSKEYR:
            case OPTKEYR:
                return 0;
            // These offsets read as zero without a report, but writes to them fall through to the
            // default case of reg_write and are reported.
            case SECSR:
            case SECCR:
            case ECCR:
            case OPSR:
                return 0;
            default:
                bus_report(regs, "read of unimplemented register");
                return 0;
        }
    }

    void reg_write(uint32_t off, uint32_t v, unsigned size) {
        if (size != 4) {
            flag(0, "flash register written with a narrow access");
            return;
        }
        switch (off) {
            case ACR:
                acr = v;
                return;
            case NSKEYR:
                unlock_step(v);
                return;
            case OPTKEYR:
                opt_unlock_step(v);
                return;
            case NSSR:
                // Writing a one clears a flag and writing a zero keeps it: 0x08 clears PROGERR and
                // leaves EOP alone.
                nssr &= ~(v & kClearable);
                update_irq();
                return;
            case NSCR:
                write_cr(v);
                return;
            case OPTR:
                if (nscr & OPTLOCK) {
                    flag(0, "FLASH_OPTR written while OPTLOCK is set: ignored");
                    return;
                }
                optr = v;
                return;
            default:
                bus_report(regs, "write of unimplemented register");
        }
    }

    // KEY1 moves to step 1 and KEY2 then clears LOCK. Any other value, including KEY1 sent twice,
    // sets locked_out, which nothing in Impl clears, so a new model is needed. A full sequence
    // sent while already unlocked changes nothing.
    void unlock_step(uint32_t v) {
        if (locked_out) {
            flag(0, "FLASH_NSKEYR written after a wrong key: locked until reset");
            return;
        }
        if (key_step == 0 && v == KEY1) {
            key_step = 1;
        } else if (key_step == 1 && v == KEY2) {
            key_step = 0;
            nscr &= ~LOCK;
        } else {
            key_step = 0;
            locked_out = true;
            flag(0, "wrong FLASH_NSKEYR sequence: controller locked until reset");
        }
    }

    // Needs LOCK cleared first. Unlike in unlock_step, a wrong key here only restarts the
    // sequence, so firmware can try again.
    void opt_unlock_step(uint32_t v) {
        if (nscr & LOCK) {
            flag(0, "FLASH_OPTKEYR written while LOCK is set: ignored");
            return;
        }
        if (optkey_step == 0 && v == OPTKEY1) {
            optkey_step = 1;
        } else if (optkey_step == 1 && v == OPTKEY2) {
            optkey_step = 0;
            nscr &= ~OPTLOCK;
        } else {
            optkey_step = 0;
            flag(0, "wrong FLASH_OPTKEYR sequence");
        }
    }

    // The order matters: the checks compare v with the old nscr, then nscr is stored, and only
    // then do operations start, because start_erase and start_option_program read their mode, page
    // and lock bits from nscr. One write of PER, a page and STRT therefore works.
    void write_cr(uint32_t v) {
        if (nscr & LOCK) {
            if (v & LOCK)
                return;  // relocking a locked controller is harmless
            flag(0, "FLASH_NSCR written while LOCK is set: ignored");
            return;
        }
        if (v & LOCK) {
            // Locking also sets OPTLOCK, so both key sequences are needed again. Start bits in the
            // same write start nothing.
            nscr = (v & ~(STRT | OPTSTRT)) | OPTLOCK;
            key_step = 0;
            return;
        }
        bool start = v & STRT;
        bool opt_start = v & OPTSTRT;
        bool obl = v & OBL_LAUNCH;
        // The exclusive or picks the bits that change; 0xFF << 3 is the page number field.
        // Interrupt enables may change while an operation runs.
        if (busy && ((v ^ nscr) & (PG | PER | BWR | BKER | (0xFFu << 3)))) {
            flag(PGSERR, "FLASH_NSCR operation bits changed while BSY is set");
        }
        if (buf_len > 0 && ((v ^ nscr) & (PG | BWR))) {
            flag(PGSERR, "PG or BWR changed with the write buffer partly filled");
            // The words collected so far are dropped; none of them has reached the array.
            buf_len = 0;
        }
        // OPTLOCK is only cleared by the key sequence.
        nscr = (v & ~(STRT | OPTSTRT | OBL_LAUNCH)) | (nscr & OPTLOCK);
        if (start)
            start_erase();
        if (opt_start)
            start_option_program();
        // Undoes an OPTR write that no finished OPTSTRT has committed. With OPTSTRT in the same
        // write, the reload still sees the older value, as the commit comes 10 ms later.
        if (obl)
            optr = optr_programmed;
    }

    void start_erase() {
        if (busy || busy_stuck) {
            flag(PGSERR, "erase started while an operation runs");
            return;
        }
        if ((nscr & PER) && (nscr & PG)) {
            flag(PGSERR, "erase started with PG and PER both set");
            return;
        }
        if (nscr & (MER1 | MER2)) {
            flag(0, "mass erase is not modelled");
            return;
        }
        if (!(nscr & PER)) {
            flag(PGSERR, "STRT without PER");
            return;
        }
        // The callback below clears only busy, so the erase of a valid page still finishes in the
        // array while BSY stays set.
        if (stick_at_erase)
            busy_stuck = true;
        uint32_t pnb = (nscr >> 3) & 0xFF;
        // With 256 pages per bank, page number 2 with BKER set is array page 2 + 256 = 258.
        uint32_t page = pnb + ((nscr & BKER) ? cfg.pages_per_bank : 0);
        // The first test matters for smaller banks: with 128 pages per bank, number 130 without
        // BKER would otherwise reach into bank 2. The second guards the end of the array.
        if (pnb >= cfg.pages_per_bank || page >= kFlashPageCount) {
            flag(PGSERR, "erase of a page number beyond the bank");
            return;
        }
        busy = true;
        // The page is captured by value because firmware may rewrite NSCR before the erase ends.
        schedule_in(cfg.timings.page_erase, [this, page] {
            busy = false;
            // Failed erases count here too, while page_erases counts only those that succeed.
            ++erases;
            // Erasing from the set returns how many entries went, so this line both tests for an
            // injected fault and uses it up.
            if (erase_faults.erase(page)) {
                nssr |= OPERR;
            } else {
                std::fill_n(array.begin() + page * kFlashPageSize, kFlashPageSize, 0xFF);
                ++page_erases[page];
            }
            // EOP is latched only if EOPIE is set when the operation ends, so firmware that polls
            // without it must watch BSY.
            if (nscr & EOPIE)
                nssr |= EOP;
            update_irq();
        });
    }

    void start_option_program() {
        if (nscr & OPTLOCK) {
            flag(0, "OPTSTRT while OPTLOCK is set: ignored");
            return;
        }
        if (busy || busy_stuck) {
            flag(PGSERR, "OPTSTRT while an operation runs");
            return;
        }
        busy = true;
        // Copied at the start, so an OPTR write during the 10 ms does not change what is
        // committed.
        uint32_t value = optr;
        schedule_in(10 * kMillisecond, [this, value] {
            busy = false;
            optr_programmed = value;
            if (nscr & EOPIE)
                nssr |= EOP;
            update_irq();
        });
    }

    // Checks go from access width to mode to alignment, and the first that fails drops the store.
    void array_write(uint32_t off, uint32_t v, unsigned size) {
        if (size != 4) {
            flag(SIZERR, "flash array written with an access narrower than 32 bits");
            return;
        }
        if (!(nscr & PG) || (nscr & LOCK)) {
            flag(PGSERR, "flash array written without PG (or while locked)");
            return;
        }
        if (nscr & PER) {
            flag(PGSERR, "flash array written with PER set");
            return;
        }
        // Outside burst mode a new unit cannot be opened while an operation runs. In burst mode
        // the buffer may fill meanwhile, and program_buffer tests busy again once it is full.
        if (busy && buf_len == 0 && !(nscr & BWR)) {
            flag(PGSERR, "flash array written while a quad-word is being programmed");
            return;
        }
        uint32_t unit = (nscr & BWR) ? 128 : 16;
        if (buf_len == 0) {
            if (off % unit != 0) {
                flag(PGAERR, "first store of a quad-word or burst not aligned to its size");
                return;
            }
            buf_addr = off;
            buf_size = unit;
        } else if (off != buf_addr + buf_len || unit != buf_size) {
            // Stores must ascend without gaps: after words at 0x00 and 0x04 only 0x08 fits. A
            // store that breaks the run discards the collected words and is not taken as the first
            // word of a new unit.
            flag(PGAERR, "store outside the quad-word or burst being filled");
            buf_len = 0;
            return;
        }
        std::memcpy(buf.data() + buf_len, &v, 4);
        buf_len += 4;
        if (buf_len == buf_size)
            program_buffer();
    }

    void program_buffer() {
        uint32_t addr = buf_addr, len = buf_len;
        // The callback gets its own copy, since later stores may refill buf before the program
        // ends.
        std::array<uint8_t, 128> data = buf;
        // Emptied before the busy test, so a refused unit is discarded and the next store opens a
        // new one.
        buf_len = 0;
        if (busy || busy_stuck) {
            flag(PGSERR, "program started while an operation runs");
            return;
        }
        busy = true;
        Nanoseconds t = len == 128 ? cfg.timings.burst : cfg.timings.quad_word;
        schedule_in(t, [this, addr, len, data] {
            busy = false;
            uint32_t page = addr / kFlashPageSize;
            if (len == 128)
                ++bursts;
            else
                ++quad_words;
            if (program_faults.erase(page)) {
                nssr |= PROGERR;
            } else {
                // The whole unit must read 0xFF. Programming the same data twice is refused as
                // well, unless that data was all 0xFF.
                bool erased = std::all_of(array.begin() + addr, array.begin() + addr + len,
                                          [](uint8_t b) { return b == 0xFF; });
                if (!erased) {
                    flag(PROGERR, "programming a quad-word that is not erased");
                } else {
                    std::memcpy(array.data() + addr, data.data(), len);
                    ++page_programs[page];
                }
            }
            if (nscr & EOPIE)
                nssr |= EOP;
            update_irq();
        });
    }

    void load(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot open flash image " + path);
        // Read into a temporary first, so a file that is too large is rejected before the array
        // changes.
        std::vector<char> data((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        if (data.size() > array.size())
            throw std::runtime_error("flash image " + path + " is larger than 4 MiB");
        std::memcpy(array.data(), data.data(), data.size());
    }
};

namespace {
// The model constructed last. This pointer does not own it.
FlashModel* g_flash = nullptr;
}

FlashModel::FlashModel(const FlashConfig& config) : impl_(std::make_unique<Impl>()) {
    impl_->cfg = config;
    impl_->optr = config.optr;
    impl_->optr_programmed = config.optr;
    // Loading can throw, and a destructor does not run when its constructor throws. It therefore
    // comes before the bus mappings, which would otherwise outlive the Impl.
    if (!config.image_path.empty())
        impl_->load(config.image_path);
    bus_map(kRegBase, 0x400, &impl_->regs);
    bus_map(kFlashBase, kFlashSize, &impl_->array_model);
    g_flash = this;
}

FlashModel::~FlashModel() {
    bus_unmap(&impl_->regs);
    bus_unmap(&impl_->array_model);
    // A replacement model may have been built before this one is destroyed, and its pointer must
    // survive.
    if (g_flash == this)
        g_flash = nullptr;
}

const std::vector<uint8_t>& FlashModel::contents() const {
    return impl_->array;
}

void FlashModel::save(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(impl_->array.data()),
              static_cast<std::streamsize>(impl_->array.size()));
    // One test also covers a failed open, because a stream that failed to open stays failed
    // through write.
    if (!out)
        throw std::runtime_error("cannot write flash image " + path);
}

// Takes an array page number, so a page in bank 2 needs pages_per_bank added.
void FlashModel::inject_erase_error(uint32_t page) {
    impl_->erase_faults.insert(page);
}
void FlashModel::inject_program_error(uint32_t page) {
    impl_->program_faults.insert(page);
}
void FlashModel::set_busy_stuck(bool stuck) {
    impl_->busy_stuck = stuck;
}
void FlashModel::stick_busy_at_next_erase() {
    impl_->stick_at_erase = true;
}
uint32_t FlashModel::erase_count() const {
    return impl_->erases;
}
uint32_t FlashModel::quad_word_count() const {
    return impl_->quad_words;
}
uint32_t FlashModel::burst_count() const {
    return impl_->bursts;
}
uint32_t FlashModel::page_erase_count(uint32_t page) const {
    return page < kFlashPageCount ? impl_->page_erases[page] : 0;
}
uint32_t FlashModel::page_program_count(uint32_t page) const {
    return page < kFlashPageCount ? impl_->page_programs[page] : 0;
}
const std::vector<std::string>& FlashModel::misuse() const {
    return impl_->misuse;
}

FlashModel* flash_model() {
    return g_flash;
}

}  // namespace sim
