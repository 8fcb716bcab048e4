// The card driver on the simulated board against the SD card and eMMC models.
#include "kelo_hal_sdmmc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kelo/kernel.h"
#include "storage_board.h"

namespace {

using storage_test::BoardConfig;
using storage_test::CardKind;

constexpr uint32_t kBlocks = 64 * 2048;  // 64 MiB

std::string pattern_image() {
    static std::string path = [] {
        std::string p = storage_test::temp_path("pattern.img");
        storage_test::shell("truncate -s 64M " + p);
        // Block n starts with its number, the rest of the image stays zero.
        FILE* f = fopen(p.c_str(), "r+b");
        for (uint32_t b = 0; b < kBlocks; b += 61) {
            fseek(f, static_cast<long>(b) * 512, SEEK_SET);
            fwrite(&b, 4, 1, f);
        }
        fseek(f, static_cast<long>(kBlocks - 1) * 512, SEEK_SET);
        uint32_t last = kBlocks - 1;
        fwrite(&last, 4, 1, f);
        fclose(f);
        return p;
    }();
    return path;
}

BoardConfig driver_only(CardKind kind = CardKind::Sd) {
    BoardConfig c;
    c.image = pattern_image();
    c.kind = kind;
    c.service = false;
    return c;
}

uint32_t first_word(const uint8_t* block) {
    uint32_t v;
    memcpy(&v, block, 4);
    return v;
}

TEST(KeloHalSdmmc, BringsUpSdAndEmmcWithinTheirClockLimits) {
    struct Case {
        CardKind kind;
        KeloHalSdType type;
        const char* product;
        uint64_t max_clock;
    } cases[] = {
        {CardKind::Sd, KeloHalSdTypeHCXC, "KELO1", 50000000},
        {CardKind::Emmc, KeloHalSdTypeMMCHighCapacity, "KMMC1", 52000000},
    };
    for (const Case& c : cases) {
        KeloHalSdInfo info = {};
        bool alive = false;
        auto r = storage_test::run(driver_only(c.kind), [&](Storage*) {
            ASSERT_TRUE(kelo_hal_sdmmc_init_card());
            alive = kelo_hal_sd_alive();
            kelo_hal_sdmmc_get_card_info(&info);
            std::vector<uint8_t> buf(8 * 512);
            ASSERT_TRUE(kelo_hal_sdmmc_read_blocks(buf.data(), 61, 8, 1000));
            EXPECT_EQ(first_word(buf.data()), 61u);
        });
        SCOPED_TRACE(c.product);
        EXPECT_EQ(r.outcome, sim::Outcome::Reset) << r.detail << r.log;
        EXPECT_TRUE(alive);
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.logical_block_count, kBlocks);
        EXPECT_EQ(info.logical_block_size, 512u);
        EXPECT_STREQ(info.product_name, c.product);
        // The kernel clock is 160 MHz: dividers rounded down would give 80 MHz.
        EXPECT_GT(r.data_clock_hz, 25000000u);
        EXPECT_LE(r.data_clock_hz, c.max_clock);
    }
}

TEST(KeloHalSdmmc, SdIdentity) {
    KeloHalSdInfo info = {};
    storage_test::run(driver_only(), [&](Storage*) {
        ASSERT_TRUE(kelo_hal_sdmmc_init_card());
        kelo_hal_sdmmc_get_card_info(&info);
    });
    EXPECT_EQ(info.manufacturer_id, 0x1B);
    EXPECT_STREQ(info.oem_id, "SM");
    EXPECT_EQ(info.product_revision_major, 1);
    EXPECT_EQ(info.product_revision_minor, 0);
    EXPECT_EQ(info.product_serial_number, 0x12345678u);
    EXPECT_EQ(info.manufacturing_month, 3);
    EXPECT_EQ(info.manufacturing_year, 2024);
    EXPECT_EQ(info.version, KeloHalSdVersion2);
    EXPECT_EQ(info.speed, KeloHalSdSpeedUltraHigh);
}

TEST(KeloHalSdmmc, NoCardLogsBothAttempts) {
    BoardConfig c = driver_only(CardKind::None);
    bool init = true;
    auto r = storage_test::run(
        c, [&](Storage*) { init = kelo_hal_sdmmc_init_card() || kelo_hal_sd_alive(); });
    EXPECT_FALSE(init);
    size_t mmc = r.log.find("MMC init failed, trying SD card");
    size_t sd = r.log.find("SD card init failed");
    ASSERT_NE(mmc, std::string::npos) << r.log;
    ASSERT_NE(sd, std::string::npos) << r.log;
    EXPECT_LT(r.log.find("sdmmc_mmc_power_on failed"), mmc);
    EXPECT_LT(mmc, sd);
}

TEST(KeloHalSdmmc, RangeAlignmentAndTheCardsLastBlocks) {
    auto r = storage_test::run(driver_only(), [&](Storage*) {
        ASSERT_TRUE(kelo_hal_sdmmc_init_card());
        std::vector<uint8_t> aligned(4 * 512 + 1);
        // A multi-block read that ends at the last block: its stop response
        // may flag OUT_OF_RANGE, which does not count there.
        ASSERT_TRUE(kelo_hal_sdmmc_read_blocks(aligned.data(), kBlocks - 4, 4, 1000));
        EXPECT_EQ(first_word(aligned.data() + 3 * 512), kBlocks - 1);
        EXPECT_FALSE(kelo_hal_sdmmc_read_blocks(aligned.data(), kBlocks - 1, 2, 1000));
        EXPECT_TRUE(kelo_hal_sd_alive());
        // Odd address: block by block through the bounce buffer, same data.
        std::vector<uint8_t> odd(4 * 512 + 1);
        ASSERT_TRUE(kelo_hal_sdmmc_read_blocks(odd.data() + 1, kBlocks - 4, 4, 1000));
        EXPECT_EQ(memcmp(odd.data() + 1, aligned.data(), 4 * 512), 0);
        EXPECT_TRUE(kelo_hal_sdmmc_read_blocks(nullptr, 0, 0, 1000));
        // Writes through both paths read back.
        for (size_t i = 0; i < odd.size(); i++)
            odd[i] = static_cast<uint8_t>(i * 7);
        ASSERT_TRUE(kelo_hal_sdmmc_write_blocks(odd.data() + 1, 100, 4, 1000));
        ASSERT_TRUE(kelo_hal_sdmmc_read_blocks(aligned.data(), 100, 4, 1000));
        EXPECT_EQ(memcmp(odd.data() + 1, aligned.data(), 4 * 512), 0);
    });
    EXPECT_EQ(r.outcome, sim::Outcome::Reset) << r.detail << r.log;
    EXPECT_NE(r.log.find("Address out of range"), std::string::npos);
}

TEST(KeloHalSdmmc, TimedOutTransferLeavesTheBufferAloneAndKillsTheCard) {
    std::vector<uint8_t> buf(256 * 512, 0xEE);
    std::vector<uint8_t> after_return;
    bool ok = true, alive = true;
    auto r = storage_test::run(driver_only(), [&](Storage*) {
        ASSERT_TRUE(kelo_hal_sdmmc_init_card());
        // 256 blocks take several milliseconds at 40 MHz.
        ok = kelo_hal_sdmmc_read_blocks(buf.data(), 0, 256, 1);
        alive = kelo_hal_sd_alive();
        after_return = buf;
        kelo_delay_ms(50);
    });
    EXPECT_EQ(r.outcome, sim::Outcome::Reset) << r.detail;
    EXPECT_FALSE(ok);
    EXPECT_FALSE(alive);
    EXPECT_NE(r.log.find("DMA operation timeout for 256 blocks at 0x00000000"), std::string::npos)
        << r.log;
    // No block may land after the call returned.
    EXPECT_EQ(buf, after_return);
}

TEST(KeloHalSdmmc, FailedTransfersReportAndKillTheCard) {
    struct Case {
        const char* name;
        void (*fault)(sim::CardFaults&);
        bool write;
        const char* log;
    } cases[] = {
        {"read error", [](sim::CardFaults& f) { f.read_error_block = 203; }, false,
         "DMA operation error 0x00000002"},
        {"write error", [](sim::CardFaults& f) { f.write_error_block = 203; }, true,
         "DMA operation error 0x00000002"},
        {"write protected", [](sim::CardFaults& f) { f.write_protected = true; }, true,
         "sdmmc_write_blocks_dma failed with error 0x00000400"},
        {"busy too long", [](sim::CardFaults& f) { f.extra_busy = 600 * sim::kMillisecond; }, true,
         "sdmmc_wait_for_transfer_state failed after DMA for 8 blocks at 0x000000c8"},
        {"card stops answering", [](sim::CardFaults& f) { f.stop_after_ops = 0; }, false,
         "SDMMC_CmdReadSingle/MultiBlock failed with error 0x00000004"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardConfig cfg = driver_only();
        bool ok = true, alive = true, alive_before = false;
        auto r = storage_test::run(cfg, [&](Storage*) {
            ASSERT_TRUE(kelo_hal_sdmmc_init_card());
            alive_before = kelo_hal_sd_alive();
            c.fault(storage_test::card()->faults());
            std::vector<uint8_t> buf(8 * 512, 0x11);
            ok = c.write ? kelo_hal_sdmmc_write_blocks(buf.data(), 200, 8, 1000)
                         : kelo_hal_sdmmc_read_blocks(buf.data(), 200, 8, 1000);
            alive = kelo_hal_sd_alive();
        });
        EXPECT_EQ(r.outcome, sim::Outcome::Reset) << r.detail;
        EXPECT_TRUE(alive_before);
        EXPECT_FALSE(ok);
        EXPECT_FALSE(alive);
        EXPECT_NE(r.log.find(c.log), std::string::npos) << r.log;
    }
}

TEST(KeloHalSdmmc, WriteWaitsForASlowCardToFinishProgramming) {
    bool wrote = false, read_back = false;
    auto r = storage_test::run(driver_only(), [&](Storage*) {
        ASSERT_TRUE(kelo_hal_sdmmc_init_card());
        storage_test::card()->faults().extra_busy = 300 * sim::kMillisecond;
        std::vector<uint8_t> buf(8 * 512, 0x5C), back(8 * 512);
        wrote = kelo_hal_sdmmc_write_blocks(buf.data(), 300, 8, 1000);
        read_back = kelo_hal_sdmmc_read_blocks(back.data(), 300, 8, 1000) && back == buf;
    });
    EXPECT_EQ(r.outcome, sim::Outcome::Reset) << r.detail << r.log;
    EXPECT_TRUE(wrote);
    EXPECT_TRUE(read_back);
}

}  // namespace
