/*
 * Drives the OCTOSPI and GPDMA models together through register accesses and checks what reaches a
 * device on the lines. The fixture creates both models and configures the OCTOSPI; a test then
 * starts a transfer and lets simulated time run until idle, so its assertions see a finished
 * transfer. The recording device keeps the bytes and the time it last went idle, which serve the
 * data and the throughput checks.
 */
#include "sim/models/octospi.h"

#include <gtest/gtest.h>

#include <vector>

#include "mmio/mmio.h"
#include "sim/models/gpdma.h"
#include "sim/scs.h"
#include "sim/test_support.h"

namespace {

// RM0456 register addresses and bits.
constexpr uint32_t kOspi = 0x420D1400, kIom = 0x420C4000;
constexpr uint32_t CR = 0x000, DCR1 = 0x008, DCR2 = 0x00C, SR = 0x020, DLR = 0x040, DR = 0x050,
                   CCR = 0x100, WCCR = 0x180;
constexpr uint32_t kCh = 0x40020000 + 0x50 + 0x80 * 3;  // GPDMA1 channel 3
constexpr uint32_t CFCR = 0x0C, CSR = 0x10, CCCR = 0x14, CTR1 = 0x40, CTR2 = 0x44, CBR1 = 0x48,
                   CSAR = 0x4C, CDAR = 0x50, CSAR_HI = 0x70;
constexpr uint32_t TCF = 1u << 8, DTEF = 1u << 10, TCIE = 1u << 8, EN = 1;
constexpr int kChannel3Irq = 32;

struct Lines : sim::OctospiDevice {
    std::vector<uint8_t> bytes;
    int idles = 0;
    sim::Nanoseconds idle_at = 0;
    void on_dual_bytes(const uint8_t* b, size_t n, sim::Nanoseconds) override {
        bytes.insert(bytes.end(), b, b + n);
    }
    void on_idle() override {
        ++idles;
        idle_at = sim::now();
    }
};

class OctospiModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::reset_for_test();
        sim::set_core_clock_hz(160'000'000);
        gpdma = std::make_unique<sim::GpdmaModel>();
        ospi = std::make_unique<sim::OctospiModel>();
        ospi->attach(&lines);
        mmio_write32(kIom + 0x04, 0x03010111u | 1u | (1u << 8));
        mmio_write32(kOspi + DCR1, 0x021F0000);
        // The prescaler divides by its value plus one: 160 MHz / 8 gives the 20 MHz line clock the
        // timing check counts on.
        mmio_write32(kOspi + DCR2, 7);
        mmio_write32(kOspi + DLR, 0xFFFFFFFF);
        mmio_write32(kOspi + CCR, 0x02000000);
        mmio_write32(kOspi + WCCR, 0x02000000);
        mmio_write32(kOspi + CR, (1u << 2) | 1u);
    }
    // The channel gets only the address of `data`, so the vector must outlive the transfer. The
    // enable bit is written last, once the other registers describe the transfer.
    void channel(const std::vector<uint8_t>& data, uint32_t dest) {
        uintptr_t a = reinterpret_cast<uintptr_t>(data.data());
        mmio_write32(kCh + CTR1, (1u << 3) | (63u << 4) | (63u << 20));  // SINC, 64-byte bursts
        mmio_write32(kCh + CTR2, 40u | (1u << 10));                      // request 40, destination
        mmio_write32(kCh + CBR1, static_cast<uint32_t>(data.size()));
        mmio_write32(kCh + CSAR, static_cast<uint32_t>(a));
        // A host pointer can be wider than the 32-bit source register, so its upper half goes in
        // separately.
        mmio_write32(kCh + CSAR_HI, static_cast<uint32_t>(static_cast<uint64_t>(a) >> 32));
        mmio_write32(kCh + CDAR, dest);
        mmio_write32(kCh + CCCR, TCIE | EN);
    }
    // Declared before `ospi` and so destroyed after it, since the model is given its address.
    Lines lines;
    std::unique_ptr<sim::GpdmaModel> gpdma;
    std::unique_ptr<sim::OctospiModel> ospi;
};

TEST_F(OctospiModelTest, DmaFeedsTheLinesAtFiveMegabytesPerSecond) {
    std::vector<uint8_t> data(13824);
    // `i * 7` alone repeats every 256 bytes. Adding `i / 256` shifts each block, so byte 0 is 0
    // but byte 256 is 1, and a repeated or skipped block shows up.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + i / 256);
    channel(data, kOspi + DR);
    sim::Nanoseconds start = sim::now();
    sim::run_until_idle();
    EXPECT_EQ(lines.bytes, data);
    // 13824 bytes, four 20 MHz clocks each: 2.7648 ms.
    EXPECT_NEAR(static_cast<double>(lines.idle_at - start), 2'764'800.0, 2'000.0);
    EXPECT_TRUE(mmio_read32(kCh + CSR) & TCF);
    EXPECT_TRUE(sim::irq_pending(kChannel3Irq));
    EXPECT_FALSE(mmio_read32(kCh + CCCR) & EN);
    EXPECT_EQ(lines.idles, 1);
    EXPECT_FALSE(mmio_read32(kOspi + SR) & (1u << 5));  // not busy
}

TEST_F(OctospiModelTest, DirectWriteAndWrongDestination) {
    mmio_write8(kOspi + DR, 0xA8);
    sim::run_until_idle();
    EXPECT_EQ(lines.bytes, std::vector<uint8_t>{0xA8});
    std::vector<uint8_t> data(100, 1);
    channel(data, kOspi + 0x54);
    sim::run_until_idle();
    EXPECT_TRUE(mmio_read32(kCh + CSR) & DTEF);
    // Still the one byte from the direct write: the failed transfer put nothing on the lines.
    EXPECT_EQ(lines.bytes.size(), 1u);
    mmio_write32(kCh + CFCR, DTEF);
    EXPECT_FALSE(mmio_read32(kCh + CSR) & DTEF);
}

}  // namespace
