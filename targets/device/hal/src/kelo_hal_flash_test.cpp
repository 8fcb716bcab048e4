/*
 * Runs the flash driver on a simulated board and compares what it did with the board's own
 * records: contents, burst, quad-word and erase counters, and a list of misuse. A test passes its
 * driver calls to run_in_thread and reads results after that returns, through captured variables,
 * the board or the log. Outcome Reset marks a run that got through its body, Crashed one that a
 * failed check or a time-out stopped. RunConfig sets the flash size or injects a fault before the
 * body runs.
 */
#include "kelo_hal_flash.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "hal_test.h"
#include "mmio/mmio.h"
#include "sim/time.h"

namespace {

using hal_test::run_in_thread;

// Byte i is seed + 7 * i modulo 256, so seed 0x31 gives 0x31, 0x38, 0x3F. As 7 is odd, the values
// repeat only after 256 bytes, and a quad-word or a 128-byte burst written to its neighbour's
// place shows up as a mismatch.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

// Index 0 is the first byte of flash, so page n starts at n * 8192, whichever bank holds it.
const std::vector<uint8_t>& flash() {
    return hal_test::board().flash().contents();
}

// Expected write counts for one length: a burst carries 128 bytes and a quad-word 16, so bursts is
// length / 128 and quad_words is the remainder divided by 16, rounded up.
struct ProgramCase {
    uint16_t length;
    uint32_t bursts;
    uint32_t quad_words;
};

class FlashProgramTest : public ::testing::TestWithParam<ProgramCase> {};

// A page is erased, then filled in bursts with the tail in padded quad-words;
// whatever follows the data keeps the erased value.
TEST_P(FlashProgramTest, WritesDataThenErasedTail) {
    const ProgramCase c = GetParam();
    auto data = pattern(c.length, 0x31);
    auto result = run_in_thread([&] {
        // Old contents that the erase must remove.
        auto junk = pattern(8192, 0x99);
        // A full page takes 8192 / 128 = 64 bursts and no quad-words, which is where the 64 in the
        // burst check below comes from.
        kelo_hal_flash_program_page(3, junk.data(), 8192);
        kelo_hal_flash_program_page(3, data.data(), c.length);
    });
    // A fatal assertion, because the contents and counters mean nothing if the run stopped early.
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << "\n" << result.log;
    size_t start = 3 * 8192;
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash().begin() + start));
    for (size_t i = c.length; i < 8192; ++i)
        ASSERT_EQ(flash()[start + i], 0xFF) << "offset " << i;
    // The counter covers both calls: for length 130 it is 64 for the old contents plus 1, with the
    // last 2 bytes in one quad-word.
    EXPECT_EQ(hal_test::board().flash().burst_count(), 64 + c.bursts);
    EXPECT_EQ(hal_test::board().flash().quad_word_count(), c.quad_words);
    // Each program call erases the page itself, so two calls make two erases without a separate
    // erase call.
    EXPECT_EQ(hal_test::board().flash().erase_count(), 2u);
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(hal_test::board().flash().misuse().empty())
        << hal_test::board().flash().misuse().front();
    // The controller is left locked.
    EXPECT_TRUE(mmio_read32(0x40022028) & (1u << 31));
}

// The lengths sit on the edges of the split: whole bursts, one exact quad-word, and tails that
// need padding. 8191 is 63 bursts (8064 bytes) and 127 bytes left, which take 8 quad-words with
// one byte of padding.
INSTANTIATE_TEST_SUITE_P(Lengths, FlashProgramTest,
                         ::testing::Values(ProgramCase{8192, 64, 0}, ProgramCase{1, 0, 1},
                                           ProgramCase{130, 1, 1}, ProgramCase{128, 1, 0},
                                           ProgramCase{16, 0, 1}, ProgramCase{8191, 63, 8}));

// The upper bank of a 4 MiB part: page 300 is page 44 of bank 2 and must not
// wrap onto page 44 (300 mod 256) of bank 1.
TEST(FlashTest, PageAbove255ReachesBankTwo) {
    auto data = pattern(8192, 0x42);
    auto result = run_in_thread([&] { kelo_hal_flash_program_page(300, data.data(), 8192); });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << "\n" << result.log;
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash().begin() + 300 * 8192));
    EXPECT_TRUE(std::all_of(flash().begin() + 44 * 8192, flash().begin() + 45 * 8192,
                            [](uint8_t b) { return b == 0xFF; }));
}

// The size word counts KiB: 2048 gives an end of 0x08000000 + 0x200000 and 2048 / 8 = 256 pages.
// Both 0 and 0xFFFF must give the same result as 4096.
TEST(FlashTest, GeometryFromTheFlashSizeWord) {
    struct Case {
        uint16_t kib;
        size_t end;
        uint16_t pages;
    };
    for (Case c :
         {Case{4096, 0x08400000, 512}, Case{0, 0x08400000, 512}, Case{0xFFFF, 0x08400000, 512},
          Case{2048, 0x08200000, 256}, Case{1024, 0x08100000, 128}}) {
        hal_test::RunConfig config;
        config.board.system.flash_size_kib = c.kib;
        size_t end = 0;
        uint16_t pages = 0;
        int16_t numbers[5] = {};
        auto result = run_in_thread(
            [&] {
                end = kelo_hal_flash_get_free_end_address();
                pages = kelo_hal_flash_get_page_count();
                // The five addresses probe the borders: one below the flash, the first and last
                // byte of page 0, the first byte of page 1, and the end address, which is
                // exclusive and so belongs to no page.
                numbers[0] = kelo_hal_flash_get_page_number(0x07FFFFFF);
                numbers[1] = kelo_hal_flash_get_page_number(0x08000000);
                numbers[2] = kelo_hal_flash_get_page_number(0x08000000 + 8191);
                numbers[3] = kelo_hal_flash_get_page_number(0x08000000 + 8192);
                numbers[4] = kelo_hal_flash_get_page_number(end);
            },
            config);
        ASSERT_EQ(result.outcome, sim::Outcome::Reset);
        EXPECT_EQ(end, c.end) << c.kib;
        EXPECT_EQ(pages, c.pages) << c.kib;
        EXPECT_EQ(numbers[0], -1);
        EXPECT_EQ(numbers[1], 0);
        EXPECT_EQ(numbers[2], 0);
        EXPECT_EQ(numbers[3], 1);
        EXPECT_EQ(numbers[4], -1);
    }
}

// On a 2 MiB part bank 2 starts at page 128: BKER with page 0 in the bank.
TEST(FlashTest, TwoMebibytePartPage128IsBankTwoPageZero) {
    hal_test::RunConfig config;
    config.board.system.flash_size_kib = 2048;
    auto data = pattern(256, 0x10);
    auto result =
        run_in_thread([&] { kelo_hal_flash_program_page(128, data.data(), 256); }, config);
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << "\n" << result.log;
    // The offset is 128 * 8192 = 1 MiB, half of the 2 MiB part.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash().begin() + 128 * 8192));
    EXPECT_TRUE(hal_test::board().flash().misuse().empty());
}

// One way to end in a crash. The fault is handed to RunConfig::prepare, and nullptr leaves it
// empty for cases where the arguments alone are wrong. The name becomes part of the test name, so
// it must be unique and free of spaces; crash is the text expected after the log prefix.
struct FatalCase {
    const char* name;
    std::function<void(sim::Board&)> fault;
    std::function<void()> body;
    const char* crash;
};

class FlashFatalTest : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FlashFatalTest, EndsInTheCrashReport) {
    const FatalCase& c = GetParam();
    hal_test::RunConfig config;
    config.prepare = c.fault;
    auto result = run_in_thread(c.body, config);
    ASSERT_EQ(result.outcome, sim::Outcome::Crashed) << result.log;
    EXPECT_EQ(hal_test::crash_line(result), std::string("[CRASH][Test] ") + c.crash);
}

// Holds exactly one page, so the 8193-byte case has to be rejected before the data is read to its
// end.
const uint8_t kData[8192] = {1, 2, 3};

// The length picks the write path that meets the injected error: 20 bytes go out as quad-words and
// report "error: QW write", while 8192 bytes go out as bursts and end in kelo_check. Page 512 is
// the first one past a 4 MiB flash, whose pages run from 0 to 511.
INSTANTIATE_TEST_SUITE_P(
    Faults, FlashFatalTest,
    ::testing::Values(
        FatalCase{"ProgramErrorInTail", [](sim::Board& b) { b.flash().inject_program_error(5); },
                  [] { kelo_hal_flash_program_page(5, kData, 20); }, "error: QW write"},
        FatalCase{"ProgramErrorInBurst", [](sim::Board& b) { b.flash().inject_program_error(5); },
                  [] { kelo_hal_flash_program_page(5, kData, 8192); }, "kelo_check failed"},
        FatalCase{"EraseError", [](sim::Board& b) { b.flash().inject_erase_error(5); },
                  [] { kelo_hal_flash_erase(5); }, "kelo_check failed"},
        FatalCase{"PageBeyondTheFlash", nullptr,
                  [] { kelo_hal_flash_program_page(512, kData, 16); }, "kelo_check failed"},
        FatalCase{"EraseBeyondTheFlash", nullptr, [] { kelo_hal_flash_erase(512); },
                  "kelo_check failed"},
        FatalCase{"LengthZero", nullptr, [] { kelo_hal_flash_program_page(5, kData, 0); },
                  "kelo_check failed"},
        FatalCase{"LengthAbovePage", nullptr, [] { kelo_hal_flash_program_page(5, kData, 8193); },
                  "kelo_check failed"},
        FatalCase{"NullData", nullptr, [] { kelo_hal_flash_program_page(5, nullptr, 16); },
                  "kelo_check failed"}),
    [](const ::testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

// The stuck flag is caught by the 1 s limit measured on the cycle counter.
TEST(FlashTest, StuckBusyTimesOutAfterOneSecondOfDeviceTime) {
    hal_test::RunConfig config;
    config.prepare = [](sim::Board& b) { b.flash().set_busy_stuck(true); };
    sim::Nanoseconds start = 0;
    auto result = run_in_thread(
        [&] {
            // Taken inside the thread, so that start-up time does not count towards the limit.
            start = sim::now();
            kelo_hal_flash_erase(7);
        },
        config);
    ASSERT_EQ(result.outcome, sim::Outcome::Crashed);
    EXPECT_EQ(hal_test::crash_line(result), "[CRASH][Test] BSY timeout: Erase pre-op");
    // The lower bound catches a limit that fires early, the upper one allows 100 ms for the crash
    // path.
    EXPECT_GE(result.end_ns - start, sim::kSecond);
    EXPECT_LT(result.end_ns - start, sim::kSecond + 100 * sim::kMillisecond);
}

// PA15's pull-up option is switched off once and then left alone.
TEST(FlashTest, OptionByteSetUpClearsPa15PullUp) {
    uint32_t before = 0, after = 0;
    auto result = run_in_thread([&] {
        before = mmio_read32(0x40022040);
        kelo_hal_flash_init();
        after = mmio_read32(0x40022040);
        // The second call finds the option already cleared and must also finish without misuse.
        kelo_hal_flash_init();
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << "\n" << result.log;
    EXPECT_TRUE(before & (1u << 28));
    EXPECT_FALSE(after & (1u << 28));
    EXPECT_TRUE(hal_test::board().flash().misuse().empty());
}

}  // namespace
