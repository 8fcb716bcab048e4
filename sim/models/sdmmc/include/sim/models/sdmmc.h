// The SDMMC1 controller of the STM32U5: command path, data path with its FIFO
// and internal DMA (IDMA), and the interrupt line, with the bus timing of the
// card clock and bus width that software programs.
//
// The card sits in the slot as a separate model (sd_card.h); an empty slot
// answers nothing. Protocol misuse (a command while one is running, a DMA
// buffer that is not word aligned, an access to an unimplemented register) is
// reported through sim::bus_report.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/bus.h"
#include "sim/models/sd_card.h"
#include "sim/time.h"

namespace sim {

class SdmmcModel : public RegisterModel {
  public:
    // Maps itself at the SDMMC1 window.
    explicit SdmmcModel(uint64_t kernel_clock_hz = 160000000);
    ~SdmmcModel() override;

    const char* name() const override { return "SDMMC1"; }
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    void reset() override;

    // Puts a card in the slot (null: empty slot).
    void insert(std::shared_ptr<Card> card);
    Card* card() { return card_.get(); }

    void set_kernel_clock_hz(uint64_t hz) { kernel_hz_ = hz; }
    // The card clock software has programmed now.
    uint64_t card_clock_hz() const;
    uint32_t bus_width() const;
    // Highest card clock seen while a storage block moved, and the number of
    // data bytes moved (benchmarks compare throughput with the bus limit).
    uint64_t data_clock_hz() const { return data_clock_hz_; }
    uint64_t bytes_moved() const { return bytes_moved_; }
    uint64_t commands() const { return commands_; }

  private:
    void start_command(uint32_t cmdr);
    void finish_command(uint32_t cmdr, uint32_t arg);
    void start_data();
    void schedule_block(uint32_t n, Nanoseconds at);
    void block_done(uint64_t gen, uint32_t n);
    void stop_data();
    void data_error(uint32_t flag);
    Nanoseconds cycles(uint64_t n) const;
    uint32_t status() const;
    void update_irq();

    std::shared_ptr<Card> card_;
    uint64_t kernel_hz_;
    uint32_t power_ = 0, clkcr_ = 0, argr_ = 0, cmdr_ = 0, respcmd_ = 0, resp_[4] = {};
    uint32_t dtimer_ = 0, dlen_ = 0, dctrl_ = 0, dcount_ = 0, sta_ = 0, mask_ = 0;
    uint32_t idmactrl_ = 0, idmabsize_ = 0, idmabase_ = 0;
    bool cmd_active_ = false;
    uint32_t cmdr_running_ = 0;
    bool data_active_ = false;
    bool busy_d0_ = false;
    bool data_armed_ = false;  // CMDTRANS seen: the data path starts with the command
    uint64_t gen_ = 0;
    EventId cmd_event_ = 0;
    std::vector<uint8_t> fifo_;
    size_t fifo_pos_ = 0;
    uint32_t blocks_total_ = 0;
    uint32_t block_size_ = 512;
    uint64_t data_clock_hz_ = 0;
    uint64_t bytes_moved_ = 0;
    uint64_t commands_ = 0;
};

// The controller `updater-sim run` set up (nullptr before its set-up step).
SdmmcModel* sdmmc_model();

}  // namespace sim
