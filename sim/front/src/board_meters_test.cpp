#include "sim/board_meters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "mmio/mmio.h"
#include "report.h"
#include "sim/models/system.h"
#include "sim/test_support.h"

namespace sim::front {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kUsart2 = 0x40004400;
constexpr uint32_t CR1 = 0x00, BRR = 0x0C, TDR = 0x28;
constexpr uint32_t UE = 1, RE = 4, TE = 8, FIFOEN = 1u << 29;

// USART2 on the 4 MHz MSI with BRR 35: 114285 baud, 8N1, 87.5 µs a byte.
// The peer answers at 57600 baud: 173.6 µs a byte.
TEST(SerialLineMeter, TakesTheLongerDirectionOfEachInterval) {
    reset_for_test();
    SystemModel system;
    UsartModel usart;
    mmio_write32(0x46020CE0, 1u << 2);  // USART2 on SYSCLK
    mmio_write32(kUsart2 + BRR, 35);
    mmio_write32(kUsart2 + CR1, FIFOEN | TE | RE | UE);
    SerialLineMeter meter(kCoprocPort);
    EXPECT_EQ(meter(), 0);
    const double tx_byte_ns = 10 * 35 * 1e9 / 4'000'000, rx_byte_ns = 10 * 1e9 / 57600;

    // 6 bytes out, 20 in at the same time: the answer bounds the interval.
    for (int i = 0; i < 6; ++i) {
        mmio_write32(kUsart2 + TDR, 'k');
    }
    std::vector<uint8_t> answer(20, 'Y');
    usart_peer_send(kCoprocPort, answer.data(), answer.size(), 57600);
    run_until_idle();
    double first = meter();
    EXPECT_NEAR(first, 20 * rx_byte_ns, 20);
    // 8 bytes out and none in: the sending bounds the next one.
    for (int i = 0; i < 8; ++i) {
        mmio_write32(kUsart2 + TDR, 'k');
    }
    run_until_idle();
    EXPECT_NEAR(meter() - first, 8 * tx_byte_ns, 8);
    UsartTraffic t = usart_traffic(kCoprocPort);
    EXPECT_EQ(t.sent, 14u);
    EXPECT_EQ(t.received, 20u);
}

class FlashPagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_for_test();
        dir = fs::temp_directory_path() / ("flash_pages_test_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The flash holds data in its first two pages before the run.
        std::ofstream(dir / "before.bin", std::ios::binary)
            << std::string(2 * kFlashPageSize, '\0');
        FlashConfig config;
        config.image_path = (dir / "before.bin").string();
        flash = std::make_unique<FlashModel>(config);
        mmio_write32(kKeyr, 0x45670123);
        mmio_write32(kKeyr, 0xCDEF89AB);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Erases a page of bank 2 (array page 256 + n) and runs to its end.
    void erase_bank2(uint32_t n) {
        uint32_t cr = kPer | (n << 3) | kBker;
        mmio_write32(kCr, cr);
        mmio_write32(kCr, cr | kStrt);
        run_until_idle();
    }
    void program_quad_word(uint32_t addr) {
        mmio_write32(kCr, kPg);
        for (uint32_t i = 0; i < 4; ++i) {
            mmio_write32(addr + 4 * i, 0x5A5A5A5A);
        }
        run_until_idle();
    }
    std::string page() {
        std::ofstream(dir / "timeline.json")
            << R"({"outcome": "reset", "exit_code": 0, "end_ns": 1000000000})";
        write_report(dir.string());
        std::ifstream f(dir / "report.html");
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    }

    static constexpr uint32_t kKeyr = 0x40022008, kCr = 0x40022028;
    static constexpr uint32_t kPg = 1u << 0, kPer = 1u << 1, kBker = 1u << 11, kStrt = 1u << 16;
    std::unique_ptr<FlashModel> flash;
    fs::path dir;
};

// Bank 2's pages 4 to 6 erased, page 5 erased twice and programmed twice:
// exactly those three pages show, each with its counts; the pages that held
// data before the run and were left alone show as untouched.
TEST_F(FlashPagesTest, ErasedRangeShowsExactlyThosePages) {
    for (uint32_t n : {4u, 5u, 6u, 5u}) {
        erase_bank2(n);
    }
    program_quad_word(kFlashBase + 261 * kFlashPageSize);
    program_quad_word(kFlashBase + 261 * kFlashPageSize + 16);
    write_flash_pages(*flash, dir.string());

    std::string html = page();
    std::vector<std::string> touched;
    std::regex cell("<span class=\"pg (\\w+)\" title=\"page (\\d+) at 0x[0-9a-f]+: ([^\"]*)\">");
    size_t cells = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), cell);
         it != std::sregex_iterator(); ++it, ++cells) {
        if ((*it)[1] != "untouched") {
            touched.push_back((*it)[2].str() + " " + (*it)[1].str() + ": " + (*it)[3].str());
        }
    }
    EXPECT_EQ(cells, kFlashPageCount);
    EXPECT_EQ(touched,
              (std::vector<std::string>{"260 erased: erased once",
                                        "261 programmed: erased 2 times, programmed 2 times",
                                        "262 erased: erased once"}));
    EXPECT_NE(html.find("during the run: 3 erased, 1 programmed, 509 untouched</h3>"),
              std::string::npos);
    EXPECT_NE(html.find("4 erases and 2 quad-word and burst writes in all"), std::string::npos);
}

}  // namespace
}  // namespace sim::front
