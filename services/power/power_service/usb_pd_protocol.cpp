/*
 * Translates between raw USB Power Delivery words and plain millivolts and milliamps.
 * pd_parse_capabilities decodes a received source list into the caller's table,
 * pd_choose_capability returns an index into that table, and the two request builders take the
 * chosen entry's pdo_id rather than its index. Nothing is remembered between calls.
 */
#include "usb_pd_protocol.h"

#include <string.h>

namespace {

constexpr uint32_t kCurrentCapMa = 3000;
constexpr uint32_t kNoUsbSuspend = 1u << 24;
constexpr uint32_t kUsbCommCapable = 1u << 25;

uint32_t cap_current(uint32_t ma) {
    return ma < kCurrentCapMa ? ma : kCurrentCapMa;
}

}  // namespace

uint16_t pd_header(uint8_t msg_type, uint8_t nb_objects, uint8_t msg_id, uint8_t revision) {
    PdHeaderSop0 h = {};
    h.msg_type = msg_type & 0x1F;
    h.data_role = PD_DATA_ROLE_UFP;
    h.revision = revision & 0x3;
    h.power_role = PD_ROLE_SINK;
    h.msg_id = msg_id & 0x7;
    h.nb_objects = nb_objects & 0x7;
    return h.raw;
}

bool pd_parse_capabilities(const uint8_t* msg, size_t len, PowerUsbPdCapability* caps) {
    if (len < 2)
        return false;
    PdHeaderSop0 header;
    header.raw = (uint16_t)(msg[0] | msg[1] << 8);
    size_t count = header.nb_objects;
    // The header may announce more objects than arrived. With a count of 7 and len 10, (10 - 2) /
    // 4 = 2 objects are read, which keeps the loop inside msg.
    if (count * 4 + 2 > len)
        count = (len - 2) / 4;
    if (count == 0)
        return false;
    uint8_t kept = 0;
    for (size_t p = 0; p < count && kept < PD_CAP_MAX; p++) {
        const uint8_t* o = &msg[2 + p * 4];
        PdPowerDataObject pdo;
        pdo.raw =
            (uint32_t)o[0] | (uint32_t)o[1] << 8 | (uint32_t)o[2] << 16 | (uint32_t)o[3] << 24;
        PowerUsbPdCapabilityEntry* e = &caps->cap[kept];
        if (pdo.fixed.type == PD_PDO_TYPE_FIXED) {
            e->voltage_min = e->voltage_max = pdo.fixed.voltage * 50u;
            e->current_max = cap_current(pdo.fixed.current_max * 10u);
            e->is_fixed = true;
        } else if (pdo.pps.type == PD_PDO_TYPE_AUGMENTED && pdo.pps.apdo_type == PD_APDO_TYPE_PPS) {
            e->voltage_min = pdo.pps.voltage_min * 100u;
            e->voltage_max = pdo.pps.voltage_max * 100u;
            e->current_max = cap_current(pdo.pps.current_max * 50u);
            e->is_fixed = false;
        } else {
            continue;  // battery, variable or another APDO: skipped, still counted
        }
        // Skipped objects still use up a position, so this can exceed the table index: if the
        // second of three objects is skipped, the third lands in cap[1] with pdo_id 3.
        e->pdo_id = (uint8_t)(p + 1);
        kept++;
    }
    // Also reached when every object was skipped, so a true result can come with cap_number 0.
    caps->cap_number = kept;
    return true;
}

int pd_choose_capability(const PowerUsbPdCapability* caps, uint32_t voltage_mv,
                         uint32_t current_ma) {
    int chosen = -1;
    for (int i = 0; i < caps->cap_number; i++) {
        const PowerUsbPdCapabilityEntry* e = &caps->cap[i];
        if (e->is_fixed && e->voltage_min == voltage_mv && e->current_max >= current_ma)
            chosen = i;
    }
    if (chosen >= 0)
        return chosen;
    for (int i = 0; i < caps->cap_number; i++) {
        const PowerUsbPdCapabilityEntry* e = &caps->cap[i];
        if (!e->is_fixed && e->voltage_min <= voltage_mv && voltage_mv <= e->voltage_max &&
            e->current_max >= current_ma)
            chosen = i;
    }
    return chosen;
}

uint32_t pd_request_fixed(uint8_t pdo_id, uint32_t current_ma) {
    // Division rounds down, so 2015 mA becomes 201 units, or 2010 mA. The mask keeps an oversized
    // current out of the neighbouring field but wraps it: 10240 mA gives 0.
    uint32_t units = (current_ma / 10u) & 0x3FFu;
    return units | units << 10 | kNoUsbSuspend | kUsbCommCapable | (uint32_t)(pdo_id & 0xF) << 28;
}

uint32_t pd_request_pps(uint8_t pdo_id, uint32_t voltage_mv, uint32_t current_ma) {
    // Both values round down to their steps: 9010 mV gives 450 units, which is 9000 mV.
    return ((current_ma / 50u) & 0x7Fu) | ((voltage_mv / 20u) & 0xFFFu) << 9 | kNoUsbSuspend |
           kUsbCommCapable | (uint32_t)(pdo_id & 0xF) << 28;
}

bool pd_is_ack_required(PdHeaderSop0 header, uint8_t ord_set) {
    if (ord_set != PdOrdSetSOP0)
        return false;
    if (header.power_role != PD_ROLE_SOURCE || header.data_role != PD_DATA_ROLE_DFP)
        return false;
    uint8_t type = header.msg_type;
    // Without data objects the type is a control message number. Type 1, GoodCRC, is left out
    // because acknowledging an acknowledgement would never end.
    if (header.nb_objects == 0)
        return type >= 2 && type <= 24;
    return (type >= 1 && type <= 12) || type == 15;
}
