// Models of the system blocks: RCC (oscillators, PLL1 lock, clock switch,
// enable and reset registers, kernel clock selectors), PWR, flash ACR, ICACHE,
// SYSCFG, RTC and TAMP with its backup registers, backup SRAM, RNG, DBGMCU, the
// OTP board-identification word and the flash-size word.
//
// Retained state (backup SRAM, backup registers, RTC) survives a reset of the
// simulated run when the same state file is given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/time.h"

#ifndef KELO_BOARD_HW_TARGET
#error "KELO_BOARD_HW_TARGET comes from the build (sim/models/system/CMakeLists.txt)"
#endif

namespace sim {

struct SystemConfig {
    // Hardware target number in the board's identification word: by default
    // the board this build's image is made for (the build's KELO_HW_TARGET).
    uint8_t hw_target = KELO_BOARD_HW_TARGET;
    // Retained state: loaded when the file exists, written on every write to
    // backup SRAM or a backup register, and by save_state().
    std::string state_path;
    // Device-time delays of the oscillators and the PLL.
    Nanoseconds hse_startup = 2 * kMillisecond;
    Nanoseconds lse_startup = 300 * kMillisecond;
    Nanoseconds pll_lock = 40 * kMicrosecond;
    uint32_t hse_hz = 16'000'000;
    // Value of the flash-size data word (KiB); 0 or 0xFFFF model an unreadable word.
    uint16_t flash_size_kib = 4096;
};

class SystemModel {
  public:
    explicit SystemModel(const SystemConfig& config = {});
    ~SystemModel();
    SystemModel(const SystemModel&) = delete;
    SystemModel& operator=(const SystemModel&) = delete;

    // Writes backup SRAM, backup registers and the RTC to the state file.
    void save_state() const;

    // Fault injection: HSE clock-security failure (NMI), LSE failure (tamper
    // interrupt) with the crystal dead or still running, RNG seed error.
    void fail_hse();
    void fail_lse(bool crystal_stops);
    void rng_seed_error();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// Frequency of the system clock (SYSCLK) as the RCC is programmed now.
uint32_t rcc_sysclk_hz();
// Kernel clock of USART/UART `index` (0-5 as KeloHalSerialId) from its selector.
uint32_t rcc_usart_kernel_hz(int index);
// True while the clock of the peripheral with enable bit `bit` in enable
// register at RCC offset `enr_offset` is on.
bool rcc_clock_enabled(uint32_t enr_offset, uint32_t bit);

}  // namespace sim
