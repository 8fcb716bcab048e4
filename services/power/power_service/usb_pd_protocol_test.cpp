#include "usb_pd_protocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Source power data objects as a source builds them.
uint32_t fixed(uint32_t mv, uint32_t ma) {
    return (mv / 50) << 10 | (ma / 10);
}
uint32_t pps(uint32_t min_mv, uint32_t max_mv, uint32_t ma) {
    return 3u << 30 | (max_mv / 100) << 17 | (min_mv / 100) << 8 | (ma / 50);
}
uint32_t battery(uint32_t max_mv, uint32_t min_mv, uint32_t mw) {
    return 1u << 30 | (max_mv / 50) << 20 | (min_mv / 50) << 10 | (mw / 250);
}

std::vector<uint8_t> source_caps(const std::vector<uint32_t>& pdos) {
    PdHeaderSop0 h{};
    h.msg_type = PdMsgSourceCaps;
    h.power_role = PD_ROLE_SOURCE;
    h.data_role = PD_DATA_ROLE_DFP;
    h.revision = PD_REVISION_3_0;
    h.nb_objects = pdos.size() & 7;
    std::vector<uint8_t> m = {uint8_t(h.raw), uint8_t(h.raw >> 8)};
    for (uint32_t p : pdos)
        for (int b = 0; b < 4; ++b)
            m.push_back(uint8_t(p >> (8 * b)));
    return m;
}

PowerUsbPdCapability parse(const std::vector<uint32_t>& pdos) {
    PowerUsbPdCapability caps{};
    auto m = source_caps(pdos);
    EXPECT_TRUE(pd_parse_capabilities(m.data(), m.size(), &caps));
    return caps;
}

TEST(UsbPdProtocolTest, CapabilitiesKeepFixedAndPpsWithTheirPositions) {
    auto caps = parse({fixed(5000, 3000), fixed(9000, 2000), pps(3300, 11000, 3000)});
    ASSERT_EQ(caps.cap_number, 3);
    EXPECT_TRUE(caps.cap[0].is_fixed);
    EXPECT_EQ(caps.cap[0].voltage_min, 5000u);
    EXPECT_EQ(caps.cap[0].voltage_max, 5000u);
    EXPECT_EQ(caps.cap[1].current_max, 2000u);
    EXPECT_FALSE(caps.cap[2].is_fixed);
    EXPECT_EQ(caps.cap[2].voltage_min, 3300u);
    EXPECT_EQ(caps.cap[2].voltage_max, 11000u);
    EXPECT_EQ(caps.cap[2].current_max, 3000u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(caps.cap[i].pdo_id, i + 1);

    // A battery PDO in position 2 is skipped but counted; 5 A becomes 3 A.
    caps = parse({fixed(5000, 5000), battery(12000, 5000, 15000), fixed(9000, 3000)});
    ASSERT_EQ(caps.cap_number, 2);
    EXPECT_EQ(caps.cap[0].current_max, 3000u);
    EXPECT_EQ(caps.cap[1].pdo_id, 3);
    EXPECT_EQ(caps.cap[1].voltage_min, 9000u);

    // No objects: refused, nothing changes.
    PowerUsbPdCapability kept = caps;
    auto empty = source_caps({});
    EXPECT_FALSE(pd_parse_capabilities(empty.data(), empty.size(), &kept));
    EXPECT_EQ(kept.cap_number, 2);
}

TEST(UsbPdProtocolTest, RequestChoice) {
    auto caps = parse({fixed(5000, 3000), fixed(9000, 2000), pps(3300, 11000, 3000)});
    struct {
        uint32_t mv, ma;
        int expected;
    } cases[] = {
        {9000, 0, 1},                      // fixed 9 V before the PPS range
        {9000, 2000, 1}, {9000, 2500, 2},  // more than the fixed one gives: PPS
        {5000, 0, 0},    {7400, 0, 2},     // only PPS covers it
        {12000, 0, -1},                    // nothing covers 12 V
        {3000, 0, -1},
    };
    for (auto& c : cases)
        EXPECT_EQ(pd_choose_capability(&caps, c.mv, c.ma), c.expected) << c.mv << " " << c.ma;
    // Two fixed objects at the same voltage: the last one wins.
    caps = parse({fixed(5000, 1500), fixed(5000, 3000)});
    EXPECT_EQ(pd_choose_capability(&caps, 5000, 0), 1);
}

TEST(UsbPdProtocolTest, RequestObjectsAndHeaders) {
    // Fixed: position 2, 2000 mA operating and maximum, no suspend, USB comms.
    EXPECT_EQ(pd_request_fixed(2, 2000), 2u << 28 | 1u << 25 | 1u << 24 | 200u << 10 | 200u);
    // PPS: position 3, 9000 mV in 20 mV units, 3000 mA in 50 mA units.
    EXPECT_EQ(pd_request_pps(3, 9000, 3000), 3u << 28 | 1u << 25 | 1u << 24 | 450u << 9 | 60u);
    // Request, 1 object, message id 5, revision 3.0, sink/UFP.
    EXPECT_EQ(pd_header(PdMsgRequest, 1, 5, PD_REVISION_3_0), 0x1000 | 5 << 9 | 2 << 6 | 2);
    // Our sink capabilities: 5 V and 9 V at 3 A.
    EXPECT_EQ((PD_SINK_PDO_5V >> 10) & 0x3FF, 100u);
    EXPECT_EQ((PD_SINK_PDO_9V >> 10) & 0x3FF, 180u);
    EXPECT_EQ(PD_SINK_PDO_9V & 0x3FF, 300u);
}

TEST(UsbPdProtocolTest, AcknowledgementRule) {
    auto header = [](uint8_t type, uint8_t objects, bool source) {
        PdHeaderSop0 h{};
        h.msg_type = type;
        h.nb_objects = objects;
        h.power_role = source ? PD_ROLE_SOURCE : PD_ROLE_SINK;
        h.data_role = source ? PD_DATA_ROLE_DFP : PD_DATA_ROLE_UFP;
        return h;
    };
    struct {
        uint8_t type, objects;
        bool source;
        uint8_t ord_set;
        bool ack;
    } cases[] = {
        {PdMsgGoodCrc, 0, true, PdOrdSetSOP0, false},
        {PdMsgAccept, 0, true, PdOrdSetSOP0, true},
        {PdMsgPsRdy, 0, true, PdOrdSetSOP0, true},
        {24, 0, true, PdOrdSetSOP0, true},
        {25, 0, true, PdOrdSetSOP0, false},
        {PdMsgSourceCaps, 4, true, PdOrdSetSOP0, true},
        {12, 1, true, PdOrdSetSOP0, true},
        {13, 1, true, PdOrdSetSOP0, false},
        {PdMsgVendor, 1, true, PdOrdSetSOP0, true},
        {PdMsgAccept, 0, false, PdOrdSetSOP0, false},
        {PdMsgAccept, 0, true, PdOrdSetSOP1, false},
    };
    for (auto& c : cases) {
        EXPECT_EQ(pd_is_ack_required(header(c.type, c.objects, c.source), c.ord_set), c.ack)
            << int(c.type) << "/" << int(c.objects);
    }
}

}  // namespace
