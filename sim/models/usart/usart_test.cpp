/*
 * Drives USART2 through its registers on simulated time, with each port test playing both the
 * software and the far end of the wires. The fixture builds the clock model and the port model and
 * selects a 4 MHz kernel clock, on which the expected rates and times rest. Tests start transfers
 * with TDR writes or usart_peer_send, then let run_until_idle play out the scheduled bytes before
 * checking what arrived.
 */
#include "sim/models/usart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mmio/mmio.h"
#include "sim/diagnostics.h"
#include "sim/models/system.h"
#include "sim/test_support.h"

namespace {

constexpr uint32_t kUsart2 = 0x40004400;
constexpr uint32_t CR1 = 0x00, CR2 = 0x04, BRR = 0x0C, ISR = 0x1C, RDR = 0x24, TDR = 0x28;
constexpr uint32_t UE = 1, RE = 4, TE = 8, FIFOEN = 1u << 29;
constexpr uint32_t ORE = 1u << 3, RXFNE = 1u << 5, TC = 1u << 6, ABRF = 1u << 15, ABRE = 1u << 14;

struct Peer : sim::UsartPeer {
    std::vector<std::pair<uint8_t, sim::Nanoseconds>> got;
    void on_byte(uint8_t b, uint32_t) override { got.emplace_back(b, sim::now()); }
};

class UsartModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::reset_for_test();
        system = std::make_unique<sim::SystemModel>();
        usart = std::make_unique<sim::UsartModel>();
        mmio_write32(0x46020CE0, 1u << 2);  // USART2 on SYSCLK (4 MHz MSI)
    }
    void open(uint32_t brr) {
        // BRR goes first, since the port ignores it once UE is set.
        mmio_write32(kUsart2 + BRR, brr);
        mmio_write32(kUsart2 + CR1, FIFOEN | TE | RE | UE);
    }
    std::unique_ptr<sim::SystemModel> system;
    std::unique_ptr<sim::UsartModel> usart;
};

// 4 MHz / 35 = 114286 baud: a byte takes ten of those bit times.
TEST_F(UsartModelTest, ByteTakesTenBitTimes) {
    Peer peer;
    sim::usart_attach_peer(sim::UsartId::Usart2, &peer);
    open(35);
    EXPECT_EQ(sim::usart_baud(sim::UsartId::Usart2), 4'000'000u / 35);
    mmio_write32(kUsart2 + TDR, 'a');
    mmio_write32(kUsart2 + TDR, 'b');
    // One byte is in the shifter and the other in the FIFO, so transmission isn't complete.
    EXPECT_FALSE(mmio_read32(kUsart2 + ISR) & TC);
    sim::run_until_idle();
    ASSERT_EQ(peer.got.size(), 2u);
    sim::Nanoseconds byte = 10ull * 35 * sim::kSecond / 4'000'000;
    // Register accesses cost bus time too: the first byte starts at its TDR write.
    EXPECT_NEAR(static_cast<double>(peer.got[0].second), byte, 200);
    // The model rounds ten bits at 114285 baud to 87501 ns, against 87500 here.
    EXPECT_NEAR(static_cast<double>(peer.got[1].second - peer.got[0].second), byte, 2);
    EXPECT_TRUE(mmio_read32(kUsart2 + ISR) & TC);
    // The peer is a local that dies before the fixture's model, so the port must let go of its
    // pointer.
    sim::usart_attach_peer(sim::UsartId::Usart2, nullptr);
}

// Each direction's bytes and wire time at its own rate and frame: the port at
// 4 MHz / 35 with two stop bits (11 bit times a byte), the peer at 57600 8N1.
// Bytes the receiver misses (overrun) were still on the wire.
TEST_F(UsartModelTest, TrafficCountsEachDirectionAtItsRate) {
    EXPECT_EQ(sim::usart_traffic(sim::UsartId::Usart2).sent, 0u);
    mmio_write32(kUsart2 + CR2, 2u << 12);
    open(35);
    for (char c : std::string("hello"))
        mmio_write32(kUsart2 + TDR, static_cast<uint8_t>(c));
    // Nothing reads RDR while these arrive, so eight fill the FIFO and four overrun. Their rate is
    // far from the port's, which garbles them but doesn't change the wire time counted.
    std::vector<uint8_t> in(12, 'x');
    sim::usart_peer_send(sim::UsartId::Usart2, in.data(), in.size(), 57600);
    sim::run_until_idle();
    sim::UsartTraffic t = sim::usart_traffic(sim::UsartId::Usart2);
    EXPECT_EQ(t.sent, 5u);
    EXPECT_EQ(t.received, 12u);
    EXPECT_NEAR(static_cast<double>(t.sent_wire), 5 * 11 * 35 * 1e9 / 4'000'000, 5);
    EXPECT_NEAR(static_cast<double>(t.received_wire), 12 * 10 * 1e9 / 57600, 12);
    EXPECT_TRUE(mmio_read32(kUsart2 + ISR) & ORE);
    EXPECT_EQ(sim::usart_traffic(sim::UsartId::Usart1).sent, 0u);
}

// Sends at exactly the port's own rate, so the bytes arrive unchanged and the FIFO depth alone
// decides the outcome: the first eight stay in order and the ninth is lost.
TEST_F(UsartModelTest, ReceiveFifoOverrunsAtItsNinthByte) {
    open(35);
    std::vector<uint8_t> bytes(9);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>('0' + i);
    sim::usart_peer_send(sim::UsartId::Usart2, bytes.data(), bytes.size(), 4'000'000 / 35);
    sim::run_until_idle();
    EXPECT_TRUE(mmio_read32(kUsart2 + ISR) & ORE);
    std::string got;
    while (mmio_read32(kUsart2 + ISR) & RXFNE)
        got.push_back(static_cast<char>(mmio_read32(kUsart2 + RDR)));
    EXPECT_EQ(got, "01234567");
}

// The rate registers take writes only while the port is off.
TEST_F(UsartModelTest, BrrWriteWhileEnabledIsIgnored) {
    open(35);
    mmio_write32(kUsart2 + BRR, 70);
    EXPECT_EQ(mmio_read32(kUsart2 + BRR), 35u);
    EXPECT_FALSE(sim::bus_reports().empty());
}

TEST_F(UsartModelTest, AutoBaudMeasuresTheSyncCharacter) {
    open(35);
    // Selects mode 3 and arms detection with the port already on; ABREN and the mode bits may
    // change while UE is set.
    mmio_write32(kUsart2 + CR2, (3u << 21) | (1u << 20));
    const uint8_t sync = 0x55;
    sim::usart_peer_send(sim::UsartId::Usart2, &sync, 1, 57600);
    sim::run_until_idle();
    uint32_t isr = mmio_read32(kUsart2 + ISR);
    EXPECT_TRUE(isr & ABRF);
    EXPECT_FALSE(isr & ABRE);
    // 4 MHz over 57600 gives a divider of 69, and 4000000 / 69 is 57971 baud, 371 above the
    // sender's rate.
    EXPECT_NEAR(sim::usart_baud(sim::UsartId::Usart2), 57600, 600);
    EXPECT_EQ(mmio_read32(kUsart2 + RDR), 0x55u);
}

// Brackets the 16x limit of 3.75% with 3% and 4%. The 3.5% case would pass at 16x and fails
// because 8x oversampling allows 3%.
TEST(UsartToleranceTest, ReceiverTolerance) {
    EXPECT_TRUE(sim::usart_rates_compatible(115200, 115200 * 1.03, false));
    EXPECT_FALSE(sim::usart_rates_compatible(115200, 115200 * 1.04, false));
    EXPECT_FALSE(sim::usart_rates_compatible(115200, 115200 * 1.035, true));
}

}  // namespace
