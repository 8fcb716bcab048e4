// Memory cards on the SDMMC bus: an SD card (SDHC/SDXC) and an eMMC device,
// both backed by a raw image file.
//
// The controller model (sdmmc.h) carries commands and data blocks; a card
// answers commands from its state machine, owns its registers and its storage,
// and says how long each phase takes. Faults are set through `CardFaults`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/time.h"

namespace sim {

// A raw image mapped into memory. By default the mapping is private: writes
// reach only this run's copy and the file never changes. With `write_back`
// the card writes through to the file.
class CardImage {
  public:
    // Throws std::runtime_error when the file cannot be opened or its size is
    // not a whole number of 512-byte blocks.
    CardImage(const std::string& path, bool write_back = false);
    // An anonymous image of `bytes` zero bytes (tests).
    explicit CardImage(uint64_t bytes);
    ~CardImage();
    CardImage(const CardImage&) = delete;
    CardImage& operator=(const CardImage&) = delete;

    uint64_t size() const { return size_; }
    uint64_t block_count() const { return size_ / 512; }
    uint8_t* data() { return data_; }
    // Notes that [offset, offset + length) changed (the card calls it for
    // every written block; so must anyone writing through data()).
    void mark_dirty(uint64_t offset, uint64_t length);
    // Writes the current contents to `path` (the run's output card), sparse:
    // the source file's data ranges and every changed chunk.
    void save(const std::string& path) const;

  private:
    static constexpr uint64_t kChunk = 64 * 1024;
    std::string source_;
    uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    std::vector<bool> dirty_;
};

// Copies `length` bytes at `src_offset` of file `src` to `dst_offset` of file
// `dst` (created when missing), skipping the source's holes so that the copy
// stays sparse. Throws std::runtime_error on failure.
void copy_file_range_sparse(const std::string& src, uint64_t src_offset, uint64_t length,
                            const std::string& dst, uint64_t dst_offset);

// Faults on request. Operations are data commands (single or multiple block
// reads and writes) counted from power-on.
struct CardFaults {
    bool absent = false;                        // no card in the slot: nothing answers
    bool write_protected = false;               // writes answer WP_VIOLATION
    std::optional<uint64_t> read_error_block;   // data CRC error when this block is read
    std::optional<uint64_t> write_error_block;  // this block is not programmed, CRC status bad
    std::optional<uint64_t> fail_after_ops;     // every data operation after N fails
    std::optional<uint64_t> stop_after_ops;     // after N operations the card stops answering
    Nanoseconds extra_busy = 0;                 // added programming time after every write
    std::optional<uint64_t>
        cut_after_writes;  // power goes as write command N + 1 sends its first block
};

enum class CardState : uint8_t {
    Idle = 0,
    Ready = 1,
    Ident = 2,
    Standby = 3,
    Transfer = 4,
    Sending = 5,
    Receiving = 6,
    Programming = 7,
    Disconnected = 8,
    Inactive = 15,
};

enum class ResponseKind { None, R1, R1b, R2, R3, R6, R7 };

struct CardResponse {
    bool answered = false;   // false: the card stays silent (command time-out)
    uint32_t words[4] = {};  // RESP1..RESP4 as the controller presents them
    uint8_t index = 0;       // command index echoed in the response
    Nanoseconds busy = 0;    // R1b: time the card holds D0 low after the response
};

// What a data command asks of the bus.
struct DataPhase {
    bool active = false;
    bool to_host = true;  // card to host
    uint32_t block_size = 512;
    bool open_ended = false;   // multiple block command: runs until CMD12
    uint64_t first_block = 0;  // storage blocks, for block commands
    bool storage = false;      // moves storage blocks (otherwise register data)
    std::vector<uint8_t> reg;  // register data sent to the host (SCR, SD status, EXT_CSD)
};

enum class BlockResult { Ok, CrcError, Timeout };

class Card {
  public:
    virtual ~Card() = default;
    virtual const char* name() const = 0;

    // Power cycle: back to the idle state, operation counter kept.
    virtual void power_on();
    // `clock_hz` is the card clock at the moment of the command; a card driven
    // faster than its current mode allows fails the command.
    CardResponse command(uint8_t index, uint32_t arg, uint64_t clock_hz);
    // The data phase the last accepted command started, if any.
    const DataPhase& data_phase() const { return phase_; }

    // Moves block `n` of the current storage data phase (0-based within the
    // phase). `buf` holds `block_size` bytes.
    BlockResult read_block(uint32_t n, uint8_t* buf);
    BlockResult write_block(uint32_t n, const uint8_t* buf);
    // Ends the data phase (data end, or CMD12 ended it); returns the card to
    // the transfer state once programming finishes.
    void end_data_phase();

    // Timing of the data phase at the card: latency before the first read
    // block, between read blocks, and the programming time of a written block.
    virtual Nanoseconds read_access_time() const { return 80 * kMicrosecond; }
    virtual Nanoseconds read_gap_time() const { return 1 * kMicrosecond; }
    virtual Nanoseconds program_time() const { return 8 * kMicrosecond; }

    uint32_t bus_width() const { return bus_width_; }
    bool ddr() const { return false; }
    uint64_t max_clock_hz() const;
    CardState state() const { return state_; }
    uint32_t rca() const { return rca_; }
    uint64_t operations() const { return ops_; }
    CardFaults& faults() { return faults_; }
    CardImage& image() { return *image_; }
    // Block count the card reports (its CSD or EXT_CSD).
    uint64_t block_count() const { return blocks_; }
    // Time at which the card finishes programming (busy on D0 until then).
    Nanoseconds busy_until() const { return busy_until_; }

  protected:
    explicit Card(std::shared_ptr<CardImage> image) : image_(std::move(image)) {}

    virtual CardResponse handle(uint8_t index, uint32_t arg) = 0;
    CardResponse r1(uint8_t index, uint32_t extra = 0);
    CardResponse r1b(uint8_t index, Nanoseconds busy, uint32_t extra = 0);
    CardResponse r2(const uint8_t reg[16]);
    CardResponse illegal();
    uint32_t status_bits();
    // Common data commands: 12, 13, 16, 17, 18, 24, 25. Returns false when
    // `index` is not one of them.
    bool common_command(uint8_t index, uint32_t arg, CardResponse& out);
    virtual bool block_addressed() const = 0;
    virtual bool high_speed() const = 0;
    virtual uint64_t default_max_hz() const = 0;
    virtual uint64_t high_speed_max_hz() const = 0;

    std::shared_ptr<CardImage> image_;
    uint64_t blocks_ = 0;
    CardFaults faults_;
    CardState state_ = CardState::Idle;
    uint32_t rca_ = 0;
    uint32_t bus_width_ = 1;
    uint32_t block_len_ = 512;
    uint32_t pending_errors_ = 0;  // reported once in the next R1
    bool app_cmd_ = false;
    uint64_t ops_ = 0;
    uint64_t write_commands_ = 0;
    DataPhase phase_;
    Nanoseconds busy_until_ = 0;
    uint64_t blocks_moved_ = 0;
    uint64_t last_clock_hz_ = 0;

  private:
    bool data_fault(uint64_t block, bool write) const;
};

// SDHC/SDXC card, physical layer version 3 (CMD8, ACMD41 with HCS, CMD6 high
// speed, ACMD6 4-bit bus, ACMD13 SD status, ACMD51 SCR).
class SdCard : public Card {
  public:
    explicit SdCard(std::shared_ptr<CardImage> image);
    const char* name() const override { return "SD card"; }
    void power_on() override;

    static constexpr uint64_t kDefaultSpeedHz = 25000000;
    static constexpr uint64_t kHighSpeedHz = 50000000;

    const uint8_t* cid() const { return cid_; }
    const uint8_t* csd() const { return csd_; }

  protected:
    CardResponse handle(uint8_t index, uint32_t arg) override;
    bool block_addressed() const override { return true; }
    bool high_speed() const override { return high_speed_; }
    uint64_t default_max_hz() const override { return kDefaultSpeedHz; }
    uint64_t high_speed_max_hz() const override { return kHighSpeedHz; }

  private:
    CardResponse app_command(uint8_t index, uint32_t arg);
    uint8_t cid_[16] = {};
    uint8_t csd_[16] = {};
    bool high_speed_ = false;
    bool v2_ = false;
    unsigned acmd41_polls_ = 0;
};

// eMMC device, JEDEC 4.5 style: sector addressed, EXT_CSD, CMD6 SWITCH of
// BUS_WIDTH, HS_TIMING and POWER_CLASS, high speed 52 MHz (no DDR).
class EmmcCard : public Card {
  public:
    explicit EmmcCard(std::shared_ptr<CardImage> image);
    const char* name() const override { return "eMMC"; }
    void power_on() override;

    static constexpr uint64_t kDefaultSpeedHz = 26000000;
    static constexpr uint64_t kHighSpeedHz = 52000000;
    static constexpr uint32_t kOcrSectorMode = 0xC0FF8080;

    const uint8_t* ext_csd() const { return ext_csd_; }

  protected:
    CardResponse handle(uint8_t index, uint32_t arg) override;
    bool block_addressed() const override { return true; }
    bool high_speed() const override { return ext_csd_[185] != 0; }
    uint64_t default_max_hz() const override { return kDefaultSpeedHz; }
    uint64_t high_speed_max_hz() const override { return kHighSpeedHz; }

  private:
    uint8_t cid_[16] = {};
    uint8_t csd_[16] = {};
    uint8_t ext_csd_[512] = {};
    unsigned cmd1_polls_ = 0;
};

// Writes `value` into the bit field [start, start + width) of a 128-bit
// register stored most significant byte first (bit 127 is reg[0] bit 7).
void set_register_bits(uint8_t* reg, size_t reg_bytes, unsigned start, unsigned width,
                       uint64_t value);

}  // namespace sim
