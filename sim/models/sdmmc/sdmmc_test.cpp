/*
 * Drives the SD/MMC controller model through its registers, as a driver would, with a simulated
 * card in the slot, and checks responses, status flags and moved data. Simulated time stands still
 * between steps, so the helpers start an operation and then jump from event to event until a
 * status flag ends it. sd_to_transfer() must come before SD data commands, because it identifies
 * the card, stores its address in rca and widens the bus. The fixture and the card share one
 * CardImage, which lets a test compare buffers with the card's contents directly. The last test
 * uses CardImage alone, backed by a file.
 */
#include "sim/models/sdmmc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "mmio/mmio.h"
#include "sim/models/sdmmc_regs.h"
#include "sim/test_support.h"

namespace sim {
namespace {

// The low bits of CLKCR divide this clock by twice their value: 2 gives 40 MHz, 4 gives 20 MHz,
// and the 200 set by power_up() gives 400 kHz.
constexpr uint64_t kKernelHz = 160000000;

uint32_t reg(uint32_t off) {
    return mmio_read32(sdmmc::SDMMC1_BASE + off);
}
void set(uint32_t off, uint32_t v) {
    mmio_write32(sdmmc::SDMMC1_BASE + off, v);
}

class SdmmcModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_for_test();
        // 64 MiB is 131072 blocks of 512 bytes.
        image = std::make_shared<CardImage>(64ull << 20);
        // Every 97th block is filled with the low byte of its own number, so block 97 holds 0x61.
        // A read from the wrong block then shows up in the comparison.
        for (uint64_t b = 0; b < image->block_count(); b += 97)
            std::memset(image->data() + b * 512, static_cast<int>(b & 0xFF), 512);
        ctrl = std::make_unique<SdmmcModel>(kKernelHz);
    }
    void TearDown() override { ctrl.reset(); }

    // 400 kHz, 1-bit, powered.
    void power_up() {
        set(sdmmc::CLKCR, kKernelHz / 800000);
        set(sdmmc::POWER, sdmmc::POWER_PWRCTRL_ON);
    }

    // Sends one command and waits for its end; returns the static flags seen.
    uint32_t cmd(uint32_t index, uint32_t arg, uint32_t wait, uint32_t extra = 0) {
        set(sdmmc::ICR, sdmmc::STATIC_CMD_FLAGS);
        set(sdmmc::ARGR, arg);
        set(sdmmc::CMDR, index | wait | sdmmc::CMDR_CPSMEN | extra);
        // Writing CMDR started the command, and it can only finish when simulated time moves. Old
        // command flags were cleared before that write, so the flags returned below belong to this
        // command.
        while (reg(sdmmc::STAR) & sdmmc::STA_CPSMACT)
            advance_to(next_event_time());
        // Data flags are masked out, so callers can compare the result with exactly one command
        // flag even while a transfer runs.
        return reg(sdmmc::STAR) & (sdmmc::STA_CMDREND | sdmmc::STA_CMDSENT | sdmmc::STA_CTIMEOUT |
                                   sdmmc::STA_CCRCFAIL);
    }
    // Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failure it
    // therefore still returns whatever RESP1R holds.
    uint32_t r1(uint32_t index, uint32_t arg) {
        EXPECT_EQ(cmd(index, arg, sdmmc::CMDR_WAITRESP_SHORT), sdmmc::STA_CMDREND)
            << "CMD" << index;
        return reg(sdmmc::RESP1R);
    }

    // Brings an SD card to the transfer state on a 4-bit bus at 400 kHz.
    void sd_to_transfer() {
        power_up();
        cmd(0, 0, 0);
        // CMD8 makes the card echo the voltage and check pattern, which shows that it understands
        // version 2 commands.
        ASSERT_EQ(cmd(8, 0x1AA, sdmmc::CMDR_WAITRESP_SHORT), sdmmc::STA_CMDREND);
        EXPECT_EQ(reg(sdmmc::RESP1R), 0x1AAu);
        uint32_t ocr = 0;
        // Bit 31 of the answer is set once the card has finished powering up. The limit of ten
        // tries makes a card that never gets ready fail the test instead of hanging it.
        for (int i = 0; i < 10 && !(ocr & 0x80000000u); i++) {
            // CMD55 announces an application command and holds for one command only, so it is
            // repeated before each CMD41.
            r1(55, 0);
            // The answer to CMD41 carries no valid CRC, hence the wait mode that does not check
            // it.
            ASSERT_EQ(cmd(41, 0xC1100000, sdmmc::CMDR_WAITRESP_SHORT_NOCRC), sdmmc::STA_CMDREND);
            ocr = reg(sdmmc::RESP1R);
        }
        // Bit 30 next to the ready bit marks a high-capacity card, whose data commands take block
        // numbers rather than byte addresses.
        ASSERT_EQ(ocr & 0xC0000000u, 0xC0000000u);
        ASSERT_EQ(cmd(2, 0, sdmmc::CMDR_WAITRESP_LONG), sdmmc::STA_CMDREND);
        EXPECT_EQ(reg(sdmmc::RESP1R) >> 24, 0x1Bu);
        ASSERT_EQ(cmd(3, 0, sdmmc::CMDR_WAITRESP_SHORT), sdmmc::STA_CMDREND);
        // The card chooses its own address and returns it in the upper half of the response. Later
        // commands carry it shifted back up by 16.
        rca = reg(sdmmc::RESP1R) >> 16;
        ASSERT_NE(rca, 0u);
        // CMD9 is accepted only while the card is not selected, so it has to precede CMD7.
        ASSERT_EQ(cmd(9, rca << 16, sdmmc::CMDR_WAITRESP_LONG), sdmmc::STA_CMDREND);
        // C_SIZE (bits 69..48) spans RESP2 and RESP3.
        uint32_t c_size = ((reg(sdmmc::RESP2R) & 0x3F) << 16) | (reg(sdmmc::RESP3R) >> 16);
        // C_SIZE counts units of 512 KiB, or 1024 blocks, less one. The 64 MiB image gives 127,
        // and 128 * 1024 is 131072 blocks.
        EXPECT_EQ((c_size + 1ull) * 1024, image->block_count());
        r1(7, rca << 16);
        r1(55, rca << 16);
        // Argument 2 selects four data lines on the card. The controller's width is changed right
        // after it, since both ends must agree before any data moves.
        r1(6, 2);
        set(sdmmc::CLKCR, (reg(sdmmc::CLKCR) & ~sdmmc::CLKCR_WIDBUS_MASK) | sdmmc::CLKCR_WIDBUS_4);
    }

    // Starts a DMA block command and runs time until the data path ends.
    uint32_t dma(uint32_t index, uint32_t block, void* buf, uint32_t blocks, bool to_host) {
        set(sdmmc::ICR, sdmmc::STATIC_FLAGS);
        set(sdmmc::DTIMER, 0xFFFFFFFF);
        set(sdmmc::DLENR, blocks * 512);
        set(sdmmc::DCTRL, (9u << sdmmc::DCTRL_DBLOCKSIZE_POS) | (to_host ? sdmmc::DCTRL_DTDIR : 0));
        set(sdmmc::IDMABASER, mmio_dma_address(buf));
        set(sdmmc::IDMACTRLR, sdmmc::IDMACTRLR_IDMAEN);
        // The command goes last because CMDTRANS starts the data path with it, so length,
        // direction and buffer address must already be set. A DBLOCKSIZE of 9 means 2^9 = 512
        // bytes.
        EXPECT_EQ(cmd(index, block, sdmmc::CMDR_WAITRESP_SHORT, sdmmc::CMDR_CMDTRANS),
                  sdmmc::STA_CMDREND);
        const uint32_t ends = sdmmc::STA_DATAEND | sdmmc::STA_DCRCFAIL | sdmmc::STA_DTIMEOUT;
        // Errors and time-outs end the loop as well as success, and the caller learns from the
        // returned flags which one it was.
        while (!(reg(sdmmc::STAR) & ends))
            advance_to(next_event_time());
        set(sdmmc::IDMACTRLR, 0);
        return reg(sdmmc::STAR) & ends;
    }

    // Shared with the inserted card, so what the card writes is visible here at once.
    std::shared_ptr<CardImage> image;
    std::unique_ptr<SdmmcModel> ctrl;
    // Zero until sd_to_transfer() has run; addressed commands need it in their upper half.
    uint32_t rca = 0;
};

TEST_F(SdmmcModelTest, SdBringUpAndBlockTransfersMoveImageData) {
    auto card = std::make_shared<SdCard>(image);
    ctrl->insert(card);
    sd_to_transfer();
    // The controller's DMA needs a word-aligned buffer, which a plain byte array does not promise.
    alignas(4) uint8_t buf[4 * 512];
    ASSERT_EQ(dma(18, 97, buf, 3, true), sdmmc::STA_DATAEND);
    EXPECT_EQ(std::memcmp(buf, image->data() + 97 * 512, 3 * 512), 0);
    // CMD18 has no block count of its own, so the card keeps sending until CMD12 stops it.
    uint32_t stop = r1(12, 0);
    EXPECT_EQ(stop & sd::R1_ERRORBITS, 0u);

    std::memset(buf, 0x5A, sizeof buf);
    // Without the extra busy time the card could be back in the transfer state before the checks
    // below look at it.
    card->faults().extra_busy = 2 * kMillisecond;  // a slow card
    ASSERT_EQ(dma(25, 1000, buf, 4, false), sdmmc::STA_DATAEND);
    r1(12, 0);
    EXPECT_EQ(card->state(), CardState::Programming);
    // The status field reads 7 while the card programs and 4 once it is back in the transfer
    // state.
    EXPECT_EQ((r1(13, rca << 16) & sd::R1_CURRENT_STATE_MASK) >> sd::R1_CURRENT_STATE_POS, 7u);
    // Five milliseconds outlast the two of added busy time.
    advance_by(5 * kMillisecond);
    uint32_t st = r1(13, rca << 16);
    EXPECT_EQ((st & sd::R1_CURRENT_STATE_MASK) >> sd::R1_CURRENT_STATE_POS, 4u);
    EXPECT_TRUE(st & sd::R1_READY_FOR_DATA);
    EXPECT_EQ(std::memcmp(image->data() + 1000 * 512, buf, sizeof buf), 0);
}

TEST_F(SdmmcModelTest, BusWidthMismatchAndClockAboveModeFail) {
    auto card = std::make_shared<SdCard>(image);
    ctrl->insert(card);
    sd_to_transfer();
    alignas(4) uint8_t buf[512];
    set(sdmmc::CLKCR, reg(sdmmc::CLKCR) & ~sdmmc::CLKCR_WIDBUS_MASK);
    // The card still drives four lines while the controller samples one, so the block arrives but
    // its CRC does not match.
    EXPECT_EQ(dma(17, 0, buf, 1, true), sdmmc::STA_DCRCFAIL);
    set(sdmmc::CLKCR, sdmmc::CLKCR_WIDBUS_4 | 2);  // 40 MHz
    // Default speed allows 25 MHz: the card misreads the command.
    EXPECT_EQ(cmd(13, rca << 16, sdmmc::CMDR_WAITRESP_SHORT), sdmmc::STA_CTIMEOUT);
    set(sdmmc::CLKCR, sdmmc::CLKCR_WIDBUS_4 | 4);  // 20 MHz
    r1(13, rca << 16);
    // Switch to high speed through CMD6 with its 64-byte status.
    alignas(4) uint8_t sw[64];
    set(sdmmc::ICR, sdmmc::STATIC_FLAGS);
    set(sdmmc::DTIMER, 0xFFFFFFFF);
    set(sdmmc::DLENR, 64);
    set(sdmmc::DCTRL, (6u << sdmmc::DCTRL_DBLOCKSIZE_POS) | sdmmc::DCTRL_DTDIR);
    // Bit 31 asks for a real switch rather than a query. The last digit picks function 1, high
    // speed, in the first group, and each F leaves its group unchanged.
    ASSERT_EQ(cmd(6, 0x80FFFFF1, sdmmc::CMDR_WAITRESP_SHORT, sdmmc::CMDR_CMDTRANS),
              sdmmc::STA_CMDREND);
    while (!(reg(sdmmc::STAR) & sdmmc::STA_DATAEND))
        advance_to(next_event_time());
    // DMA is off here, so the 64 bytes are fetched from the FIFO as 16 words. DBLOCKSIZE 6 above
    // matches them, as 2^6 is 64.
    for (int i = 0; i < 16; i++) {
        uint32_t w = reg(sdmmc::FIFOR);
        std::memcpy(sw + 4 * i, &w, 4);
    }
    EXPECT_TRUE(reg(sdmmc::STAR) & sdmmc::STA_RXFIFOE);
    // The low half of byte 16 reports the function now active in the first group; 1 confirms high
    // speed.
    EXPECT_EQ(sw[16] & 0xF, 1);
    set(sdmmc::CLKCR, sdmmc::CLKCR_WIDBUS_4 | 2);
    // The same command at the same 40 MHz timed out before the switch.
    r1(13, rca << 16);
    EXPECT_EQ(dma(17, 97, buf, 1, true), sdmmc::STA_DATAEND);
    EXPECT_EQ(ctrl->data_clock_hz(), 40000000u);
}

TEST_F(SdmmcModelTest, TransferTimeFollowsClockAndWidth) {
    auto card = std::make_shared<SdCard>(image);
    ctrl->insert(card);
    sd_to_transfer();
    set(sdmmc::CLKCR, sdmmc::CLKCR_WIDBUS_4 | 4);  // 20 MHz
    std::vector<uint8_t> buf(64 * 512);
    Nanoseconds t0 = now();
    ASSERT_EQ(dma(18, 0, buf.data(), 64, true), sdmmc::STA_DATAEND);
    // 64 blocks are 32768 bytes, or 65536 clocks on four lines, which take about 3.28 ms at 20
    // MHz.
    Nanoseconds bus = 64ull * 1024 * kSecond / 20000000;  // two clocks per byte
    Nanoseconds took = now() - t0;
    EXPECT_GT(took, bus);
    // The 30 percent margin, up to about 4.26 ms, leaves room for the command, CRCs and gaps but
    // would catch a transfer on one line.
    EXPECT_LT(took, bus * 13 / 10);
}

struct FaultCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*apply)(CardFaults&);
    uint32_t index;
    uint32_t block;
    bool to_host;
    uint32_t cmd_flags;   // command result
    uint32_t r1_errors;   // error bits in its response
    uint32_t data_flags;  // data path result when the command was accepted
};

// A refused command still ends with CMDREND, since the card did answer. The refusal shows in the
// response bits, no data follows, and the data path then runs into its time-out. The bad blocks
// lie inside the transfers: block 3 in a read of blocks 1 to 4, block 2 in a write of blocks 0 to
// 3.
const FaultCase kFaults[] = {
    {"read error block", [](CardFaults& f) { f.read_error_block = 3; }, 18, 1, true,
     sdmmc::STA_CMDREND, 0, sdmmc::STA_DCRCFAIL},
    {"write error block", [](CardFaults& f) { f.write_error_block = 2; }, 25, 0, false,
     sdmmc::STA_CMDREND, 0, sdmmc::STA_DCRCFAIL},
    {"write protected", [](CardFaults& f) { f.write_protected = true; }, 25, 0, false,
     sdmmc::STA_CMDREND, sd::R1_WP_VIOLATION, sdmmc::STA_DTIMEOUT},
    {"fails after ops", [](CardFaults& f) { f.fail_after_ops = 0; }, 17, 5, true,
     sdmmc::STA_CMDREND, 0, sdmmc::STA_DCRCFAIL},
    {"stops answering", [](CardFaults& f) { f.stop_after_ops = 0; }, 17, 5, true,
     sdmmc::STA_CTIMEOUT, 0, 0},
    {"beyond capacity", [](CardFaults&) {}, 17, 0xFFFFFF, true, sdmmc::STA_CMDREND,
     sd::R1_OUT_OF_RANGE, sdmmc::STA_DTIMEOUT},
};

TEST_F(SdmmcModelTest, FaultsOnRequest) {
    for (const FaultCase& c : kFaults) {
        SCOPED_TRACE(c.name);
        // Gives each row a fresh image and controller, so no fault or half-finished transfer
        // carries over from the row before.
        SetUp();
        auto card = std::make_shared<SdCard>(image);
        ctrl->insert(card);
        sd_to_transfer();
        // Set only after the bring-up, which has to succeed. A count of 0 then hits the very first
        // data command.
        c.apply(card->faults());
        std::vector<uint8_t> buf(4 * 512, 0xEE);
        set(sdmmc::ICR, sdmmc::STATIC_FLAGS);
        set(sdmmc::DTIMER, 400000);
        set(sdmmc::DLENR, 4 * 512);
        set(sdmmc::DCTRL,
            (9u << sdmmc::DCTRL_DBLOCKSIZE_POS) | (c.to_host ? sdmmc::DCTRL_DTDIR : 0));
        set(sdmmc::IDMABASER, mmio_dma_address(buf.data()));
        set(sdmmc::IDMACTRLR, sdmmc::IDMACTRLR_IDMAEN);
        // The data time-out set above is finite because some rows depend on it: 400000 clocks at
        // 400 kHz are one second.
        ASSERT_EQ(cmd(c.index, c.block, sdmmc::CMDR_WAITRESP_SHORT, sdmmc::CMDR_CMDTRANS),
                  c.cmd_flags);
        // Without an answer there is no response to check and no data phase to wait for.
        if (c.cmd_flags != sdmmc::STA_CMDREND)
            continue;
        EXPECT_EQ(reg(sdmmc::RESP1R) & sd::R1_ERRORBITS, c.r1_errors);
        const uint32_t ends = sdmmc::STA_DATAEND | sdmmc::STA_DCRCFAIL | sdmmc::STA_DTIMEOUT;
        while (!(reg(sdmmc::STAR) & ends))
            advance_to(next_event_time());
        EXPECT_EQ(reg(sdmmc::STAR) & ends, c.data_flags);
    }
}

TEST_F(SdmmcModelTest, EmptySlotAndSdCardIgnoreEmmcCommands) {
    power_up();
    // CMD0 expects no response, so it counts as sent even with nothing in the slot.
    EXPECT_EQ(cmd(0, 0, 0), sdmmc::STA_CMDSENT);
    EXPECT_EQ(cmd(8, 0x1AA, sdmmc::CMDR_WAITRESP_SHORT), sdmmc::STA_CTIMEOUT);
    ctrl->insert(std::make_shared<SdCard>(image));
    set(sdmmc::POWER, 0);
    power_up();
    // CMD1 belongs to eMMC, and the silence of an SD card is how a driver can tell the two apart.
    EXPECT_EQ(cmd(1, 0xC0FF8000, sdmmc::CMDR_WAITRESP_SHORT_NOCRC), sdmmc::STA_CTIMEOUT);
}

TEST_F(SdmmcModelTest, StoppingTheDmaLeavesTheBufferAlone) {
    ctrl->insert(std::make_shared<SdCard>(image));
    sd_to_transfer();
    std::vector<uint8_t> buf(16 * 512, 0xEE);
    set(sdmmc::ICR, sdmmc::STATIC_FLAGS);
    set(sdmmc::DTIMER, 0xFFFFFFFF);
    set(sdmmc::DLENR, 16 * 512);
    set(sdmmc::DCTRL, (9u << sdmmc::DCTRL_DBLOCKSIZE_POS) | sdmmc::DCTRL_DTDIR);
    set(sdmmc::IDMABASER, mmio_dma_address(buf.data()));
    set(sdmmc::IDMACTRLR, sdmmc::IDMACTRLR_IDMAEN);
    ASSERT_EQ(cmd(18, 0, sdmmc::CMDR_WAITRESP_SHORT, sdmmc::CMDR_CMDTRANS), sdmmc::STA_CMDREND);
    while (!(reg(sdmmc::STAR) & sdmmc::STA_DBCKEND))
        advance_to(next_event_time());
    set(sdmmc::IDMACTRLR, 0);
    set(sdmmc::DCTRL, sdmmc::DCTRL_FIFORST);
    // Taken after DMA was switched off and the FIFO reset, so any later write into the buffer
    // makes the comparison fail.
    std::vector<uint8_t> snapshot = buf;
    // All 16 blocks need about 41 ms on this bus, so one second covers everything the card still
    // sends.
    run_until_idle(kSecond);
    EXPECT_EQ(buf, snapshot);
    EXPECT_FALSE(reg(sdmmc::STAR) & sdmmc::STA_DPSMACT);
    // The card still sends until told to stop.
    EXPECT_EQ(r1(12, 0) & sd::R1_ERRORBITS, 0u);
}

TEST_F(SdmmcModelTest, StopAfterReadingTheLastBlockFlagsOutOfRange) {
    ctrl->insert(std::make_shared<SdCard>(image));
    sd_to_transfer();
    std::vector<uint8_t> buf(2 * 512);
    // With 131072 blocks this is block 131070, so the two-block read ends exactly at the end of
    // the card.
    uint32_t last = static_cast<uint32_t>(image->block_count() - 2);
    ASSERT_EQ(dma(18, last, buf.data(), 2, true), sdmmc::STA_DATAEND);
    // The data itself arrived intact. The error bit comes only with the stop, because an
    // open-ended read carries on past the last block, so a driver has to tolerate it here.
    EXPECT_EQ(r1(12, 0) & sd::R1_ERRORBITS, sd::R1_OUT_OF_RANGE);
}

TEST_F(SdmmcModelTest, EmmcIdentifiesSwitchesAndSendsExtCsd) {
    ctrl->insert(std::make_shared<EmmcCard>(image));
    power_up();
    cmd(0, 0, 0);
    uint32_t ocr = 0;
    for (int i = 0; i < 10 && !(ocr & 0x80000000u); i++) {
        // Unlike CMD41, CMD1 needs no CMD55 before it.
        ASSERT_EQ(cmd(1, 0xC0FF8000, sdmmc::CMDR_WAITRESP_SHORT_NOCRC), sdmmc::STA_CMDREND);
        ocr = reg(sdmmc::RESP1R);
    }
    // Both the ready bit and bit 30, which stands for sector addressing, are set.
    EXPECT_EQ(ocr >> 24, 0xC0u);
    ASSERT_EQ(cmd(2, 0, sdmmc::CMDR_WAITRESP_LONG), sdmmc::STA_CMDREND);
    // On eMMC the host assigns the address, here 2, whereas an SD card picks its own.
    r1(3, 2u << 16);
    ASSERT_EQ(cmd(9, 2u << 16, sdmmc::CMDR_WAITRESP_LONG), sdmmc::STA_CMDREND);
    r1(7, 2u << 16);
    set(sdmmc::ICR, sdmmc::STATIC_FLAGS);
    set(sdmmc::DTIMER, 0xFFFFFFFF);
    set(sdmmc::DLENR, 512);
    set(sdmmc::DCTRL, (9u << sdmmc::DCTRL_DBLOCKSIZE_POS) | sdmmc::DCTRL_DTDIR);
    // CMD8 here makes the card send its 512-byte extended register, while on SD the same number is
    // the voltage check.
    ASSERT_EQ(cmd(8, 0, sdmmc::CMDR_WAITRESP_SHORT, sdmmc::CMDR_CMDTRANS), sdmmc::STA_CMDREND);
    while (!(reg(sdmmc::STAR) & sdmmc::STA_DATAEND))
        advance_to(next_event_time());
    uint8_t ext[512];
    for (int i = 0; i < 128; i++) {
        uint32_t w = reg(sdmmc::FIFOR);
        std::memcpy(ext + 4 * i, &w, 4);
    }
    uint32_t sec;
    // Bytes 212 to 215 hold the sector count, lowest byte first. The copy avoids a misaligned
    // read.
    std::memcpy(&sec, ext + 212, 4);
    EXPECT_EQ(sec, image->block_count());
    // The argument writes one byte: access mode 3, index 0xB7 (183, the bus width), value 1 for
    // four lines.
    uint32_t st = r1(6, 0x03B70100);
    EXPECT_EQ(st & sd::R1_SWITCH_ERROR, 0u);
    advance_by(kMillisecond);
    // A failed switch is reported in a later status, so CMD13 is needed once the busy time has
    // passed.
    EXPECT_EQ(r1(13, 2u << 16) & sd::R1_SWITCH_ERROR, 0u);
    r1(6, 0x03B70500);  // DDR is not offered
    advance_by(kMillisecond);
    EXPECT_NE(r1(13, 2u << 16) & sd::R1_SWITCH_ERROR, 0u);
}

TEST(CardImageTest, PrivateMappingLeavesTheFileAndSaveWritesIt) {
    char in[] = "/tmp/cardimgXXXXXX";
    // mkstemp() replaces the X characters in place, so the name has to be a writable array.
    int fd = mkstemp(in);
    ASSERT_GE(fd, 0);
    // Growing the empty file fills it with zero bytes, which the last comparison relies on.
    ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
    close(fd);
    {
        CardImage img(in);
        img.data()[4096] = 0x42;
        img.mark_dirty(4096, 1);
        std::string out = std::string(in) + ".out";
        img.save(out);
        std::ifstream f(out, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
        ASSERT_EQ(bytes.size(), 1u << 20);
        EXPECT_EQ(bytes[4096], 0x42);
        unlink(out.c_str());
    }
    // The image is already destroyed at this point, so a write-back on destruction would be
    // noticed too.
    std::ifstream f(in, std::ios::binary);
    std::vector<char> orig((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(orig[4096], 0);
    unlink(in);
    EXPECT_THROW(CardImage("/nonexistent/card.img"), std::runtime_error);
}

}  // namespace
}  // namespace sim
