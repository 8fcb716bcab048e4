#include "sim/models/spi.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mmio/mmio.h"
#include "sim/diagnostics.h"
#include "sim/models/gpdma.h"
#include "sim/scs.h"
#include "sim/test_support.h"

namespace {

// RM0456: SPI1 registers and bits, GPDMA1 channel 3, request line 7 (spi1_tx_dma).
constexpr uint32_t kSpi1 = 0x40013000;
constexpr uint32_t CR1 = 0x00, CR2 = 0x04, CFG1 = 0x08, CFG2 = 0x0C, SR = 0x14, TXDR = 0x20;
constexpr uint32_t SPE = 1, CSTART = 1u << 9, TXDMAEN = 1u << 15, RXDMAEN = 1u << 14;
constexpr uint32_t TXP = 1u << 1, EOT = 1u << 3, TXC = 1u << 12;
constexpr uint32_t kDiv8 = 2u << 28, kBits8 = 7, kMasterTx = (1u << 22) | (1u << 17);
constexpr uint32_t kCh = 0x40020000 + 0x50 + 0x80 * 3;
constexpr uint32_t CSR = 0x10, CCR = 0x14, CTR1 = 0x40, CTR2 = 0x44, CBR1 = 0x48, CSAR = 0x4C,
                   CDAR = 0x50, CSAR_HI = 0x70;
constexpr uint32_t EN = 1, TCF = 1u << 8, SINC = 1u << 3, DREQ = 1u << 10;
// 8 bits at 160 MHz / 8.
constexpr sim::Nanoseconds kFrame = 400;

struct Recorder : sim::SpiDevice {
    std::vector<uint8_t> got;
    std::vector<sim::Nanoseconds> at;
    uint8_t on_frame(uint8_t mosi) override {
        got.push_back(mosi);
        at.push_back(sim::now());
        return 0;
    }
};

class SpiModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::reset_for_test();
        sim::set_core_clock_hz(160'000'000);
        gpdma = std::make_unique<sim::GpdmaModel>();
        spi = std::make_unique<sim::SpiModel>();
        spi->attach(1, &device);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 7 + 1);
        mmio_write32(kSpi1 + CFG1, kBits8 | kDiv8);
        mmio_write32(kSpi1 + CFG2, kMasterTx);
        mmio_write32(kSpi1 + CR1, SPE);
        mmio_write32(kSpi1 + CR1, SPE | CSTART);
    }
    void TearDown() override {
        spi.reset();
        gpdma.reset();
    }
    // Memory to SPI1's TXDR, a byte a request.
    void enable_channel() {
        const uint64_t src = reinterpret_cast<uintptr_t>(data.data());
        mmio_write32(kCh + CTR1, SINC);
        mmio_write32(kCh + CTR2, DREQ | 7);
        mmio_write32(kCh + CSAR, static_cast<uint32_t>(src));
        mmio_write32(kCh + CSAR_HI, static_cast<uint32_t>(src >> 32));
        mmio_write32(kCh + CDAR, kSpi1 + TXDR);
        mmio_write32(kCh + CBR1, static_cast<uint32_t>(data.size()));
        mmio_write32(kCh + CCR, EN);
    }
    void set_txdmaen(bool on) { mmio_write32(kSpi1 + CFG1, kBits8 | kDiv8 | (on ? TXDMAEN : 0)); }
    std::vector<uint8_t> data = std::vector<uint8_t>(100);
    Recorder device;
    std::unique_ptr<sim::GpdmaModel> gpdma;
    std::unique_ptr<sim::SpiModel> spi;
};

// The request is TXP while TXDMAEN is set, whichever of the channel and the
// request enable comes first: the FIFO is kept full and the frames leave
// back to back at the wire rate.
TEST_F(SpiModelTest, TransmitDmaFeedsTheFifoAsFramesLeave) {
    for (bool channel_first : {true, false}) {
        SCOPED_TRACE(channel_first ? "channel first" : "TXDMAEN first");
        TearDown();
        SetUp();
        if (channel_first)
            enable_channel();
        set_txdmaen(true);
        if (!channel_first)
            enable_channel();
        sim::advance_by(10 * kFrame);
        EXPECT_FALSE(mmio_read32(kSpi1 + SR) & TXP) << "the FIFO stays full";
        ASSERT_FALSE(device.at.empty());
        const sim::Nanoseconds start = device.at[0] - kFrame;
        // 16 bytes in the FIFO and one in the shifter: the channel's last
        // byte goes in when 83 frames have left.
        sim::advance_to(start + 83 * kFrame - kFrame / 2);
        EXPECT_EQ(mmio_read32(kCh + CBR1) & 0xFFFF, 1u);
        EXPECT_FALSE(mmio_read32(kCh + CSR) & TCF);
        sim::advance_to(start + 83 * kFrame);
        EXPECT_TRUE(mmio_read32(kCh + CSR) & TCF);
        sim::advance_to(start + 100 * kFrame - kFrame / 2);
        EXPECT_FALSE(mmio_read32(kSpi1 + SR) & TXC);
        sim::advance_to(start + 100 * kFrame);
        EXPECT_EQ(mmio_read32(kSpi1 + SR) & (TXC | EOT), TXC) << "endless transfer: no EOT";
        EXPECT_EQ(device.got, data);
        for (size_t i = 0; i < device.at.size(); ++i)
            ASSERT_EQ(device.at[i] - start, static_cast<sim::Nanoseconds>(i + 1) * kFrame) << i;
        device.got.clear();
        device.at.clear();
    }
}

// Without TXDMAEN the line is not asserted: the enabled channel waits, and
// clearing TXDMAEN mid-way stops it where it is.
TEST_F(SpiModelTest, NoRequestWithoutTxdmaen) {
    enable_channel();
    sim::advance_by(20 * kFrame);
    EXPECT_TRUE(device.got.empty());
    EXPECT_EQ(mmio_read32(kCh + CBR1) & 0xFFFF, 100u);
    set_txdmaen(true);
    sim::advance_by(10 * kFrame);
    set_txdmaen(false);
    sim::advance_by(40 * kFrame);
    // 10 frames out, 17 held by the FIFO and the shifter: 27 sent in all.
    EXPECT_EQ(device.got.size(), 27u);
    EXPECT_EQ(mmio_read32(kCh + CBR1) & 0xFFFF, 73u);
    EXPECT_TRUE(mmio_read32(kSpi1 + SR) & TXC);
}

// CFG1 is write-protected while SPE is set except for its DMA request
// enables; set-size transfers and receive DMA are outside the model and say so.
TEST_F(SpiModelTest, WritesWhileEnabledAndUnmodelledModes) {
    struct Case {
        uint32_t reg, value;
        uint32_t cfg1_after;
        const char* report;  // nullptr: none
    } const cases[] = {
        {CFG1, kBits8 | kDiv8 | TXDMAEN, kBits8 | kDiv8 | TXDMAEN, nullptr},
        {CFG1, kBits8 | (3u << 28) | TXDMAEN, kBits8 | kDiv8 | TXDMAEN,
         "SPI1: configuration written while SPE is set: ignored"},
        {CFG1, kBits8 | kDiv8 | RXDMAEN, kBits8 | kDiv8 | RXDMAEN,
         "SPI1: receive DMA requests are not modelled"},
        {CR2, 64, kBits8 | kDiv8, "SPI1: transfers of a set size (TSIZE) are not modelled"},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        mmio_write32(kSpi1 + c.reg, c.value);
        EXPECT_EQ(mmio_read32(kSpi1 + CFG1), c.cfg1_after) << c.value;
        if (c.report) {
            ASSERT_FALSE(sim::bus_reports().empty()) << c.report;
            EXPECT_EQ(sim::bus_reports().back(), c.report);
        } else {
            EXPECT_TRUE(sim::bus_reports().empty()) << sim::bus_reports().front();
        }
    }
}

}  // namespace
