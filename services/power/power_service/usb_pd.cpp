/*
 * Negotiates power as a USB Power Delivery sink over the UCPD peripheral and reports each
 * resulting voltage and current to the power service. The interrupt and the timers turn what
 * happens into messages on one queue, and power_usb_pd_msg_handler() takes them one at a time and
 * changes the negotiation state. The interrupt itself moves the bytes and sends GoodCRC, so the
 * transmit state is shared with the handler. The capability list is shared with callers under
 * cap_mutex. The object is allocated first, then its queue is served by the handler, and
 * power_usb_pd_start() is called once.
 */
#include "usb_pd.h"

#include <string.h>

#include "kelo/check.h"
#include "kelo/log.h"
#include "kelo/memmgr.h"
#include "kelo/mutex.h"
#include "kelo/record.h"
#include "kelo/semaphore.h"
#include "kelo/timer.h"
#include "kelo_hal_interrupt.h"
#include "kelo_hal_ucpd.h"
#include "power_service.h"

#define TAG "UsbPD"

namespace {

// The interrupt cannot wait for room, so its events are dropped when sixteen are already queued.
// Task-side senders wait instead.
constexpr uint32_t kQueueLength = 16;
constexpr uint32_t kCcPollMs = 500;
// Has to stay below the source's PPS time-out, or the source ends the contract with a hard reset.
constexpr uint32_t kPpsKeepAliveMs = 10000;
constexpr uint32_t kDefaultVoltageMv = 5000;
// A transmission the peripheral discards never reports "sent": bound the wait
// by three tries of a longest message on the wire (about 1.5 ms at 300 kbit/s)
// with their GoodCRC time-outs, and some margin.
constexpr uint32_t kTxTimeoutMs = 10;
constexpr uint32_t kMessageIrqs = KELO_HAL_UCPD_RXMSGEND | KELO_HAL_UCPD_RXORDDET |
                                  KELO_HAL_UCPD_TXMSGSENT | KELO_HAL_UCPD_TXIS | KELO_HAL_UCPD_RXNE;
// The count must exceed this, so the third hard reset triggers the fallback.
constexpr uint8_t kHardResetLimit = 2;

}  // namespace

struct PowerUsbPd {
    KeloMessageQueue* message_queue;
    KeloTimer* cc_poll_timer;
    KeloTimer* pps_keep_alive_timer;
    // Holds one token while the transmitter is free. A sender takes it, and the interrupt gives it
    // back once the message is sent.
    KeloSemaphore* tx_idle_sem;
    KeloMutex* cap_mutex;
    PowerUsbPdCapability caps;
    // The capability asked for last. It becomes caps.cap_id_current only when the source accepts.
    uint8_t req_cap_id;
    uint32_t req_voltage;
    uint32_t req_current;
    // 0 when no source is recognised, otherwise 1 or 2.
    uint8_t cc_line;
    PdCClineLevel cc_line_level;
    // Last CC pair the interrupt saw, packed two bits per line, used to suppress repeated events.
    uint8_t cc_irq_last;
    PdMessage rx_msg;
    uint8_t rx_pos;
    uint8_t rx_irq_ord_set;
    uint8_t tx_buf[PD_MSG_MAX];
    uint8_t tx_len;
    uint8_t tx_pos;
    // Number of the next message sent, 0 to 7. GoodCRC replies do not use it.
    uint8_t tx_msg_id;
    uint8_t src_rev_id;
    uint8_t hrst_count;
    bool started;
    // True from a periodic PPS refresh until its PS_RDY, which then brings no news to report.
    bool pps_keep_alive;
};

namespace {

// Levels other than 1.5 A and 3 A, including no connection, count as the 500 mA USB default.
uint32_t level_current(PdCClineLevel level) {
    if (level == PdCClineLevel1500ma)
        return PdCClineCurrent1500ma;
    if (level == PdCClineLevel3000ma)
        return PdCClineCurrent3000ma;
    return PdCClineCurrentUsb500ma;
}

void pd_report(uint32_t voltage, uint32_t current) {
    Power* power = (Power*)kelo_record_open(RECORD_POWER);
    power_on_usb_pd_update(power, voltage, current);
    kelo_record_close(RECORD_POWER);
}

// Waits for room without limit, so it must not be called from the interrupt, which puts its
// messages with a zero time-out.
void pd_queue(PowerUsbPd* pd, const PdMessage* msg) {
    kelo_check(kelo_message_queue_put(pd->message_queue, msg, KeloWaitForever) == KeloStatusOk);
}

// Starts a message; the interrupt feeds its bytes.
void ucpd_transmit(PowerUsbPd* pd, uint8_t ord_set, const uint8_t* buf, size_t len) {
    kelo_check(ord_set == PdOrdSetSOP0);
    // Buffer, length and position must be complete before the send starts, because the interrupt
    // begins reading them as soon as the peripheral asks for a byte.
    memcpy(pd->tx_buf, buf, len);
    pd->tx_len = (uint8_t)len;
    pd->tx_pos = 0;
    kelo_hal_ucpd_send_sop(len);
}

// Waits for the transmitter, then builds and starts one message. After a time-out it sends anyway:
// the token is still missing, and the interrupt restores it when this new message is done.
void pd_send(PowerUsbPd* pd, uint8_t type, const uint32_t* objects, uint8_t count) {
    if (kelo_semaphore_acquire(pd->tx_idle_sem, kTxTimeoutMs) != KeloStatusOk) {
        // The previous message was discarded: the transmitter is free again.
        KELO_LOG_W(TAG, "Tx timeout");
    }
    uint8_t buf[PD_MSG_MAX];
    uint16_t header = pd_header(type, count, pd->tx_msg_id, pd->src_rev_id);
    buf[0] = (uint8_t)header;
    buf[1] = (uint8_t)(header >> 8);
    // Objects go out low byte first: 0x12345678 as the first object fills buf[2] to buf[5] with
    // 78, 56, 34, 12.
    for (uint8_t i = 0; i < count; i++) {
        for (int b = 0; b < 4; b++)
            buf[2 + i * 4 + b] = (uint8_t)(objects[i] >> (8 * b));
    }
    ucpd_transmit(pd, PdOrdSetSOP0, buf, 2u + count * 4u);
}

// From the interrupt, at once, whatever else is going on.
void pd_send_good_crc(PowerUsbPd* pd, uint8_t msg_id) {
    (void)kelo_semaphore_acquire(pd->tx_idle_sem, 0);
    // Carries the number of the message being acknowledged, not tx_msg_id, so the source can match
    // it to what it sent.
    uint16_t header = pd_header(PdMsgGoodCrc, 0, msg_id, pd->src_rev_id);
    uint8_t buf[2] = {(uint8_t)header, (uint8_t)(header >> 8)};
    ucpd_transmit(pd, PdOrdSetSOP0, buf, sizeof(buf));
}

void pd_send_not_supported(PowerUsbPd* pd) {
    // Not_Supported exists only from revision 3.0 on; a source speaking an older revision gets
    // Reject.
    pd_send(pd, pd->src_rev_id == PD_REVISION_3_0 ? PdMsgNotSupported : PdMsgReject, nullptr, 0);
}

// Works from one status snapshot, and the order of the receive branches matters: a new ordered set
// rewinds the buffer, then a byte is stored, then the end of the message hands it over. All three
// can be set in the same call.
void ucpd_irq_handler(void* context) {
    PowerUsbPd* pd = (PowerUsbPd*)context;
    uint32_t sr = kelo_hal_ucpd_status();
    if (sr & (KELO_HAL_UCPD_TYPECEVT1 | KELO_HAL_UCPD_TYPECEVT2)) {
        kelo_hal_ucpd_clear(KELO_HAL_UCPD_TYPECEVT1 | KELO_HAL_UCPD_TYPECEVT2);
        PdMessage msg = {};
        msg.event = PdEventIdCCState;
        kelo_hal_ucpd_cc_levels(&msg.cc_state.cc1, &msg.cc_state.cc2);
        // The 500 ms poll enables them again: a debounce of CC changes.
        kelo_hal_ucpd_typec_detectors(false);
        // Two bits per line: cc1 = 2 with cc2 = 0 gives 2, cc1 = 0 with cc2 = 3 gives 12.
        uint8_t pair = (uint8_t)(msg.cc_state.cc1 | msg.cc_state.cc2 << 2);
        if (pair != pd->cc_irq_last) {
            pd->cc_irq_last = pair;
            (void)kelo_message_queue_put(pd->message_queue, &msg, 0);
        }
    }
    if ((sr & KELO_HAL_UCPD_TXIS) && pd->tx_pos < pd->tx_len) {
        kelo_hal_ucpd_write_byte(pd->tx_buf[pd->tx_pos++]);
    }
    if (sr & KELO_HAL_UCPD_TXMSGSENT) {
        kelo_hal_ucpd_clear(KELO_HAL_UCPD_TXMSGSENT);
        (void)kelo_semaphore_release(pd->tx_idle_sem);
    }
    if (sr & KELO_HAL_UCPD_RXORDDET) {
        kelo_hal_ucpd_clear(KELO_HAL_UCPD_RXORDDET);
        pd->rx_irq_ord_set = kelo_hal_ucpd_rx_ordset();
        pd->rx_pos = 0;
    }
    if (sr & KELO_HAL_UCPD_RXNE) {
        // Read even when the buffer is full, to empty the peripheral's register; bytes beyond
        // PD_MSG_MAX are dropped.
        uint8_t byte = kelo_hal_ucpd_read_byte();
        if (pd->rx_pos < PD_MSG_MAX)
            pd->rx_msg.rx_done.data[pd->rx_pos++] = byte;
    }
    if (sr & KELO_HAL_UCPD_RXMSGEND) {
        kelo_hal_ucpd_clear(KELO_HAL_UCPD_RXMSGEND);
        if (sr & KELO_HAL_UCPD_RXOVR)
            kelo_hal_ucpd_clear(KELO_HAL_UCPD_RXOVR);
        // A damaged message gets no GoodCRC, which makes the source send it again.
        if (sr & KELO_HAL_UCPD_RXERR) {
            PdMessage msg = {};
            msg.event = PdEventIdRxError;
            (void)kelo_message_queue_put(pd->message_queue, &msg, 0);
        } else {
            pd->rx_msg.event = PdEventIdRxDone;
            pd->rx_msg.rx_done.ord_set_type = pd->rx_irq_ord_set;
            pd->rx_msg.rx_done.size = pd->rx_pos;
            PdHeaderSop0 header;
            header.raw = (uint16_t)(pd->rx_msg.rx_done.data[0] | pd->rx_msg.rx_done.data[1] << 8);
            // Queued first and acknowledged second: a message that finds the queue full stays
            // unacknowledged, so the source repeats it and it is not lost. The size test makes
            // sure both header bytes really arrived.
            if (kelo_message_queue_put(pd->message_queue, &pd->rx_msg, 0) == KeloStatusOk &&
                pd->rx_pos >= 2 && pd_is_ack_required(header, pd->rx_irq_ord_set)) {
                // Taken over before the reply, so the GoodCRC and later messages use the source's
                // own revision.
                pd->src_rev_id = header.revision;
                pd_send_good_crc(pd, header.msg_id);
            }
        }
        pd->rx_pos = 0;
    }
    if (sr & KELO_HAL_UCPD_RXHRSTDET) {
        kelo_hal_ucpd_clear(KELO_HAL_UCPD_RXHRSTDET);
        PdMessage msg = {};
        msg.event = PdEventIdHrst;
        (void)kelo_message_queue_put(pd->message_queue, &msg, 0);
    }
}

void ucpd_init(PowerUsbPd* pd) {
    kelo_hal_ucpd_init();
    kelo_hal_ucpd_wait_typec_event();
    kelo_hal_interrupt_set_isr_ex(KeloHalInterruptIdUCPD1, KeloHalInterruptPriorityHighest,
                                  ucpd_irq_handler, pd);
}

// Describes a source without a contract: no capability entries, just the current known from the CC
// line.
void pd_set_caps_passive(PowerUsbPd* pd, uint32_t current) {
    kelo_check(kelo_mutex_acquire(pd->cap_mutex, KeloWaitForever) == KeloStatusOk);
    pd->caps.cc_line = pd->cc_line;
    pd->caps.passive_mode_current = current;
    pd->caps.cap_number = 0;
    pd->caps.cap_id_current = 0;
    kelo_check(kelo_mutex_release(pd->cap_mutex) == KeloStatusOk);
}

void pd_message_irqs(bool enable) {
    kelo_hal_ucpd_irq_enable(kMessageIrqs, enable);
}

// Applies the line already stored in pd. A new line starts with fresh message numbering and
// revision 3.0 until the source shows its own. Receiving is left for the caller to enable.
void pd_cc_line_change(PowerUsbPd* pd) {
    uint32_t current = PdCClineCurrentUsb500ma;
    if (pd->cc_line != 0) {
        kelo_hal_ucpd_select_cc(pd->cc_line == 2 ? 2 : 1);
        pd->tx_msg_id = 0;
        pd->src_rev_id = PD_REVISION_3_0;
        pd->rx_pos = 0;
        pd_message_irqs(true);
        current = level_current(pd->cc_line_level);
    } else {
        kelo_hal_ucpd_rx_enable(false);
        pd_message_irqs(false);
    }
    pd_set_caps_passive(pd, current);
    // Comes after the capabilities are stored and the mutex is released, so a reader that fetches
    // them in response gets matching data and does not block.
    pd_report(kDefaultVoltageMv, current);
}

// The line that alone shows a source; both or neither: none.
void pd_pick_line(PowerUsbPd* pd, uint8_t cc1, uint8_t cc2, uint8_t* line, PdCClineLevel* level) {
    (void)pd;
    if (cc1 != 0 && cc2 == 0) {
        *line = 1;
        *level = (PdCClineLevel)cc1;
    } else if (cc2 != 0 && cc1 == 0) {
        *line = 2;
        *level = (PdCClineLevel)cc2;
    } else {
        *line = 0;
        *level = PdCClineLevelNC;
    }
}

void pd_reset_source(PowerUsbPd* pd) {
    uint8_t cc1, cc2;
    kelo_hal_ucpd_cc_levels(&cc1, &cc2);
    // Seeds the interrupt's memory with the state handled here, so the same CC pair is not queued
    // again as a change.
    pd->cc_irq_last = (uint8_t)(cc1 | cc2 << 2);
    pd_pick_line(pd, cc1, cc2, &pd->cc_line, &pd->cc_line_level);
    pd_cc_line_change(pd);
    if (pd->cc_line != 0) {
        // Makes the source start its negotiation from the beginning.
        kelo_hal_ucpd_send_hard_reset();
        kelo_hal_ucpd_rx_enable(true);
    }
}

void pd_request_state_default(PowerUsbPd* pd) {
    pd->req_voltage = kDefaultVoltageMv;
    // Zero stands for the most the chosen capability allows.
    pd->req_current = 0;
}

// Stops PD traffic and settles for 5 V at the Type-C current. cc_line is kept, so negotiation
// resumes only after the CC state changes, such as by unplugging and plugging in again.
void pd_fallback(PowerUsbPd* pd) {
    kelo_hal_ucpd_rx_enable(false);
    pd_message_irqs(false);
    uint32_t current = level_current(pd->cc_line_level);
    pd_set_caps_passive(pd, current);
    pd_report(kDefaultVoltageMv, current);
}

// Picks a capability that fits and sends a Request for it. When none fits it returns false, sends
// nothing and leaves the previous request values as they were.
bool pd_send_request(PowerUsbPd* pd, uint32_t voltage, uint32_t current) {
    kelo_check(kelo_mutex_acquire(pd->cap_mutex, KeloWaitForever) == KeloStatusOk);
    int index = pd_choose_capability(&pd->caps, voltage, current);
    // The entry is copied out under the mutex so that the lock is not held during the send, which
    // can wait for the transmitter.
    PowerUsbPdCapabilityEntry cap = {};
    if (index >= 0)
        cap = pd->caps.cap[index];
    kelo_check(kelo_mutex_release(pd->cap_mutex) == KeloStatusOk);
    if (index < 0)
        return false;
    // For example, 5000 mV with current 0 on a 3 A capability becomes a request for 3000 mA, and
    // that figure is reported later.
    if (current == 0)
        current = cap.current_max;
    pd->req_voltage = voltage;
    pd->req_current = current;
    pd->req_cap_id = cap.pdo_id;
    uint32_t object;
    if (cap.is_fixed) {
        KELO_LOG_D(TAG, "Request fixed cap %u", cap.pdo_id);
        // A fixed contract needs no refreshing, so a timer left over from a PPS contract is
        // stopped.
        kelo_check(kelo_timer_stop(pd->pps_keep_alive_timer) == KeloStatusOk);
        pd->pps_keep_alive = false;
        object = pd_request_fixed(cap.pdo_id, current);
    } else {
        KELO_LOG_D(TAG, "Request PPS cap %u", cap.pdo_id);
        // The timer fires once, and each PPS request starts it anew, so a refresh also schedules
        // the next one.
        kelo_check(kelo_timer_start(pd->pps_keep_alive_timer, kPpsKeepAliveMs) == KeloStatusOk);
        object = pd_request_pps(cap.pdo_id, voltage, current);
    }
    pd_send(pd, PdMsgRequest, &object, 1);
    return true;
}

void pd_msg_parse_sop0(PowerUsbPd* pd, const PdMessage* msg) {
    if (msg->rx_done.ord_set_type != PdOrdSetSOP0) {
        KELO_LOG_W(TAG, "Unknown Ordered Set type %u", msg->rx_done.ord_set_type);
        return;
    }
    if (msg->rx_done.size < 2)
        return;
    PdHeaderSop0 header;
    header.raw = (uint16_t)(msg->rx_done.data[0] | msg->rx_done.data[1] << 8);
    // Goes on only for messages from a port that is both the power source and the
    // downstream-facing data port.
    if (header.power_role != PD_ROLE_SOURCE || header.data_role != PD_DATA_ROLE_DFP)
        return;
    uint8_t type = header.msg_type;
    // The same type number means different things in extended, data and control messages, so the
    // kind is settled before the type is compared.
    if (header.extended) {
        pd_send_not_supported(pd);
        KELO_LOG_W(TAG, "Unsupported ext msg %u", type);
    } else if (header.nb_objects != 0) {
        if (type == PdMsgSourceCaps) {
            kelo_check(kelo_mutex_acquire(pd->cap_mutex, KeloWaitForever) == KeloStatusOk);
            bool parsed = pd_parse_capabilities(msg->rx_done.data, msg->rx_done.size, &pd->caps);
            kelo_check(kelo_mutex_release(pd->cap_mutex) == KeloStatusOk);
            // Every valid list is answered by asking for 5 V at full current, queued as an event
            // of its own. Higher voltages are asked for later through
            // power_usb_pd_request_power().
            if (parsed)
                power_usb_pd_request_power(pd, kDefaultVoltageMv, 0);
        } else {
            pd_send_not_supported(pd);
            KELO_LOG_W(TAG, "Unsupported data msg %u", type);
        }
    } else if (type == PdMsgGoodCrc) {
        // Advances only when the source has acknowledged, and wraps from 7 to 0.
        pd->tx_msg_id = (uint8_t)((pd->tx_msg_id + 1) % 8);
    } else if (type == PdMsgAccept) {
        kelo_check(kelo_mutex_acquire(pd->cap_mutex, KeloWaitForever) == KeloStatusOk);
        // Accept only marks the choice. The new voltage is reported at PS_RDY, when the supply has
        // actually reached it.
        pd->caps.cap_id_current = pd->req_cap_id;
        kelo_check(kelo_mutex_release(pd->cap_mutex) == KeloStatusOk);
    } else if (type == PdMsgPsRdy) {
        if (pd->pps_keep_alive)
            pd->pps_keep_alive = false;
        else
            pd_report(pd->req_voltage, pd->req_current);
    } else if (type == PdMsgGetSinkCaps) {
        const uint32_t objects[2] = {PD_SINK_PDO_5V, PD_SINK_PDO_9V};
        pd_send(pd, PdMsgSinkCaps, objects, 2);
    } else {
        pd_send_not_supported(pd);
        KELO_LOG_W(TAG, "Unsupported control msg %u", type);
    }
}

void pd_on_cc_state(PowerUsbPd* pd, uint8_t cc1, uint8_t cc2) {
    uint8_t line;
    PdCClineLevel level;
    pd_pick_line(pd, cc1, cc2, &line, &level);
    if (line == pd->cc_line)
        return;
    pd->cc_line = line;
    pd->cc_line_level = level;
    KELO_LOG_D(TAG, "CC change line:%u level:%u", line, level);
    pd->pps_keep_alive = false;
    // A newly recognised line starts with its full allowance of hard resets.
    pd->hrst_count = 0;
    pd_request_state_default(pd);
    pd_cc_line_change(pd);
    if (line != 0)
        kelo_hal_ucpd_rx_enable(true);
}

void pd_on_hard_reset(PowerUsbPd* pd) {
    pd_request_state_default(pd);
    pd->pps_keep_alive = false;
    // The contract is gone, so a pending refresh must not ask for it again.
    kelo_check(kelo_timer_stop(pd->pps_keep_alive_timer) == KeloStatusOk);
    kelo_check(kelo_mutex_acquire(pd->cap_mutex, KeloWaitForever) == KeloStatusOk);
    pd->caps.cap_id_current = 0;
    kelo_check(kelo_mutex_release(pd->cap_mutex) == KeloStatusOk);
    KELO_LOG_W(TAG, "HRST");
    pd->hrst_count++;
    // With a limit of 2, the first two resets just clear the request and wait for new
    // capabilities; the third gives up. A successful contract does not lower the count, so a
    // source that resets after each one still ends here.
    if (pd->hrst_count > kHardResetLimit) {
        pd->hrst_count = 0;
        pd_fallback(pd);
        KELO_LOG_W(TAG, "Fallback to passive mode");
    }
}

void pd_start(PowerUsbPd* pd) {
    kelo_check(!pd->started);
    ucpd_init(pd);
    pd_reset_source(pd);
    // Leaves CC detection off until the first poll, 500 ms later, since the present state has just
    // been read.
    kelo_hal_ucpd_typec_detectors(false);
    kelo_check(kelo_timer_start(pd->cc_poll_timer, kCcPollMs) == KeloStatusOk);
    pd_request_state_default(pd);
    pd->started = true;
}

// The timer callbacks only queue an event, so the negotiation state is changed in the handler and
// not in the timer's context.
void pd_cc_poll_callback(void* context) {
    PdMessage msg = {};
    msg.event = PdEventIdCCPoll;
    pd_queue((PowerUsbPd*)context, &msg);
}

void pd_keep_alive_callback(void* context) {
    PdMessage msg = {};
    msg.event = PdEventIdPpsKeepAlive;
    pd_queue((PowerUsbPd*)context, &msg);
}

}  // namespace

// Hands the queue back so the caller can have it served by power_usb_pd_msg_handler(). No hardware
// is touched here.
PowerUsbPd* power_usb_pd_alloc(KeloMessageQueue** pd_queue) {
    kelo_assert(pd_queue);
    PowerUsbPd* pd = (PowerUsbPd*)kelo_malloc(sizeof(PowerUsbPd));
    pd->message_queue = kelo_message_queue_alloc(kQueueLength, sizeof(PdMessage));
    pd->cc_poll_timer = kelo_timer_alloc(pd_cc_poll_callback, KeloTimerTypePeriodic, pd);
    pd->pps_keep_alive_timer = kelo_timer_alloc(pd_keep_alive_callback, KeloTimerTypeOnce, pd);
    // Starts with its token available, as nothing is being sent yet.
    pd->tx_idle_sem = kelo_semaphore_alloc(1, 1);
    pd->cap_mutex = kelo_mutex_alloc(KeloMutexTypeNormal);
    pd->src_rev_id = PD_REVISION_3_0;
    pd->started = false;
    *pd_queue = pd->message_queue;
    return pd;
}

// Only queues the start. The peripheral is set up when the handler gets to the message, and a
// second start fails the check in pd_start().
void power_usb_pd_start(PowerUsbPd* pd) {
    kelo_assert(pd);
    PdMessage msg = {};
    msg.event = PdEventIdStart;
    pd_queue(pd, &msg);
}

// Returns before anything is sent. Success shows up later as a report to the power service; a
// voltage that no capability covers is dropped without a reply.
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    kelo_assert(pd);
    PdMessage msg = {};
    msg.event = PdEventIdRequest;
    msg.request_power.voltage_mv = voltage_mv;
    msg.request_power.current_ma = current_ma;
    pd_queue(pd, &msg);
}

// Copies the whole list under the mutex, so the caller never sees one that is half updated.
void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps) {
    kelo_assert(pd);
    kelo_assert(caps);
    kelo_check(kelo_mutex_acquire(pd->cap_mutex, KeloWaitForever) == KeloStatusOk);
    *caps = pd->caps;
    kelo_check(kelo_mutex_release(pd->cap_mutex) == KeloStatusOk);
}

void power_usb_pd_msg_handler(KeloEventLoopObject* object, void* context) {
    PowerUsbPd* pd = (PowerUsbPd*)context;
    kelo_assert(pd);
    kelo_assert(object == pd->message_queue);
    PdMessage msg;
    // Does not wait: being called means a message is there, and an empty queue is fatal. Nothing
    // else may therefore take messages from this queue.
    kelo_check(kelo_message_queue_get(pd->message_queue, &msg, 0) == KeloStatusOk);
    switch (msg.event) {
        case PdEventIdCCState:
            pd_on_cc_state(pd, msg.cc_state.cc1, msg.cc_state.cc2);
            break;
        case PdEventIdRxDone:
            // Messages still queued when the cable was removed are ignored.
            if (pd->cc_line != 0)
                pd_msg_parse_sop0(pd, &msg);
            break;
        case PdEventIdRxError:
            KELO_LOG_W(TAG, "Rx error");
            break;
        case PdEventIdHrst:
            pd_on_hard_reset(pd);
            break;
        case PdEventIdCCPoll:
            // The interrupt switches the detectors off at each CC event, so at most one is taken
            // per poll period.
            kelo_hal_ucpd_typec_detectors(true);
            break;
        case PdEventIdStart:
            pd_start(pd);
            break;
        case PdEventIdRequest:
            pd_send_request(pd, msg.request_power.voltage_mv, msg.request_power.current_ma);
            break;
        case PdEventIdPpsKeepAlive:
            // Set before the request because pd_send_request() clears it again if a fixed
            // capability is chosen, and then PS_RDY is reported as usual.
            pd->pps_keep_alive = true;
            pd_send_request(pd, pd->req_voltage, pd->req_current);
            break;
    }
}
