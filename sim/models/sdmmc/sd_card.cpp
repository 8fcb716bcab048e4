#include "sim/models/sd_card.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "sim/models/sdmmc_regs.h"
#include "sim/run.h"

namespace sim {

// ---------------------------------------------------------------- CardImage

CardImage::CardImage(const std::string& path, bool write_back) : source_(path) {
    int fd = ::open(path.c_str(), write_back ? O_RDWR : O_RDONLY);
    if (fd < 0)
        throw std::runtime_error("cannot open card image " + path);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0 || st.st_size % 512 != 0) {
        ::close(fd);
        throw std::runtime_error("card image " + path +
                                 " is not a whole number of 512-byte blocks");
    }
    size_ = static_cast<uint64_t>(st.st_size);
    // A private mapping keeps every write in this run's copy.
    void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, write_back ? MAP_SHARED : MAP_PRIVATE,
                     fd, 0);
    ::close(fd);
    if (p == MAP_FAILED)
        throw std::runtime_error("cannot map card image " + path);
    data_ = static_cast<uint8_t*>(p);
    dirty_.assign((size_ + kChunk - 1) / kChunk, false);
}

CardImage::CardImage(uint64_t bytes) : size_(bytes) {
    void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        throw std::runtime_error("cannot allocate card image");
    data_ = static_cast<uint8_t*>(p);
    dirty_.assign((size_ + kChunk - 1) / kChunk, false);
}

CardImage::~CardImage() {
    if (data_ != nullptr)
        ::munmap(data_, size_);
}

void CardImage::mark_dirty(uint64_t offset, uint64_t length) {
    for (uint64_t c = offset / kChunk; c * kChunk < offset + length && c < dirty_.size(); c++)
        dirty_[c] = true;
}

void CardImage::save(const std::string& path) const {
    if (!source_.empty() && path != source_) {
        ::unlink(path.c_str());
        copy_file_range_sparse(source_, 0, size_, path, 0);
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size_)) != 0)
        throw std::runtime_error("cannot write card image " + path);
    for (uint64_t c = 0; c < dirty_.size(); c++) {
        if (!dirty_[c])
            continue;
        uint64_t off = c * kChunk;
        uint64_t n = std::min(kChunk, size_ - off);
        if (::pwrite(fd, data_ + off, n, static_cast<off_t>(off)) != static_cast<ssize_t>(n)) {
            ::close(fd);
            throw std::runtime_error("cannot write card image " + path);
        }
    }
    ::close(fd);
}

void copy_file_range_sparse(const std::string& src, uint64_t src_offset, uint64_t length,
                            const std::string& dst, uint64_t dst_offset) {
    int in = ::open(src.c_str(), O_RDONLY);
    int out = ::open(dst.c_str(), O_WRONLY | O_CREAT, 0644);
    auto fail = [&](const char* what) {
        if (in >= 0)
            ::close(in);
        if (out >= 0)
            ::close(out);
        throw std::runtime_error(std::string(what) + " copying " + src + " to " + dst);
    };
    if (in < 0 || out < 0)
        fail("cannot open");
    struct stat st {};
    if (::fstat(out, &st) != 0)
        fail("cannot stat");
    uint64_t end = dst_offset + length;
    if (static_cast<uint64_t>(st.st_size) < end && ::ftruncate(out, static_cast<off_t>(end)) != 0)
        fail("cannot size");
    std::vector<uint8_t> buf(1 << 20);
    off_t pos = static_cast<off_t>(src_offset);
    const off_t stop = static_cast<off_t>(src_offset + length);
    while (pos < stop) {
        off_t data = ::lseek(in, pos, SEEK_DATA);
        if (data < 0 || data >= stop)
            break;
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0 || hole > stop)
            hole = stop;
        for (off_t at = data; at < hole;) {
            size_t n =
                static_cast<size_t>(std::min<off_t>(hole - at, static_cast<off_t>(buf.size())));
            ssize_t got = ::pread(in, buf.data(), n, at);
            if (got <= 0)
                fail("cannot read");
            off_t to = static_cast<off_t>(dst_offset) + (at - static_cast<off_t>(src_offset));
            if (::pwrite(out, buf.data(), static_cast<size_t>(got), to) != got)
                fail("cannot write");
            at += got;
        }
        pos = hole;
    }
    ::close(in);
    ::close(out);
}

void set_register_bits(uint8_t* reg, size_t reg_bytes, unsigned start, unsigned width,
                       uint64_t value) {
    for (unsigned i = 0; i < width; i++) {
        unsigned bit = start + i;
        size_t byte = reg_bytes - 1 - bit / 8;
        uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
        if ((value >> i) & 1) {
            reg[byte] |= mask;
        } else {
            reg[byte] &= static_cast<uint8_t>(~mask);
        }
    }
}

namespace {

// What a card's CID identifies it by; `year` counts from 2000.
struct CardIdentity {
    uint8_t mid;
    uint16_t oid;
    const char* pnm;  // 5 characters
    uint8_t prv;
    uint32_t psn;
    uint8_t year;
    uint8_t month;
};

// Fills a CID in the SD field positions, which the eMMC card is given too,
// with the always-set bit 0.
void set_cid(uint8_t cid[16], const CardIdentity& id) {
    set_register_bits(cid, 16, 120, 8, id.mid);
    set_register_bits(cid, 16, 104, 16, id.oid);
    for (int i = 0; i < 5; i++)
        set_register_bits(cid, 16, 96 - 8 * i, 8, static_cast<uint8_t>(id.pnm[i]));
    set_register_bits(cid, 16, 56, 8, id.prv);
    set_register_bits(cid, 16, 24, 32, id.psn);
    set_register_bits(cid, 16, 12, 8, id.year);
    set_register_bits(cid, 16, 8, 4, id.month);
    set_register_bits(cid, 16, 0, 1, 1);
}

}  // namespace

// --------------------------------------------------------------------- Card

void Card::power_on() {
    state_ = CardState::Idle;
    rca_ = 0;
    bus_width_ = 1;
    block_len_ = 512;
    pending_errors_ = 0;
    app_cmd_ = false;
    phase_ = DataPhase{};
    busy_until_ = 0;
}

uint64_t Card::max_clock_hz() const {
    return high_speed() ? high_speed_max_hz() : default_max_hz();
}

uint32_t Card::status_bits() {
    if (state_ == CardState::Programming && now() >= busy_until_)
        state_ = CardState::Transfer;
    uint32_t s = pending_errors_ | (static_cast<uint32_t>(state_) << sd::R1_CURRENT_STATE_POS);
    if (state_ != CardState::Programming && now() >= busy_until_)
        s |= sd::R1_READY_FOR_DATA;
    if (app_cmd_)
        s |= sd::R1_APP_CMD;
    return s;
}

CardResponse Card::r1(uint8_t index, uint32_t extra) {
    CardResponse r;
    r.answered = true;
    r.index = index;
    r.words[0] = status_bits() | extra;
    pending_errors_ = 0;
    return r;
}

CardResponse Card::r1b(uint8_t index, Nanoseconds busy, uint32_t extra) {
    CardResponse r = r1(index, extra);
    r.busy = busy;
    return r;
}

CardResponse Card::r2(const uint8_t reg[16]) {
    CardResponse r;
    r.answered = true;
    r.index = 0x3F;
    for (int w = 0; w < 4; w++) {
        r.words[w] = static_cast<uint32_t>(reg[4 * w]) << 24 |
                     static_cast<uint32_t>(reg[4 * w + 1]) << 16 |
                     static_cast<uint32_t>(reg[4 * w + 2]) << 8 | reg[4 * w + 3];
    }
    r.words[3] &= ~1u;
    return r;
}

CardResponse Card::illegal() {
    // An illegal command gets no response; the next status tells why.
    pending_errors_ |= sd::R1_ILLEGAL_CMD;
    return CardResponse{};
}

CardResponse Card::command(uint8_t index, uint32_t arg, uint64_t clock_hz) {
    last_clock_hz_ = clock_hz;
    if (faults_.absent || state_ == CardState::Inactive)
        return CardResponse{};
    if (faults_.stop_after_ops && ops_ >= *faults_.stop_after_ops)
        return CardResponse{};
    // Driven beyond its mode's clock the card misreads the command.
    if (clock_hz > max_clock_hz())
        return CardResponse{};
    if (state_ == CardState::Programming && now() >= busy_until_)
        state_ = CardState::Transfer;
    bool was_app = app_cmd_;
    CardResponse r = handle(index, arg);
    if (was_app && index != 55)
        app_cmd_ = false;
    return r;
}

bool Card::common_command(uint8_t index, uint32_t arg, CardResponse& out) {
    const bool selected = state_ == CardState::Transfer || state_ == CardState::Sending ||
                          state_ == CardState::Receiving || state_ == CardState::Programming;
    switch (index) {
        case 7: {  // SELECT/DESELECT_CARD
            if ((arg >> 16) == rca_ && rca_ != 0 && state_ == CardState::Standby) {
                state_ = CardState::Transfer;
                out = r1b(index, 0);
            } else if ((arg >> 16) != rca_ && selected) {
                state_ = CardState::Standby;
                out = CardResponse{};
            } else {
                out = illegal();
            }
            return true;
        }
        case 12: {  // STOP_TRANSMISSION
            if (state_ != CardState::Sending && state_ != CardState::Receiving) {
                out = illegal();
                return true;
            }
            uint32_t extra = 0;
            // A card that prefetches past its last block flags it in the stop response.
            if (state_ == CardState::Sending && phase_.storage && phase_.open_ended &&
                phase_.first_block + blocks_moved_ >= block_count())
                extra |= sd::R1_OUT_OF_RANGE;
            bool was_receiving = state_ == CardState::Receiving;
            phase_ = DataPhase{};
            if (was_receiving) {
                busy_until_ =
                    std::max(busy_until_, now()) + 200 * kMicrosecond + faults_.extra_busy;
                state_ = CardState::Programming;
            } else {
                state_ = CardState::Transfer;
            }
            out = r1b(index, was_receiving ? busy_until_ - now() : 0, extra);
            return true;
        }
        case 13:  // SEND_STATUS
            if (app_cmd_)
                return false;
            if ((arg >> 16) != rca_ || state_ == CardState::Idle || state_ == CardState::Ready ||
                state_ == CardState::Ident) {
                out = illegal();
                return true;
            }
            out = r1(index);
            return true;
        case 16:  // SET_BLOCKLEN
            if (state_ != CardState::Transfer) {
                out = illegal();
                return true;
            }
            if (arg == 0 || arg > 512) {
                out = r1(index, sd::R1_BLOCK_LEN_ERR);
                return true;
            }
            block_len_ = arg;
            out = r1(index);
            return true;
        case 17:
        case 18:
        case 24:
        case 25: {
            if (state_ != CardState::Transfer) {
                out = illegal();
                return true;
            }
            const bool write = index >= 24;
            uint64_t block = block_addressed() ? arg : arg / 512;
            if (block >= block_count()) {
                out = r1(index, sd::R1_OUT_OF_RANGE);
                return true;
            }
            if (write && faults_.write_protected) {
                out = r1(index, sd::R1_WP_VIOLATION);
                return true;
            }
            out = r1(index);
            ops_++;
            write_commands_ += write;
            blocks_moved_ = 0;
            phase_ = DataPhase{};
            phase_.active = true;
            phase_.to_host = !write;
            phase_.storage = true;
            phase_.block_size = 512;
            phase_.first_block = block;
            phase_.open_ended = index == 18 || index == 25;
            state_ = write ? CardState::Receiving : CardState::Sending;
            return true;
        }
        default:
            return false;
    }
}

bool Card::data_fault(uint64_t block, bool write) const {
    if (faults_.fail_after_ops && ops_ > *faults_.fail_after_ops)
        return true;
    const auto& at = write ? faults_.write_error_block : faults_.read_error_block;
    return at && *at == block;
}

BlockResult Card::read_block(uint32_t n, uint8_t* buf) {
    if (faults_.absent || (faults_.stop_after_ops && ops_ > *faults_.stop_after_ops))
        return BlockResult::Timeout;
    if (!phase_.active || !phase_.to_host)
        return BlockResult::Timeout;
    if (!phase_.storage) {
        if ((n + 1) * phase_.block_size > phase_.reg.size())
            return BlockResult::Timeout;
        std::memcpy(buf, phase_.reg.data() + n * phase_.block_size, phase_.block_size);
    } else {
        uint64_t block = phase_.first_block + n;
        if (block >= block_count()) {
            pending_errors_ |= sd::R1_OUT_OF_RANGE;
            return BlockResult::Timeout;
        }
        if (data_fault(block, false))
            return BlockResult::CrcError;
        std::memcpy(buf, image_->data() + block * 512, 512);
        blocks_moved_ = n + 1;
    }
    if (last_clock_hz_ > max_clock_hz())
        return BlockResult::CrcError;
    return BlockResult::Ok;
}

BlockResult Card::write_block(uint32_t n, const uint8_t* buf) {
    if (faults_.absent || (faults_.stop_after_ops && ops_ > *faults_.stop_after_ops))
        return BlockResult::Timeout;
    if (!phase_.active || phase_.to_host || !phase_.storage)
        return BlockResult::Timeout;
    uint64_t block = phase_.first_block + n;
    if (block >= block_count()) {
        pending_errors_ |= sd::R1_OUT_OF_RANGE;
        return BlockResult::Timeout;
    }
    if (last_clock_hz_ > max_clock_hz())
        return BlockResult::CrcError;
    if (faults_.cut_after_writes && write_commands_ > *faults_.cut_after_writes)
        end_run(Outcome::Fault, "power cut at card write " + std::to_string(write_commands_));
    if (data_fault(block, true)) {
        pending_errors_ |= sd::R1_GENERAL_UNKNOWN_ERROR;
        return BlockResult::CrcError;
    }
    std::memcpy(image_->data() + block * 512, buf, 512);
    image_->mark_dirty(block * 512, 512);
    blocks_moved_ = n + 1;
    busy_until_ = std::max(busy_until_, now()) + program_time();
    return BlockResult::Ok;
}

void Card::end_data_phase() {
    if (!phase_.active)
        return;
    if (phase_.open_ended)
        return;  // only CMD12 ends it
    bool was_receiving = state_ == CardState::Receiving;
    phase_ = DataPhase{};
    if (was_receiving) {
        busy_until_ = std::max(busy_until_, now()) + 200 * kMicrosecond + faults_.extra_busy;
        state_ = CardState::Programming;
    } else if (state_ == CardState::Sending) {
        state_ = CardState::Transfer;
    }
}

// ------------------------------------------------------------------- SdCard

namespace {
constexpr uint32_t kSdRca = 0xB368;
}

SdCard::SdCard(std::shared_ptr<CardImage> image) : Card(std::move(image)) {
    // The CSD counts capacity in units of 512 KiB.
    blocks_ = image_->block_count() / 1024 * 1024;
    set_cid(cid_, {.mid = 0x1B,
                   .oid = ('S' << 8) | 'M',
                   .pnm = "KELO1",
                   .prv = 0x10,
                   .psn = 0x12345678,
                   .year = 24,
                   .month = 3});
    // CSD version 2.0.
    set_register_bits(csd_, 16, 126, 2, 1);
    set_register_bits(csd_, 16, 112, 8, 0x0E);
    set_register_bits(csd_, 16, 96, 8, 0x32);
    set_register_bits(csd_, 16, 84, 12, 0x5B5);
    set_register_bits(csd_, 16, 80, 4, 9);
    set_register_bits(csd_, 16, 48, 22, block_count() / 1024 - 1);
    set_register_bits(csd_, 16, 46, 1, 1);
    set_register_bits(csd_, 16, 39, 7, 0x7F);
    set_register_bits(csd_, 16, 26, 3, 2);
    set_register_bits(csd_, 16, 22, 4, 9);
    set_register_bits(csd_, 16, 0, 1, 1);
}

void SdCard::power_on() {
    Card::power_on();
    high_speed_ = false;
    v2_ = false;
    acmd41_polls_ = 0;
}

CardResponse SdCard::handle(uint8_t index, uint32_t arg) {
    if (app_cmd_)
        return app_command(index, arg);
    CardResponse out;
    switch (index) {
        case 0:
            power_on();
            return CardResponse{};
        case 8:  // SEND_IF_COND
            if (state_ != CardState::Idle || (arg & 0xF00) != 0x100)
                return illegal();
            v2_ = true;
            out.answered = true;
            out.index = 8;
            out.words[0] = arg & 0xFFF;
            return out;
        case 55:  // APP_CMD
            if (state_ != CardState::Idle && (arg >> 16) != rca_)
                return illegal();
            app_cmd_ = true;
            return r1(index);
        case 2:  // ALL_SEND_CID
            if (state_ != CardState::Ready)
                return illegal();
            state_ = CardState::Ident;
            return r2(cid_);
        case 3: {  // SEND_RELATIVE_ADDR
            if (state_ != CardState::Ident && state_ != CardState::Standby)
                return illegal();
            state_ = CardState::Standby;
            rca_ = kSdRca;
            uint32_t s = status_bits();
            out.answered = true;
            out.index = 3;
            out.words[0] = rca_ << 16 | ((s >> 8) & 0x8000) | ((s >> 8) & 0x4000) |
                           ((s >> 6) & 0x2000) | (s & 0x1FFF);
            return out;
        }
        case 9:  // SEND_CSD
            if (state_ != CardState::Standby || (arg >> 16) != rca_)
                return illegal();
            return r2(csd_);
        case 6: {  // SWITCH_FUNC
            if (state_ != CardState::Transfer)
                return illegal();
            std::vector<uint8_t> st(64, 0);
            st[0] = 0x00;
            st[1] = 0x64;  // 100 mA
            st[12] = 0x80;
            st[13] = 0x03;  // group 1: default and high speed
            uint32_t g1 = arg & 0xF;
            uint8_t result = high_speed_ ? 1 : 0;
            if (g1 == 1) {
                result = 1;
            } else if (g1 != 0xF && g1 != 0) {
                result = 0xF;
            } else if (g1 == 0) {
                result = 0;
            }
            st[16] = result;
            st[17] = 1;
            if ((arg & 0x80000000u) && result != 0xF)
                high_speed_ = result == 1;
            out = r1(index);
            phase_ = DataPhase{};
            phase_.active = true;
            phase_.block_size = 64;
            phase_.reg = std::move(st);
            state_ = CardState::Sending;
            return out;
        }
        default:
            if (common_command(index, arg, out))
                return out;
            return illegal();
    }
}

CardResponse SdCard::app_command(uint8_t index, uint32_t arg) {
    CardResponse out;
    switch (index) {
        case 41: {  // SD_SEND_OP_COND
            if (state_ != CardState::Idle)
                return illegal();
            const bool hcs = (arg & 0x40000000u) != 0;
            acmd41_polls_++;
            // SDHC cards never leave idle for a host that does not ask for high capacity.
            bool ready = acmd41_polls_ >= 3 && hcs && v2_;
            out.answered = true;
            out.index = 0x3F;
            out.words[0] = 0x00FF8000u | (ready ? 0xC0000000u : 0);
            if (ready)
                state_ = CardState::Ready;
            return out;
        }
        case 6:  // SET_BUS_WIDTH
            if (state_ != CardState::Transfer || (arg != 0 && arg != 2))
                return r1(index, sd::R1_GENERAL_UNKNOWN_ERROR);
            bus_width_ = arg == 2 ? 4 : 1;
            return r1(index);
        case 13:
        case 51: {  // SD_STATUS, SEND_SCR
            if (state_ != CardState::Transfer)
                return illegal();
            std::vector<uint8_t> reg(index == 13 ? 64 : 8, 0);
            if (index == 13) {
                set_register_bits(reg.data(), 64, 510, 2, bus_width_ == 4 ? 2 : 0);
                set_register_bits(reg.data(), 64, 440, 8, 4);  // speed class 10
                set_register_bits(reg.data(), 64, 428, 4, 9);  // AU 4 MiB
                set_register_bits(reg.data(), 64, 396, 4, 1);  // UHS grade 1
                set_register_bits(reg.data(), 64, 392, 4, 9);
            } else {
                set_register_bits(reg.data(), 8, 56, 4, 2);    // SD_SPEC 2.00+
                set_register_bits(reg.data(), 8, 48, 4, 0x5);  // 1-bit and 4-bit
                set_register_bits(reg.data(), 8, 47, 1, 1);    // SD_SPEC3
            }
            out = r1(index);
            phase_ = DataPhase{};
            phase_.active = true;
            phase_.block_size = static_cast<uint32_t>(reg.size());
            phase_.reg = std::move(reg);
            state_ = CardState::Sending;
            return out;
        }
        default:
            app_cmd_ = false;
            return handle(index, arg);
    }
}

// ----------------------------------------------------------------- EmmcCard

EmmcCard::EmmcCard(std::shared_ptr<CardImage> image) : Card(std::move(image)) {
    blocks_ = std::min<uint64_t>(image_->block_count(), 0xFFFFFFFFu);
    set_cid(cid_, {.mid = 0x15,
                   .oid = ('E' << 8) | 'M',
                   .pnm = "KMMC1",
                   .prv = 0x21,
                   .psn = 0xCAFE0001,
                   .year = 23,
                   .month = 7});
    set_register_bits(csd_, 16, 126, 2, 3);  // version in EXT_CSD
    set_register_bits(csd_, 16, 122, 4, 4);  // SPEC_VERS 4
    set_register_bits(csd_, 16, 112, 8, 0x27);
    set_register_bits(csd_, 16, 96, 8, 0x32);
    set_register_bits(csd_, 16, 84, 12, 0x8F5);
    set_register_bits(csd_, 16, 80, 4, 9);
    set_register_bits(csd_, 16, 62, 12, 0xFFF);  // capacity in SEC_COUNT
    set_register_bits(csd_, 16, 47, 3, 7);
    set_register_bits(csd_, 16, 22, 4, 9);
    set_register_bits(csd_, 16, 0, 1, 1);
    uint64_t sectors = block_count();
    for (int i = 0; i < 4; i++)
        ext_csd_[212 + i] = static_cast<uint8_t>(sectors >> (8 * i));
    ext_csd_[192] = 6;     // EXT_CSD_REV
    ext_csd_[196] = 0x03;  // DEVICE_TYPE: 26 and 52 MHz, no DDR
    ext_csd_[200] = 0x11;  // PWR_CL_52_195
    ext_csd_[201] = 0x00;  // PWR_CL_26_195
}

void EmmcCard::power_on() {
    Card::power_on();
    ext_csd_[183] = 0;
    ext_csd_[185] = 0;
    ext_csd_[187] = 0;
    cmd1_polls_ = 0;
}

CardResponse EmmcCard::handle(uint8_t index, uint32_t arg) {
    CardResponse out;
    switch (index) {
        case 0:
            power_on();
            return CardResponse{};
        case 1: {  // SEND_OP_COND
            if (state_ != CardState::Idle)
                return illegal();
            cmd1_polls_++;
            bool ready = cmd1_polls_ >= 2;
            out.answered = true;
            out.index = 0x3F;
            // Sector mode is granted to hosts that ask for it.
            uint32_t ocr = (arg & 0x40000000u) ? kOcrSectorMode & 0x7FFFFFFFu : 0x00FF8080u;
            out.words[0] = ocr | (ready ? 0x80000000u : 0);
            if (ready)
                state_ = CardState::Ready;
            return out;
        }
        case 2:
            if (state_ != CardState::Ready)
                return illegal();
            state_ = CardState::Ident;
            return r2(cid_);
        case 3:  // SET_RELATIVE_ADDR: the host assigns it
            if (state_ != CardState::Ident || (arg >> 16) == 0)
                return illegal();
            rca_ = arg >> 16;
            out = r1(index);
            state_ = CardState::Standby;
            return out;
        case 9:
            if (state_ != CardState::Standby || (arg >> 16) != rca_)
                return illegal();
            return r2(csd_);
        case 8: {  // SEND_EXT_CSD
            if (state_ != CardState::Transfer)
                return illegal();
            out = r1(index);
            phase_ = DataPhase{};
            phase_.active = true;
            phase_.block_size = 512;
            phase_.reg.assign(ext_csd_, ext_csd_ + 512);
            state_ = CardState::Sending;
            return out;
        }
        case 6: {  // SWITCH
            if (state_ != CardState::Transfer)
                return illegal();
            uint32_t access = (arg >> 24) & 3;
            uint32_t field = (arg >> 16) & 0xFF;
            uint8_t value = static_cast<uint8_t>(arg >> 8);
            bool ok = access == 3 && ((field == 183 && value <= 2) ||
                                      (field == 185 && value <= 1) || field == 187);
            out = r1b(index, 50 * kMicrosecond);
            busy_until_ = now() + 50 * kMicrosecond;
            state_ = CardState::Programming;
            if (!ok) {
                pending_errors_ |= sd::R1_SWITCH_ERROR;
                return out;
            }
            ext_csd_[field] = value;
            if (field == 183)
                bus_width_ = value == 0 ? 1 : value == 1 ? 4 : 8;
            return out;
        }
        default:
            if (common_command(index, arg, out))
                return out;
            return illegal();
    }
}

}  // namespace sim
