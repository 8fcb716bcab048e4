/*
 * Drives the UCPD model through its memory-mapped registers, as firmware would, and checks the
 * flags it raises as simulated time advances. The fixture plays the cable and the source: `set_rp`
 * puts levels on the two lines, `source_send` sends to the chip, and the peer callbacks record
 * what the chip transmits. The last test needs no simulator and covers the `--usb` option parser.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "mmio/mmio.h"
#include "sim/models/usb_pd_source.h"
#include "sim/test_support.h"

namespace sim {
namespace {

constexpr uint32_t kUcpd = 0x4000DC00u;
constexpr uint32_t CFGR1 = kUcpd + 0x00, CR = kUcpd + 0x0C, IMR = kUcpd + 0x10, SR = kUcpd + 0x14,
                   ICR = kUcpd + 0x18, TX_ORDSETR = kUcpd + 0x1C, TX_PAYSZR = kUcpd + 0x20,
                   TXDR = kUcpd + 0x24, RX_ORDSETR = kUcpd + 0x28, RXDR = kUcpd + 0x30;
constexpr uint32_t UCPDEN = 1u << 31, RXORDSET_SOP = 1u << 20, RXORDSET_HRST = 1u << 23;
constexpr uint32_t TXSEND = 1u << 2, TXHRST = 1u << 3, PHYRXEN = 1u << 5, PHYCCSEL = 1u << 6,
                   ANAMODE = 1u << 9, CCENABLE = 3u << 10, CC1TCDIS = 1u << 20, CC2TCDIS = 1u << 21;
constexpr uint32_t TXIS = 1u << 0, TXMSGDISC = 1u << 1, TXMSGSENT = 1u << 2, HRSTSENT = 1u << 5,
                   RXNE = 1u << 8, RXORDDET = 1u << 9, RXHRSTDET = 1u << 10, RXMSGEND = 1u << 12,
                   TYPECEVT1 = 1u << 14, TYPECEVT2 = 1u << 15;

// One bit at 300 kbit/s: every received byte is seen when stepping by it.
Nanoseconds kBitTime() {
    return kSecond / 300000;
}

// The peer callbacks capture the fixture and write `heard` and `hard_resets`, so TearDown destroys
// the model while those members still exist.
class UcpdModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_for_test();
        ucpd = std::make_unique<UcpdModel>();
        ucpd->set_peer([this](const std::vector<uint8_t>& m) { heard.push_back(m); },
                       [this] { ++hard_resets; });
        mmio_write32(CFGR1, UCPDEN | RXORDSET_SOP | RXORDSET_HRST);
        mmio_write32(CR, CCENABLE | ANAMODE);
    }
    void TearDown() override {
        ucpd.reset();
        reset_for_test();
    }
    uint32_t sr() { return mmio_read32(SR); }
    // Expects the transmitter to ask for each byte at once, without time passing; the caller then
    // advances the clock. A failed ASSERT leaves only this helper, not the calling test.
    void send(const std::vector<uint8_t>& bytes) {
        mmio_write32(TX_ORDSETR, 0x8E318u);
        mmio_write32(TX_PAYSZR, uint32_t(bytes.size()));
        mmio_write32(CR, mmio_read32(CR) | TXSEND);
        for (uint8_t b : bytes) {
            ASSERT_TRUE(sr() & TXIS);
            mmio_write32(TXDR, b);
        }
    }
    std::unique_ptr<UcpdModel> ucpd;
    std::vector<std::vector<uint8_t>> heard;
    int hard_resets = 0;
};

TEST_F(UcpdModelTest, CcStatesAndTypeCEventsFollowTheDetectors) {
    ucpd->set_rp(3, 0);
    EXPECT_EQ((sr() >> 16) & 3, 3u);
    EXPECT_EQ((sr() >> 18) & 3, 0u);
    EXPECT_TRUE(sr() & TYPECEVT1);
    // Without this clear the first event would still be set when the test checks below that
    // disabled detectors raise nothing.
    mmio_write32(ICR, TYPECEVT1);
    mmio_write32(CR, mmio_read32(CR) | CC1TCDIS | CC2TCDIS);
    ucpd->set_rp(0, 2);  // the cable turned while the detectors were off
    EXPECT_FALSE(sr() & (TYPECEVT1 | TYPECEVT2));
    mmio_write32(CR, mmio_read32(CR) & ~(CC1TCDIS | CC2TCDIS));
    // Both lines changed unseen, CC1 from 3 to 0 and CC2 from 0 to 2, so turning the detectors on
    // again raises both events.
    EXPECT_EQ(sr() & (TYPECEVT1 | TYPECEVT2), TYPECEVT1 | TYPECEVT2);
    EXPECT_EQ((sr() >> 18) & 3, 2u);
    mmio_write32(CR, 0);  // sink mode off: no Rd, no state
    EXPECT_EQ((sr() >> 16) & 0xF, 0u);
}

TEST_F(UcpdModelTest, TransmissionTakesItsWireTimeAndDiscardsDuringReception) {
    ucpd->set_rp(3, 0);
    send({0x42, 0x10, 1, 2, 3, 4});
    EXPECT_FALSE(sr() & TXIS);
    // Stops one microsecond short of the wire time of six bytes, so that an early flag or delivery
    // would be caught.
    advance_by(UcpdModel::wire_time(6) - kMicrosecond);
    EXPECT_FALSE(sr() & TXMSGSENT);
    EXPECT_TRUE(heard.empty());
    advance_by(kMicrosecond);
    EXPECT_TRUE(sr() & TXMSGSENT);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], (std::vector<uint8_t>{0x42, 0x10, 1, 2, 3, 4}));
    mmio_write32(ICR, TXMSGSENT);

    // No time passes after this call, so the source's message still occupies the wire when TXSEND
    // is set.
    ASSERT_TRUE(ucpd->source_send(1, {0xA1, 0x11}));
    mmio_write32(TX_PAYSZR, 2);
    mmio_write32(CR, mmio_read32(CR) | TXSEND);
    EXPECT_TRUE(sr() & TXMSGDISC);
    EXPECT_FALSE(sr() & TXIS);

    mmio_write32(CR, mmio_read32(CR) | TXHRST);
    advance_by(10 * kMillisecond);
    EXPECT_TRUE(sr() & HRSTSENT);
    EXPECT_EQ(hard_resets, 1);
}

TEST_F(UcpdModelTest, ReceptionNeedsTheReceiverOnTheSourcesLine) {
    ucpd->set_rp(0, 3);
    ASSERT_TRUE(ucpd->source_send(2, {0xA1, 0x11}));
    advance_by(10 * kMillisecond);
    EXPECT_FALSE(sr() & RXMSGEND);                // receiver off
    mmio_write32(CR, mmio_read32(CR) | PHYRXEN);  // on CC1: still the wrong line
    advance_by(kSecond);
    ASSERT_TRUE(ucpd->source_send(2, {0xA1, 0x11}));
    advance_by(10 * kMillisecond);
    EXPECT_FALSE(sr() & RXMSGEND);
    mmio_write32(CR, mmio_read32(CR) | PHYCCSEL);
    advance_by(kSecond);
    ASSERT_TRUE(ucpd->source_send(2, {0xA1, 0x11, 0x22}));
    std::vector<uint8_t> got;
    // RXNE is tested after each step, so a byte that shows up together with the end of the message
    // is still collected. The loop has no time limit: it ends only when RXMSGEND is raised.
    while (!(sr() & RXMSGEND)) {
        advance_by(kBitTime());
        if (sr() & RXNE)
            got.push_back(uint8_t(mmio_read32(RXDR)));
    }
    EXPECT_TRUE(sr() & RXORDDET);
    EXPECT_EQ(mmio_read32(RX_ORDSETR) & 7, 0u);
    EXPECT_EQ(got, (std::vector<uint8_t>{0xA1, 0x11, 0x22}));
    ucpd->source_hard_reset(2);
    advance_by(10 * kMillisecond);
    EXPECT_TRUE(sr() & RXHRSTDET);
    mmio_write32(IMR, RXHRSTDET);
}

TEST(UsbSourceSpec, ParsesSourcesAndRefusesNonsense) {
    UsbSourceConfig c = parse_usb_source("pd:5V3A,9V2A,pps3.3-11V3A");
    ASSERT_TRUE(c.attached && c.pd);
    ASSERT_EQ(c.pdos.size(), 3u);
    EXPECT_EQ(c.pdos[1].max_mv, 9000u);
    EXPECT_EQ(c.pdos[1].max_ma, 2000u);
    EXPECT_FALSE(c.pdos[2].fixed);
    EXPECT_EQ(c.pdos[2].min_mv, 3300u);
    EXPECT_EQ(c.pdos[2].max_mv, 11000u);
    EXPECT_EQ(c.typec_ma, 3000u);
    c = parse_usb_source("typec:1.5A");
    EXPECT_TRUE(c.attached && !c.pd);
    EXPECT_EQ(c.typec_ma, 1500u);
    EXPECT_FALSE(parse_usb_source("none").attached);
    // In order: no supply at all, a first supply other than 5 V, a missing current, a reversed
    // range, a voltage above 21 V, an unlisted Type-C current, an unknown prefix, a current that
    // is no number, and eight supplies where seven is the limit.
    for (const char* bad :
         {"pd:", "pd:9V2A", "pd:5V3A,12V", "pd:5V3A,pps11-3.3V3A", "pd:5V3A,30V1A", "typec:2A",
          "usb", "pd:5V3A,9VxA", "pd:5V3A,5V3A,5V3A,5V3A,5V3A,5V3A,5V3A,5V3A"}) {
        EXPECT_THROW(parse_usb_source(bad), std::invalid_argument) << bad;
    }
}

}  // namespace
}  // namespace sim
