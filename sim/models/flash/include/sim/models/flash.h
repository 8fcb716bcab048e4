// Model of the flash controller (non-secure registers) and its 4 MiB array.
//
// Two banks of 256 pages of 8 KiB at 0x08000000. The controller checks the
// protocol the way the chip flags it: KEYR unlock sequence (a wrong key locks
// until reset and raises a bus error on the access), OPTKEYR sequence, PGSERR
// for a store without PG, for PG and PER together, or for a program/erase
// started while another runs; PGAERR for a store that crosses a quad-word or is
// not 64-bit aligned in the pair; PROGERR for programming a quad-word that is
// not erased; SIZERR for a store that is not 64-bit; WRPERR is never raised
// (no protection configured). Timings (datasheet typical values): page erase
// 1.5 ms, quad-word 118 µs, burst of 8 quad-words 384 µs (512 µs is the
// burst's maximum, which firmware time-outs must allow); BSY is set for the
// duration, WDW while a quad-word or burst buffer is partly filled, EOP at the
// end when EOPIE is set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/time.h"

namespace sim {

struct FlashTimings {
    Nanoseconds page_erase = 1'500'000;
    Nanoseconds quad_word = 118'000;
    Nanoseconds burst = 384'000;
};

constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kFlashPageSize = 8192;
constexpr uint32_t kFlashSize = 4u * 1024 * 1024;
constexpr uint32_t kFlashPageCount = kFlashSize / kFlashPageSize;

struct FlashConfig {
    // Loaded at construction when not empty: missing bytes read as erased; a file
    // larger than the array is an error (std::runtime_error).
    std::string image_path;
    FlashTimings timings;
    // Pages per bank of the part (its flash-size word / 16): bank 2 starts
    // at base + pages_per_bank x 8 KiB. 256 for the 4 MiB part.
    uint32_t pages_per_bank = 256;
    // Option register at power-on (PA15_PUPEN set, as a fresh chip ships).
    uint32_t optr = 0x1FEFF8AA | (1u << 28);
};

class FlashModel {
  public:
    explicit FlashModel(const FlashConfig& config = {});
    ~FlashModel();
    FlashModel(const FlashModel&) = delete;
    FlashModel& operator=(const FlashModel&) = delete;

    // The whole array (4 MiB).
    const std::vector<uint8_t>& contents() const;
    // Writes the array to `path` (std::runtime_error on an I/O failure).
    void save(const std::string& path) const;

    // Faults: the next erase of `page` ends with OPERR; the next program into
    // `page` ends with PROGERR; BSY never clears once set (a hung controller).
    void inject_erase_error(uint32_t page);
    void inject_program_error(uint32_t page);
    void set_busy_stuck(bool stuck);
    // BSY sticks from the start of the next page erase on (a controller that
    // hangs in the middle of an update rather than at start-up).
    void stick_busy_at_next_erase();

    // Counts, for tests and benchmarks.
    uint32_t erase_count() const;
    uint32_t quad_word_count() const;
    uint32_t burst_count() const;
    // Per page (0 to kFlashPageCount - 1, 0 beyond): the erases and the program
    // operations (quad-words and bursts) that completed without an error since
    // construction.
    uint32_t page_erase_count(uint32_t page) const;
    uint32_t page_program_count(uint32_t page) const;
    // Messages of protocol misuse reported so far.
    const std::vector<std::string>& misuse() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// The instance currently mapped (nullptr when none).
FlashModel* flash_model();

}  // namespace sim
