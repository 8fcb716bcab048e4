// USB Power Delivery message layer of the sink (revision 3.0 headers): wire
// structures, the source capabilities this sink keeps, the request choice and
// the acknowledgement rule. Pure functions, no peripheral access.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PD_CAP_MAX 7
#define PD_MSG_MAX 32  // header and up to 7 data objects, with room to spare

typedef enum {
    PdCClineLevelNC = 0,
    PdCClineLevelUsb500ma = 1,
    PdCClineLevel1500ma = 2,
    PdCClineLevel3000ma = 3,
} PdCClineLevel;

#define PdCClineCurrentUsb500ma 500u
#define PdCClineCurrent1500ma 1500u
#define PdCClineCurrent3000ma 3000u

// Control messages.
enum {
    PdMsgGoodCrc = 1,
    PdMsgAccept = 3,
    PdMsgReject = 4,
    PdMsgPsRdy = 6,
    PdMsgGetSinkCaps = 8,
    PdMsgNotSupported = 16,
};
// Data messages.
enum {
    PdMsgSourceCaps = 1,
    PdMsgRequest = 2,
    PdMsgSinkCaps = 4,
    PdMsgVendor = 15,
};

typedef enum {
    PdOrdSetSOP0 = 0,
    PdOrdSetSOP1 = 1,
    PdOrdSetSOP2 = 2,
    PdOrdSetHardReset = 3,
    PdOrdSetCableReset = 4,
    PdOrdSetSOP1Debug = 5,
    PdOrdSetSOP2Debug = 6,
    PdOrdSetSOPext2 = 7,
} PdOrdSet;

#define PD_REVISION_2_0 1u
#define PD_REVISION_3_0 2u
#define PD_ROLE_SINK 0u
#define PD_ROLE_SOURCE 1u
#define PD_DATA_ROLE_UFP 0u
#define PD_DATA_ROLE_DFP 1u

typedef union {
    uint16_t raw;
    struct __attribute__((packed)) {
        uint16_t msg_type : 5;
        uint16_t data_role : 1;
        uint16_t revision : 2;
        uint16_t power_role : 1;
        uint16_t msg_id : 3;
        uint16_t nb_objects : 3;
        uint16_t extended : 1;
    };
} PdHeaderSop0;

// A source power data object (fixed supply or programmable APDO).
typedef union {
    uint32_t raw;
    struct __attribute__((packed)) {
        uint32_t current_max : 10;  // 10 mA
        uint32_t voltage : 10;      // 50 mV
        uint32_t : 10;              // peak current and flags
        uint32_t type : 2;
    } fixed;
    struct __attribute__((packed)) {
        uint32_t current_max : 7;  // 50 mA
        uint32_t : 1;
        uint32_t voltage_min : 8;  // 100 mV
        uint32_t : 1;
        uint32_t voltage_max : 8;  // 100 mV
        uint32_t : 2;
        uint32_t power_limited : 1;
        uint32_t apdo_type : 2;
        uint32_t type : 2;
    } pps;
} PdPowerDataObject;

#define PD_PDO_TYPE_FIXED 0u
#define PD_PDO_TYPE_AUGMENTED 3u
#define PD_APDO_TYPE_PPS 0u

typedef struct {
    uint32_t voltage_min;  // mV
    uint32_t voltage_max;  // mV
    uint32_t current_max;  // mA, at most 3000
    uint8_t pdo_id;        // 1-based position in the source's list
    bool is_fixed;
} PowerUsbPdCapabilityEntry;

typedef struct {
    uint32_t passive_mode_current;  // mA
    uint8_t cap_number;
    uint8_t cc_line;
    uint8_t cap_id_current;
    PowerUsbPdCapabilityEntry cap[PD_CAP_MAX];
} PowerUsbPdCapability;

// Sink capabilities: fixed 5 V and 9 V at 3 A, USB communications capable.
#define PD_SINK_PDO_5V 0x0401912Cu
#define PD_SINK_PDO_9V 0x0402D12Cu

// The header of a message of ours: sink, UFP.
uint16_t pd_header(uint8_t msg_type, uint8_t nb_objects, uint8_t msg_id, uint8_t revision);

// Keeps the fixed and PPS objects of a Source_Capabilities message (`msg`:
// header then objects, `len` bytes) in `caps`, currents capped at 3000 mA,
// each with its 1-based position. False, with `caps` unchanged, for a message
// without objects.
bool pd_parse_capabilities(const uint8_t* msg, size_t len, PowerUsbPdCapability* caps);

// Index in `caps` of the capability to request for `voltage_mv` at least
// `current_ma`: the last fixed one at exactly that voltage, else the last PPS
// one covering it; -1 when none fits.
int pd_choose_capability(const PowerUsbPdCapability* caps, uint32_t voltage_mv,
                         uint32_t current_ma);

// Request data objects (no USB suspend, USB communications capable).
uint32_t pd_request_fixed(uint8_t pdo_id, uint32_t current_ma);
uint32_t pd_request_pps(uint8_t pdo_id, uint32_t voltage_mv, uint32_t current_ma);

// Whether a received message needs a GoodCRC: SOP only, from a source/DFP,
// control types 2-24 and data types 1-12 and 15.
bool pd_is_ack_required(PdHeaderSop0 header, uint8_t ord_set);

#ifdef __cplusplus
}
#endif
