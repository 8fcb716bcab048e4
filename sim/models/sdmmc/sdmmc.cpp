/*
 * Models an SD/MMC host controller at register level, turning register accesses into timed events
 * against a Card. A CMDR write with the enable bit schedules finish_command, which hands the
 * command to the card, latches the outcome in sta_ and may start the data path. Data then moves
 * one block per event: start_data checks the setup, then schedule_block and block_done alternate
 * until the last block, an error or a stop. The card's data phase is looked at once, in
 * start_data, so it has to be open by then. Block and data-timeout events carry a copy of gen_ and
 * do nothing once it has moved on.
 */
#include "sim/models/sdmmc.h"

#include <cstdio>
#include <cstring>

#include "sim/irq.h"
#include "sim/models/sdmmc_regs.h"

namespace sim {

namespace {
constexpr uint32_t kCommandBits = 48;
constexpr uint32_t kResponseGap = 8;  // N_CR: card clocks before the response
constexpr uint32_t kShortBits = 48;
constexpr uint32_t kLongBits = 136;
}  // namespace

// Maps the model at the fixed SDMMC1 address range; the destructor takes the mapping away again.
SdmmcModel::SdmmcModel(uint64_t kernel_clock_hz) : kernel_hz_(kernel_clock_hz) {
    bus_map(sdmmc::SDMMC1_BASE, sdmmc::SDMMC1_SIZE, this);
}

SdmmcModel::~SdmmcModel() {
    gen_++;
    // finish_command runs through a captured this and has no gen_ check, so a pending command
    // event has to be cancelled. Zero means none is pending.
    if (cmd_event_ != 0)
        cancel(cmd_event_);
    bus_unmap(this);
}

// Power-up happens in write(), when POWER changes to on. A card inserted after that change gets no
// power_on() until the firmware switches the power off and on again.
void SdmmcModel::insert(std::shared_ptr<Card> card) {
    card_ = std::move(card);
}

// Registers, flags and the FIFO return to zero, while the inserted card and the running totals
// (commands_, bytes_moved_, data_clock_hz_) are kept.
void SdmmcModel::reset() {
    // Queued block and data-timeout events are not cancelled; moving gen_ on makes them return
    // without effect when they fire.
    gen_++;
    if (cmd_event_ != 0)
        cancel(cmd_event_);
    cmd_event_ = 0;
    power_ = clkcr_ = argr_ = cmdr_ = respcmd_ = 0;
    std::memset(resp_, 0, sizeof resp_);
    dtimer_ = dlen_ = dctrl_ = dcount_ = sta_ = mask_ = 0;
    idmactrl_ = idmabsize_ = idmabase_ = 0;
    cmd_active_ = data_active_ = busy_d0_ = data_armed_ = false;
    fifo_.clear();
    fifo_pos_ = 0;
    update_irq();
}

uint64_t SdmmcModel::card_clock_hz() const {
    uint32_t div = clkcr_ & sdmmc::CLKCR_CLKDIV_MASK;
    // A divider of 0 passes the kernel clock straight through; otherwise the clock is divided by
    // twice the field. With a 200 MHz kernel clock, a divider of 2 gives 50 MHz.
    return div == 0 ? kernel_hz_ : kernel_hz_ / (2ull * div);
}

uint32_t SdmmcModel::bus_width() const {
    // Field values other than 1 and 2, including the reset value 0, mean a single data line.
    switch ((clkcr_ & sdmmc::CLKCR_WIDBUS_MASK) >> sdmmc::CLKCR_WIDBUS_POS) {
        case 1:
            return 4;
        case 2:
            return 8;
        default:
            return 1;
    }
}

Nanoseconds SdmmcModel::cycles(uint64_t n) const {
    uint64_t hz = card_clock_hz();
    // Rounds up, so an event does not fire before its last clock has ended: one clock at 48 MHz
    // lasts 20.83 ns and becomes 21.
    return (n * kSecond + hz - 1) / hz;
}

// Combines the latched flags in sta_ with bits worked out on the spot from the activity flags and
// the FIFO. The computed bits are not stored in sta_, so an ICR write can't clear them; they go
// away when their condition does.
uint32_t SdmmcModel::status() const {
    uint32_t s = sta_;
    if (cmd_active_)
        s |= sdmmc::STA_CPSMACT;
    if (data_active_)
        s |= sdmmc::STA_DPSMACT;
    if (busy_d0_)
        s |= sdmmc::STA_BUSYD0;
    // fifo_pos_ marks the first unread byte, so the fill level is the difference. Both values
    // count bytes, which makes the half-full threshold below 32 bytes, or eight words.
    size_t avail = fifo_.size() - fifo_pos_;
    if (avail == 0)
        s |= sdmmc::STA_RXFIFOE | sdmmc::STA_TXFIFOE;
    if (avail >= 32)
        s |= sdmmc::STA_RXFIFOHF;
    return s;
}

// The line is a level: it stays up while any unmasked status bit is set. Code that changes sta_,
// mask_ or the FIFO has to call this afterwards, or the interrupt controller keeps the old level.
void SdmmcModel::update_irq() {
    irq_set_level(sdmmc::SDMMC1_IRQN, (status() & mask_) != 0);
}

uint32_t SdmmcModel::read(uint32_t offset, unsigned size) {
    switch (offset) {
        case sdmmc::POWER:
            return power_;
        case sdmmc::CLKCR:
            return clkcr_;
        case sdmmc::ARGR:
            return argr_;
        // The enable bit drops once the command has gone out.
        case sdmmc::CMDR:
            return cmd_active_ ? cmdr_ : cmdr_ & ~sdmmc::CMDR_CPSMEN;
        case sdmmc::RESPCMDR:
            return respcmd_;
        case sdmmc::RESP1R:
            return resp_[0];
        case sdmmc::RESP2R:
            return resp_[1];
        case sdmmc::RESP3R:
            return resp_[2];
        case sdmmc::RESP4R:
            return resp_[3];
        case sdmmc::DTIMER:
            return dtimer_;
        case sdmmc::DLENR:
            return dlen_;
        case sdmmc::DCTRL:
            return dctrl_;
        case sdmmc::DCNTR:
            return dcount_;
        case sdmmc::STAR:
            return status();
        case sdmmc::ICR:
            return 0;
        case sdmmc::MASKR:
            return mask_;
        case sdmmc::IDMACTRLR:
            return idmactrl_;
        case sdmmc::IDMABSIZER:
            return idmabsize_;
        case sdmmc::IDMABASER:
            return idmabase_;
        default:
            break;
    }
    // The whole 0x40-byte window reads the same queue, so the offset within it does not choose a
    // word.
    if (offset >= sdmmc::FIFOR && offset < sdmmc::FIFOR + 0x40) {
        uint32_t w = 0;
        // Popping the FIFO is progress even when the words repeat; an empty
        // event tells the bus's spin detector so.
        if (fifo_pos_ < fifo_.size())
            schedule_in(0, [] {});
        // Bytes are packed lowest first: 11 22 33 44 in the queue reads as 0x44332211. If fewer
        // than four are left, the upper bytes of the word stay zero, and an empty FIFO reads as 0.
        for (unsigned i = 0; i < 4 && fifo_pos_ < fifo_.size(); i++)
            w |= static_cast<uint32_t>(fifo_[fifo_pos_++]) << (8 * i);
        // Consumed bytes stay in the vector until it is fully drained, which avoids shifting the
        // rest down on every read.
        if (fifo_pos_ == fifo_.size()) {
            fifo_.clear();
            fifo_pos_ = 0;
        }
        update_irq();
        return w;
    }
    char msg[64];
    std::snprintf(msg, sizeof msg, "read of unimplemented register 0x%03x", offset);
    bus_report(*this, msg);
    return 0;
}

void SdmmcModel::write(uint32_t offset, uint32_t value, unsigned size) {
    switch (offset) {
        case sdmmc::POWER:
            // The card is powered up only on the change to on; writing the on value again leaves a
            // running card as it is.
            if ((value & sdmmc::POWER_PWRCTRL_MASK) == sdmmc::POWER_PWRCTRL_ON &&
                (power_ & 3) != 3 && card_)
                card_->power_on();
            power_ = value & 0x1F;
            return;
        case sdmmc::CLKCR:
            clkcr_ = value & 0x003FF3FFu;
            return;
        case sdmmc::ARGR:
            argr_ = value;
            return;
        case sdmmc::CMDR:
            cmdr_ = value;
            if (value & sdmmc::CMDR_CPSMEN)
                start_command(value);
            return;
        case sdmmc::DTIMER:
            dtimer_ = value;
            return;
        case sdmmc::DLENR:
            dlen_ = value & 0x01FFFFFFu;
            return;
        case sdmmc::DCTRL:
            // FIFORST acts as a pulse: it empties the FIFO here and is masked out of the stored
            // value, so it reads back as 0.
            if (value & sdmmc::DCTRL_FIFORST) {
                fifo_.clear();
                fifo_pos_ = 0;
            }
            dctrl_ = value & ~sdmmc::DCTRL_FIFORST;
            // Clearing DTEN alone does not end a running transfer; it takes a write with DTEN
            // clear and FIFORST set.
            if (!(value & sdmmc::DCTRL_DTEN) && data_active_ && (value & sdmmc::DCTRL_FIFORST))
                stop_data();
            // dctrl_ has to be stored before this call because start_data reads the block size and
            // direction from it. Writing DTEN again during a transfer does not restart it.
            if ((value & sdmmc::DCTRL_DTEN) && !data_active_)
                start_data();
            update_irq();
            return;
        case sdmmc::ICR:
            // Writing 1 clears a flag, but only those in STATIC_FLAGS.
            sta_ &= ~(value & sdmmc::STATIC_FLAGS);
            update_irq();
            return;
        case sdmmc::MASKR:
            mask_ = value;
            // A flag may already be latched when it is unmasked, in which case the interrupt has
            // to rise at once.
            update_irq();
            return;
        case sdmmc::IDMACTRLR:
            // Turning the DMA off stops the memory side of a running transfer.
            if (!(value & sdmmc::IDMACTRLR_IDMAEN) && data_active_)
                stop_data();
            idmactrl_ = value & 3;
            return;
        case sdmmc::IDMABSIZER:
            idmabsize_ = value;
            return;
        case sdmmc::IDMABASER:
            idmabase_ = value;
            return;
        case sdmmc::ACKTIMER:
            return;
        default:
            break;
    }
    char msg[80];
    std::snprintf(msg, sizeof msg, "write 0x%08x to unimplemented register 0x%03x", value, offset);
    bus_report(*this, msg);
}

// Accepts a command and schedules its end. With the power off it latches a time-out at once, with
// no clocks passing; while another command is running, the new one is reported and dropped and the
// first carries on.
void SdmmcModel::start_command(uint32_t cmdr) {
    if ((power_ & sdmmc::POWER_PWRCTRL_MASK) != sdmmc::POWER_PWRCTRL_ON) {
        bus_report(*this, "command sent while the card power is off");
        sta_ |= sdmmc::STA_CTIMEOUT;
        update_irq();
        return;
    }
    if (cmd_active_) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "CMD%u written while CMD%u is still on the command line",
                      cmdr & sdmmc::CMDR_CMDINDEX_MASK, cmdr_running_ & sdmmc::CMDR_CMDINDEX_MASK);
        bus_report(*this, msg);
        return;
    }
    // cmdr_ already holds the newest write, even one that gets dropped, so the running command is
    // kept separately for the message above.
    cmdr_running_ = cmdr;
    cmd_active_ = true;
    commands_++;
    // Only noted here; finish_command starts the data once the card has processed the command.
    if (cmdr & sdmmc::CMDR_CMDTRANS)
        data_armed_ = true;
    uint32_t wait = (cmdr & sdmmc::CMDR_WAITRESP_MASK) >> sdmmc::CMDR_WAITRESP_POS;
    // Gives 56 clocks with no response, 104 with a short one and 192 with a long one.
    uint64_t bits = kCommandBits + kResponseGap +
                    (wait == 0   ? 0
                     : wait == 3 ? kLongBits
                                 : kShortBits);
    // A missing response is noticed after the 64-clock response time-out.
    uint32_t arg = argr_;
    // The command and argument are captured now, so later writes to CMDR or ARGR do not alter the
    // one in flight.
    cmd_event_ = schedule_in(cycles(bits), [this, cmdr, arg] { finish_command(cmdr, arg); });
}

// Runs when the command's clocks have passed. The card acts first, then a stop command ends the
// data path, then the response is latched, and last an armed transfer starts, since start_data
// depends on what the card did with the command.
void SdmmcModel::finish_command(uint32_t cmdr, uint32_t arg) {
    cmd_event_ = 0;
    cmd_active_ = false;
    uint8_t index = cmdr & sdmmc::CMDR_CMDINDEX_MASK;
    uint32_t wait = (cmdr & sdmmc::CMDR_WAITRESP_MASK) >> sdmmc::CMDR_WAITRESP_POS;
    CardResponse r;
    if (card_)
        r = card_->command(index, arg, card_clock_hz());
    if (cmdr & sdmmc::CMDR_CMDSTOP) {
        if (data_active_) {
            stop_data();
            // stop_data latches no flag itself, so the abort is recorded here, and only if a
            // transfer was really running.
            sta_ |= sdmmc::STA_DABORT;
        }
        data_armed_ = false;
    }
    if (wait == 0) {
        sta_ |= sdmmc::STA_CMDSENT;
    } else if (!r.answered) {
        sta_ |= sdmmc::STA_CTIMEOUT;
        // Without an answer the armed transfer is dropped, so a failed command starts no data.
        data_armed_ = false;
    } else {
        respcmd_ = r.index;
        std::memcpy(resp_, r.words, sizeof resp_);
        // R3 carries no valid CRC: only the no-CRC wait accepts it cleanly.
        bool no_crc = wait == 1 && r.index == 0x3F;
        // The response words are stored in either case, so firmware can still read them after a
        // CCRCFAIL.
        sta_ |= no_crc ? sdmmc::STA_CCRCFAIL : sdmmc::STA_CMDREND;
        if (r.busy > 0) {
            busy_d0_ = true;
            uint64_t g = gen_;
            schedule_in(r.busy, [this, g] {
                (void)g;
                busy_d0_ = false;
                sta_ |= sdmmc::STA_BUSYD0END;
                update_irq();
            });
        }
    }
    // With DTEN set, the DCTRL write has already started the data path, so only a transfer without
    // DTEN is started from here.
    if (data_armed_ && (dctrl_ & sdmmc::DCTRL_DTEN) == 0) {
        data_armed_ = false;
        start_data();
    }
    update_irq();
}

void SdmmcModel::start_data() {
    // Outdates any event still queued from an earlier transfer before this one schedules its own.
    gen_++;
    data_active_ = true;
    block_size_ = 1u << ((dctrl_ & sdmmc::DCTRL_DBLOCKSIZE_MASK) >> sdmmc::DCTRL_DBLOCKSIZE_POS);
    dcount_ = dlen_;
    blocks_total_ = block_size_ == 0 ? 0 : dlen_ / block_size_;
    // With a block size field of 9, blocks are 512 bytes: a length of 1024 gives two blocks, while
    // 0 or 1000 is refused.
    if (blocks_total_ == 0 || dlen_ % block_size_ != 0) {
        bus_report(*this, "data length is not a whole number of blocks");
        data_error(sdmmc::STA_DCRCFAIL);
        return;
    }
    if ((idmactrl_ & sdmmc::IDMACTRLR_IDMAEN) && (idmabase_ & 3) != 0) {
        bus_report(*this, "IDMA buffer address is not word aligned");
        sta_ |= sdmmc::STA_IDMATE;
        // IDMATE is already latched, so this call passes no further flag and is made for its
        // clean-up and interrupt update.
        data_error(0);
        return;
    }
    if ((idmactrl_ & sdmmc::IDMACTRLR_IDMAEN) && bus_dma_pointer(idmabase_) == nullptr) {
        bus_report(*this, "IDMA buffer address maps no memory");
        sta_ |= sdmmc::STA_IDMATE;
        data_error(0);
        return;
    }
    bool to_host = (dctrl_ & sdmmc::DCTRL_DTDIR) != 0;
    const DataPhase* phase = card_ ? &card_->data_phase() : nullptr;
    Nanoseconds timeout = cycles(dtimer_);
    if (phase == nullptr || !phase->active || phase->to_host != to_host) {
        // Nobody drives the data lines: the data timer runs out.
        uint64_t g = gen_;
        schedule_in(timeout, [this, g] {
            if (g == gen_ && data_active_)
                data_error(sdmmc::STA_DTIMEOUT);
        });
        return;
    }
    // The wait before the first block is the card's access time for a read and 8 clocks for a
    // write. This is the only wait measured against the data timer.
    Nanoseconds first = to_host ? card_->read_access_time() : cycles(8);
    if (first > timeout) {
        uint64_t g = gen_;
        schedule_in(timeout, [this, g] {
            if (g == gen_ && data_active_)
                data_error(sdmmc::STA_DTIMEOUT);
        });
        return;
    }
    schedule_block(0, now() + first);
}

// The argument at is when the block starts on the bus; the event fires when its last bit is
// through.
void SdmmcModel::schedule_block(uint32_t n, Nanoseconds at) {
    // Start bit, data on every line, CRC16 per line, end bit.
    uint64_t width = bus_width();
    // A 512-byte block on four lines takes 1 + 1024 + 16 + 1 = 1042 clocks, and a write adds 8 for
    // 1050. On one line the read takes 4114.
    uint64_t bits = 1 + block_size_ * 8 / width + 16 + 1;
    if (!(dctrl_ & sdmmc::DCTRL_DTDIR))
        bits += 8;  // CRC status token
    uint64_t g = gen_;
    schedule_at(at + cycles(bits), [this, g, n] { block_done(g, n); });
}

// Moves block n in one piece at the end of its bus time. An error returns before the counters
// change or read data is delivered, so DCNTR still includes the failed block: if the second of
// four 512-byte blocks fails, it reads 1536.
void SdmmcModel::block_done(uint64_t gen, uint32_t n) {
    if (gen != gen_ || !data_active_ || !card_)
        return;
    bool to_host = (dctrl_ & sdmmc::DCTRL_DTDIR) != 0;
    bool dma = (idmactrl_ & sdmmc::IDMACTRLR_IDMAEN) != 0;
    // Block n sits n * block_size_ bytes past the buffer base, so with 512-byte blocks, block 3 is
    // at offset 1536.
    uint8_t* mem =
        dma ? bus_dma_pointer(idmabase_) + static_cast<size_t>(n) * block_size_ : nullptr;
    std::vector<uint8_t> block(block_size_);
    BlockResult res;
    if (to_host) {
        res = card_->read_block(n, block.data());
    } else {
        if (dma) {
            std::memcpy(block.data(), mem, block_size_);
        } else if (fifo_.size() - fifo_pos_ >= block_size_) {
            std::memcpy(block.data(), fifo_.data() + fifo_pos_, block_size_);
            fifo_pos_ += block_size_;
        } else {
            data_error(sdmmc::STA_TXUNDERR);
            return;
        }
        res = card_->write_block(n, block.data());
    }
    // A card whose bus width differs from the controller's sees garbage.
    if (res == BlockResult::Ok && card_->bus_width() != bus_width())
        res = BlockResult::CrcError;
    if (res == BlockResult::Timeout) {
        data_error(sdmmc::STA_DTIMEOUT);
        return;
    }
    if (res == BlockResult::CrcError) {
        data_error(sdmmc::STA_DCRCFAIL);
        return;
    }
    if (to_host) {
        if (dma) {
            std::memcpy(mem, block.data(), block_size_);
        } else {
            fifo_.insert(fifo_.end(), block.begin(), block.end());
        }
    }
    // Register-type transfers are left out of the totals, and the clock kept is the fastest at
    // which storage data has moved.
    if (card_->data_phase().storage) {
        bytes_moved_ += block_size_;
        data_clock_hz_ = std::max(data_clock_hz_, card_clock_hz());
    }
    dcount_ -= block_size_;
    sta_ |= sdmmc::STA_DBCKEND;
    // The last block latches DATAEND on top of DBCKEND, closes the card's data phase and schedules
    // nothing more.
    if (n + 1 == blocks_total_) {
        data_active_ = false;
        sta_ |= sdmmc::STA_DATAEND;
        card_->end_data_phase();
        update_irq();
        return;
    }
    Nanoseconds next = now();
    if (to_host) {
        next += card_->read_gap_time();
    } else {
        // The card takes the next block into its buffer while it programs
        // this one; it holds the bus only when it falls a block behind.
        next = std::max(next, card_->busy_until() - card_->program_time());
    }
    schedule_block(n + 1, next);
    update_irq();
}

// Ends the transfer with the given flag, which may be 0. An open-ended phase is left open at the
// card, and moving gen_ on drops the events still queued.
void SdmmcModel::data_error(uint32_t flag) {
    // A single-block or register transfer ends at the card whatever the host saw.
    if (card_ && card_->data_phase().active && !card_->data_phase().open_ended)
        card_->end_data_phase();
    data_active_ = false;
    gen_++;
    sta_ |= flag;
    update_irq();
}

// Stops only the controller's side: the card is not told, no flag is latched, and dcount_ and the
// FIFO keep what they held.
void SdmmcModel::stop_data() {
    data_active_ = false;
    gen_++;
    update_irq();
}

}  // namespace sim
