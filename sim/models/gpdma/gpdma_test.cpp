#include "sim/models/gpdma.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "mmio/mmio.h"
#include "sim/scs.h"
#include "sim/test_support.h"

namespace {

// RM0456 GPDMA1 channel 5 registers and bits.
constexpr uint32_t kCh = 0x40020000 + 0x50 + 0x80 * 5;
constexpr uint32_t CLBAR = 0x00, CFCR = 0x0C, CSR = 0x10, CCR = 0x14, CTR1 = 0x40, CTR2 = 0x44,
                   CBR1 = 0x48, CSAR = 0x4C, CDAR = 0x50, CLLR = 0x7C, CSAR_HI = 0x70,
                   CLBAR_HI = 0x78;
constexpr uint32_t EN = 1, TCIE = 1u << 8, TCF = 1u << 8;
constexpr uint32_t UB1 = 1u << 29, USA = 1u << 28, ULL = 1u << 16;
constexpr int kChannel5Irq = 34, kTrig = 50;

// One trigger every 10 µs from 10 µs on.
struct Every10us : sim::DmaTriggerSource {
    uint64_t count(sim::Nanoseconds t) const override { return t / (10 * sim::kMicrosecond); }
    sim::Nanoseconds time_of(uint64_t n) const override { return n * 10 * sim::kMicrosecond; }
};

class GpdmaTriggeredTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::reset_for_test();
        gpdma = std::make_unique<sim::GpdmaModel>();
        gpdma->attach_trigger(kTrig, &source);
    }
    // A 4-byte circular block on request 9, one byte per trigger, linked
    // through `node` (three words: block length, source, link).
    void start(uint32_t* node) {
        uintptr_t n = reinterpret_cast<uintptr_t>(node), t = reinterpret_cast<uintptr_t>(table);
        uint32_t cllr = UB1 | USA | ULL | (static_cast<uint32_t>(n) & 0xFFFC);
        node[0] = 4;
        node[1] = static_cast<uint32_t>(t);
        node[2] = cllr;
        mmio_write32(kCh + CTR1, 1u << 3);
        mmio_write32(kCh + CTR2, 9u | (1u << 10) | (3u << 14) | (kTrig << 16) | (1u << 24));
        mmio_write32(kCh + CBR1, 4);
        mmio_write32(kCh + CSAR, static_cast<uint32_t>(t));
        mmio_write32(kCh + CSAR_HI, static_cast<uint32_t>(static_cast<uint64_t>(t) >> 32));
        mmio_write32(kCh + CDAR, 0x40003820);
        mmio_write32(kCh + CLBAR, static_cast<uint32_t>(n) & 0xFFFF0000u);
        mmio_write32(kCh + CLBAR_HI, static_cast<uint32_t>(static_cast<uint64_t>(n) >> 32));
        mmio_write32(kCh + CLLR, cllr);
        mmio_write32(kCh + CCR, EN);
    }
    uint8_t table[4] = {1, 2, 3, 4};
    Every10us source;
    std::unique_ptr<sim::GpdmaModel> gpdma;
};

TEST_F(GpdmaTriggeredTest, SelfLinkedBlockRepeatsAndInterruptsAtEachBlockEnd) {
    alignas(16) uint32_t node[4];
    sim::advance_to(5 * sim::kMicrosecond);
    start(node);
    auto s = gpdma->triggered_stream(9);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->circular);
    EXPECT_EQ(s->first_trigger, 1u);  // the trigger at 10 µs moves the first byte
    EXPECT_EQ(s->data, table);
    mmio_write32(kCh + CFCR, TCF);
    mmio_write32(kCh + CCR, EN | TCIE);
    // Bytes at 10, 20, 30, 40 µs: the block ends with the fourth.
    sim::advance_to(40 * sim::kMicrosecond - 1);
    EXPECT_FALSE(sim::irq_pending(kChannel5Irq));
    sim::advance_to(40 * sim::kMicrosecond);
    EXPECT_TRUE(mmio_read32(kCh + CSR) & TCF);
    EXPECT_TRUE(sim::irq_pending(kChannel5Irq));
    mmio_write32(kCh + CFCR, TCF);
    sim::advance_to(80 * sim::kMicrosecond);
    EXPECT_TRUE(mmio_read32(kCh + CSR) & TCF);  // and again a block later
    EXPECT_TRUE(mmio_read32(kCh + CCR) & EN);
}

TEST_F(GpdmaTriggeredTest, LinkAddressZeroEndsTheListAfterOneBlock) {
    // A node whose address has zero low 16 bits cannot be linked to: LA = 0 is "last node".
    void* block = std::aligned_alloc(65536, 65536);
    start(static_cast<uint32_t*>(block));
    EXPECT_FALSE(gpdma->triggered_stream(9)->circular);
    sim::advance_to(50 * sim::kMicrosecond);
    EXPECT_TRUE(mmio_read32(kCh + CSR) & TCF);
    EXPECT_FALSE(mmio_read32(kCh + CCR) & EN);
    std::free(block);
}

}  // namespace
