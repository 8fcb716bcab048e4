// Minimal USB Power Delivery sink on UCPD1, owned by the power service and run
// by its event loop through the sink's message queue. Every contract or
// fallback is reported to the power service (power_on_usb_pd_update).
#pragma once

#include <stdint.h>

#include "kelo/event_loop.h"
#include "kelo/message_queue.h"
#include "usb_pd_protocol.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PowerUsbPd PowerUsbPd;

typedef enum {
    PdEventIdCCState = 0,
    PdEventIdRxDone = 1,
    PdEventIdRxError = 2,
    PdEventIdHrst = 3,
    PdEventIdCCPoll = 4,
    PdEventIdStart = 5,
    PdEventIdRequest = 6,
    PdEventIdPpsKeepAlive = 7,
} PdEventId;

typedef struct {
    PdEventId event;
    union {
        struct {
            uint8_t cc1;
            uint8_t cc2;
        } cc_state;
        struct {
            uint8_t ord_set_type;
            uint8_t size;
            uint8_t data[PD_MSG_MAX];
        } rx_done;
        struct {
            uint32_t voltage_mv;
            uint32_t current_ma;
        } request_power;
    };
} PdMessage;

// Creates the sink (stopped) and hands back its queue, to be served by the
// caller's event loop with power_usb_pd_msg_handler and the sink as context.
PowerUsbPd* power_usb_pd_alloc(KeloMessageQueue** pd_queue);
// Queues Start (once; a second start is fatal when handled).
void power_usb_pd_start(PowerUsbPd* pd);
// Queues a request for `voltage_mv` at `current_ma` (0: the capability's most).
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma);
// Copies the source's capabilities as last received. Null arguments are fatal.
void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps);
// Event-loop handler of the sink's queue.
void power_usb_pd_msg_handler(KeloEventLoopObject* object, void* context);

#ifdef __cplusplus
}
#endif
