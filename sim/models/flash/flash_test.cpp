/*
 * Drives the flash model through memory-mapped reads and writes, as firmware would, and checks
 * status bits, timing, counters and array bytes. The fixture resets the simulator and builds a
 * model for each test, which starts locked, so tests unlock it before they erase or program.
 * Operations finish only when simulated time moves on, so tests either step time to look just
 * before and after an end, or run until idle.
 */
#include "sim/models/flash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "mmio/mmio.h"
#include "sim/scs.h"
#include "sim/test_support.h"

namespace {

constexpr uint32_t NSKEYR = 0x40022008, NSSR = 0x40022020, NSCR = 0x40022028;
constexpr uint32_t PG = 1u << 0, PER = 1u << 1, BWR = 1u << 14, STRT = 1u << 16, LOCK = 1u << 31;
constexpr uint32_t EOP = 1u << 0, PROGERR = 1u << 3, PGAERR = 1u << 5, SIZERR = 1u << 6,
                   PGSERR = 1u << 7, BSY = 1u << 16, WDW = 1u << 17;

class FlashModelTest : public ::testing::Test {
  protected:
    // The misuse test also calls this by hand for a new model per case. The assignment builds the
    // new model before it destroys the old one, so for a moment both exist.
    void SetUp() override {
        sim::reset_for_test();
        model = std::make_unique<sim::FlashModel>();
    }
    void unlock() {
        mmio_write32(NSKEYR, 0x45670123);
        mmio_write32(NSKEYR, 0xCDEF89AB);
    }
    uint32_t sr() { return mmio_read32(NSSR); }
    std::unique_ptr<sim::FlashModel> model;
};

TEST_F(FlashModelTest, KeySequenceUnlocksAndAWrongKeyLocksUntilReset) {
    EXPECT_TRUE(mmio_read32(NSCR) & LOCK);
    unlock();
    EXPECT_FALSE(mmio_read32(NSCR) & LOCK);
    // Relocking also restarts the key sequence, so the next value written is judged as a first
    // key.
    mmio_write32(NSCR, LOCK);
    mmio_write32(NSKEYR, 0x12345678);
    // The right keys must have no effect after the wrong one.
    unlock();
    EXPECT_TRUE(mmio_read32(NSCR) & LOCK);
    EXPECT_FALSE(model->misuse().empty());
}

TEST_F(FlashModelTest, EraseTakesItsTimeWithBusySet) {
    unlock();
    // Four words fill one quad-word. Writing PG again between them is allowed because the bit does
    // not change, so the partly filled buffer is kept.
    for (uint32_t i = 0; i < 4; ++i) {
        mmio_write32(NSCR, PG);
        mmio_write32(0x08000000 + 4 * i, 0);
    }
    sim::run_until_idle();
    EXPECT_EQ(mmio_read32(0x08000000), 0u);
    // A control write replaces the mode bits, so this drops PG; a start with PG and PER both set
    // would be refused.
    mmio_write32(NSCR, 0);
    mmio_write32(NSCR, PER | (0u << 3));
    // Bit 24 is EOPIE. Without it the model would not latch EOP and the check below would fail.
    mmio_write32(NSCR, PER | STRT | (1u << 24));
    sim::Nanoseconds start = sim::now();
    EXPECT_TRUE(sr() & BSY);
    // The two steps add up to 1,501,000 ns and straddle the default erase time of 1,500,000 ns.
    sim::advance_by(1'499'000);
    EXPECT_TRUE(sr() & BSY);
    sim::advance_by(2'000);
    EXPECT_FALSE(sr() & BSY);
    EXPECT_TRUE(sr() & EOP);
    EXPECT_EQ(mmio_read32(0x08000000), 0xFFFFFFFFu);
    EXPECT_GE(sim::now() - start, 1'500'000u);
}

// Each misuse raises the flag the chip raises, and the array keeps its data.
TEST_F(FlashModelTest, ProtocolMisuseFlags) {
    struct Case {
        const char* name;
        std::function<void()> steps;
        uint32_t flag;
    };
    const Case cases[] = {
        {"store without PG", [] { mmio_write32(0x08000000, 0); }, PGSERR},
        {"byte store",
         [] {
             mmio_write32(NSCR, PG);
             mmio_write8(0x08000000, 0);
         },
         SIZERR},
        {"misaligned quad-word",
         [] {
             mmio_write32(NSCR, PG);
             mmio_write32(0x08000004, 0);
         },
         PGAERR},
        {"store outside the quad-word",
         [] {
             mmio_write32(NSCR, PG);
             mmio_write32(0x08000000, 0);
             // After a store at offset 0x00 the model expects 0x04, so 0x20 breaks the run.
             mmio_write32(0x08000020, 0);
         },
         PGAERR},
        {"PG and PER with STRT", [] { mmio_write32(NSCR, PG | PER | STRT); }, PGSERR},
        {"programming twice",
         [] {
             mmio_write32(NSCR, PG);
             // The first round programs erased cells. The second finds 0x1234 there and is refused
             // although the data is the same.
             for (int round = 0; round < 2; ++round) {
                 for (uint32_t i = 0; i < 4; ++i)
                     mmio_write32(0x08000000 + 4 * i, 0x1234);
                 sim::run_until_idle();
             }
         },
         PROGERR},
    };
    for (const Case& c : cases) {
        // Every case gets a new model, so a flag left by one case cannot satisfy the next.
        SetUp();
        unlock();
        c.steps();
        sim::run_until_idle();
        EXPECT_TRUE(sr() & c.flag) << c.name;
        // 0xFA has bits 1 and 3 to 7 set, which covers each flag in the table and leaves EOP
        // alone.
        mmio_write32(NSSR, 0xFA);
        EXPECT_FALSE(sr() & c.flag) << c.name << ": write-one-to-clear";
    }
}

// A burst buffers 128 bytes (WDW while partly filled), then programs them in
// the datasheet's typical burst time, 384 µs.
TEST_F(FlashModelTest, BurstFillsThenPrograms) {
    unlock();
    mmio_write32(NSCR, PG | BWR);
    // 31 words are 124 bytes, one word short of a burst, so programming has not started yet.
    for (uint32_t i = 0; i < 31; ++i)
        mmio_write32(0x08002000 + 4 * i, i);
    EXPECT_TRUE(sr() & WDW);
    EXPECT_FALSE(sr() & BSY);
    mmio_write32(0x08002000 + 4 * 31, 31);
    EXPECT_FALSE(sr() & WDW);
    EXPECT_TRUE(sr() & BSY);
    sim::advance_by(383'000);
    EXPECT_TRUE(sr() & BSY);
    // Reaches exactly 384,000 ns, so an event due at the very end of a step has to run within that
    // step.
    sim::advance_by(1'000);
    EXPECT_FALSE(sr() & BSY);
    for (uint32_t i = 0; i < 32; ++i)
        EXPECT_EQ(mmio_read32(0x08002000 + 4 * i), i);
    EXPECT_EQ(model->burst_count(), 1u);
}

// Page history: bank 2's page 2 is array page 258; an erase that fails and a
// program over data that is not erased leave no count.
TEST_F(FlashModelTest, PageCountsRecordCompletedErasesAndPrograms) {
    // The first write selects the page and the second repeats it with STRT. Bit 11 is BKER, which
    // selects bank 2.
    auto erase = [](uint32_t bank_page, bool bank2) {
        mmio_write32(NSCR, PER | (bank_page << 3) | (bank2 ? 1u << 11 : 0));
        mmio_write32(NSCR, PER | (bank_page << 3) | (bank2 ? 1u << 11 : 0) | STRT);
        sim::run_until_idle();
    };
    auto program = [](uint32_t addr) {
        mmio_write32(NSCR, PG);
        for (uint32_t i = 0; i < 4; ++i)
            mmio_write32(addr + 4 * i, 0);
        sim::run_until_idle();
    };
    unlock();
    // This erase runs its full time and fails, so it shows in erase_count but not in the count for
    // page 7.
    model->inject_erase_error(7);
    erase(7, false);
    erase(2, true);
    erase(2, true);
    program(0x08000000 + 258 * 8192);
    // The next quad-word of the same page, still erased, so it succeeds and gives the page its
    // second program.
    program(0x08000000 + 258 * 8192 + 16);
    program(0x08000000 + 258 * 8192 + 16);  // not erased: PROGERR
    EXPECT_TRUE(sr() & PROGERR);
    EXPECT_EQ(model->page_erase_count(258), 2u);
    EXPECT_EQ(model->page_program_count(258), 2u);
    EXPECT_EQ(model->page_erase_count(7), 0u);
    // Two good erases of page 258 and the failed one of page 7.
    EXPECT_EQ(model->erase_count(), 3u);
    uint32_t touched = 0;
    // Goes one page past the end on purpose: the accessors return 0 there instead of reading
    // outside their vectors.
    for (uint32_t p = 0; p < sim::kFlashPageCount + 1; ++p)
        touched += model->page_erase_count(p) + model->page_program_count(p);
    // Two erases and two programs, all on page 258, so no other page has a count.
    EXPECT_EQ(touched, 4u);
}

TEST_F(FlashModelTest, ContentsLoadAndSave) {
    std::string in = testing::TempDir() + "flash_in.bin",
                out = testing::TempDir() + "flash_out.bin";
    {
        std::ofstream f(in, std::ios::binary);
        f << "firmware";
    }
    // The old model unmaps itself before the simulator is reset.
    model.reset();
    sim::reset_for_test();
    sim::FlashConfig config;
    config.image_path = in;
    model = std::make_unique<sim::FlashModel>(config);
    EXPECT_EQ(mmio_read8(0x08000000), 'f');
    // The image is eight bytes long, so offset 8 is the first byte it does not cover.
    EXPECT_EQ(mmio_read8(0x08000008), 0xFF);
    model->save(out);
    // Opened at the end, so tellg gives the file size.
    std::ifstream f(out, std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<size_t>(f.tellg()), sim::kFlashSize);
    std::remove(in.c_str());
    std::remove(out.c_str());
}

// Block reads of the array: the bytes, and the time the reference manual's
// read path gives (a 128-bit line costs LATENCY + 1 cycles, each further word
// of the line one), at 160 MHz with 4 wait states.
TEST_F(FlashModelTest, BlockReadsCostTheLineReadsAtTheWaitStates) {
    unlock();
    for (uint32_t i = 0; i < 4; ++i) {
        mmio_write32(NSCR, PG);
        // The words are 0x03020100, 0x07060504 and so on, which lie in memory as the bytes 0 to 15
        // that the last loop expects.
        mmio_write32(0x08000010 + 4 * i, 0x03020100u + 0x04040404u * i);
    }
    sim::run_until_idle();
    sim::set_core_clock_hz(160'000'000);
    mmio_write32(0x40022000, 4);  // ACR.LATENCY
    // A page has 8192 / 16 = 512 lines and 2048 words, of which 2048 - 512 = 1536 come from the
    // line buffer.
    struct Case {
        uint32_t address;
        size_t size;
        sim::Nanoseconds cost;
    } cases[] = {
        {0x08000000, 8192, (512 * 5 + 1536) * 1000 / 160},  // a page: 25.6 us
        {0x0800001E, 4, 63},   // two lines, a word in each: 10 cycles, 62.5 ns
        {0x08000010, 16, 50},  // one line: 8 cycles
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> got(c.size);
        sim::Nanoseconds start = sim::now();
        mmio_read_block(c.address, got.data(), c.size);
        EXPECT_EQ(sim::now() - start, c.cost) << std::hex << c.address;
    }
    uint8_t line[16];
    mmio_read_block(0x08000010, line, sizeof line);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(line[i], i);
    }
}

}  // namespace
