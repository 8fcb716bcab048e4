/*
 * Runs the LED matrix from one event loop thread fed by a message queue. Clients, the power pin
 * interrupt and the driver's completion callback post messages, and the queue callback alone acts
 * on them, so the state flags need no lock once the loop runs. It keeps a copy of the newest frame
 * and sends it when the hardware is enabled, no transfer is running and something has changed. The
 * queue must exist before the pin callback is attached, and the record is published last.
 */
#include "front_display.h"

#include <string.h>

#include "front_display_driver.h"
#include "front_display_scan.h"
#include "kelo/check.h"
#include "kelo/event_loop.h"
#include "kelo/kernel.h"
#include "kelo/log.h"
#include "kelo/memmgr.h"
#include "kelo/message_queue.h"
#include "kelo/record.h"
#include "kelo/trace.h"
#include "kelo_hal_display_power.h"
#include "power_service.h"
#include "toolbox/json_helper.h"

#define TAG "FrontDisplaySrv"

namespace {

constexpr uint32_t kQueueLength = 8;
constexpr uint32_t kPowerSettleMs = 50;
constexpr uint32_t kStartSettleMs = 5;

}  // namespace

struct FrontDisplaySrv {
    uint32_t sensor_level;
    // 0 to 100, or FRONT_DISPLAY_BRIGHTNESS_AUTO to derive the brightness from sensor_level.
    int brightness_override;
    Power* power;
    KeloEventLoop* event_loop;
    KeloMessageQueue* message_queue;
    bool enabled;           // the matrix hardware is running
    bool send_in_progress;  // a transfer was started and its end not yet reported
    bool need_update;       // last_frame or the brightness changed since the last transfer
    // Own copy, since a client may reuse its buffer once unlocked; it is also what gets sent again
    // after a brightness change or a restart.
    uint8_t last_frame[FRONT_DISPLAY_FRAME_SIZE];
};

namespace {

// An interrupt cannot wait, hence the zero timeout; a full queue fails the check. The zeroed
// message has no api_lock, so the handler has nobody to release.
void put_from_isr(FrontDisplaySrv* srv, FrontDisplayMessageType type) {
    FrontDisplayMessage message = {};
    message.type = type;
    kelo_check(kelo_message_queue_put(srv->message_queue, &message, 0) == KeloStatusOk);
}

void front_display_power_irq_callback(void* context) {
    FrontDisplaySrv* srv = (FrontDisplaySrv*)context;
    // The level read now picks the message. Repeats do no harm: On is ignored while enabled, and
    // Off stops the hardware only if it was enabled.
    put_from_isr(srv, kelo_hal_display_power_pin_read() ? FrontDisplayMessageTypeOn
                                                        : FrontDisplayMessageTypeOff);
}

void front_display_update_done_callback(void* context) {
    put_from_isr((FrontDisplaySrv*)context, FrontDisplayMessageTypeDrawEnd);
}

void front_display_power_pin_init(FrontDisplaySrv* srv) {
    kelo_hal_display_power_pin_init();
    kelo_hal_display_power_enable();
    kelo_hal_display_power_pin_attach_callback(front_display_power_irq_callback, srv);
    kelo_delay_ms(kPowerSettleMs);
}

// Cycles the supply with the pin interrupt off, so that the service's own switching does not post
// On or Off messages. Blocks the service thread for two settle times, 100 ms, while new messages
// wait in the queue.
void front_display_power_reset(void) {
    kelo_hal_display_power_pin_interrupt_disable();
    kelo_hal_display_power_disable();
    kelo_delay_ms(kPowerSettleMs);
    kelo_hal_display_power_enable();
    kelo_delay_ms(kPowerSettleMs);
    kelo_hal_display_power_pin_interrupt_enable();
}

// The brightness now in force, as the driver is about to take it.
uint8_t front_display_brightness_to_apply(const FrontDisplaySrv* srv) {
    const uint8_t brightness =
        front_display_get_brightness(srv->brightness_override, srv->sensor_level);
    traceFRONT_DISPLAY_BRIGHTNESS(brightness,
                                  srv->brightness_override == FRONT_DISPLAY_BRIGHTNESS_AUTO);
    return brightness;
}

void front_display_apply_brightness(FrontDisplaySrv* srv) {
    front_display_driver_set_brightness(front_display_brightness_to_apply(srv));
    // Causes the kept frame to be sent again at the new brightness, even if no client draws. While
    // the hardware is off the flag simply waits for the next start.
    srv->need_update = true;
}

// Takes the brightness afresh, so changes received while the hardware was off are in force. The
// completion callback is set before the driver starts, so the end of the first transfer is
// reported.
void front_display_start(FrontDisplaySrv* srv) {
    front_display_scan_init();
    front_display_driver_init(front_display_brightness_to_apply(srv));
    front_display_driver_set_update_callback(front_display_update_done_callback, srv);
    front_display_scan_start();
    front_display_driver_start();
    kelo_delay_ms(kStartSettleMs);
}

void front_display_stop(void) {
    front_display_scan_deinit();
    front_display_driver_deinit();
}

// Call only while enabled and with no transfer running. The flag stays set until the DrawEnd
// message is handled, not merely until the interrupt fires.
void front_display_send_last(FrontDisplaySrv* srv) {
    srv->need_update = false;
    srv->send_in_progress = true;
    front_display_driver_send_frame(srv->last_frame);
}

// 0-100, or 255 for automatic; anything else in the file means automatic.
int front_display_read_override(void) {
    int32_t value = FRONT_DISPLAY_BRIGHTNESS_AUTO;
    const int32_t fallback = FRONT_DISPLAY_BRIGHTNESS_AUTO;
    json_config_read_single_int(FRONT_DISPLAY_CONFIG_PATH, FRONT_DISPLAY_BRIGHTNESS_KEY, &value,
                                &fallback);
    if ((value < 0 || value > 100) && value != FRONT_DISPLAY_BRIGHTNESS_AUTO) {
        KELO_LOG_W(TAG, "Brightness %ld in %s out of range: automatic", (long)value,
                   FRONT_DISPLAY_CONFIG_PATH);
        value = FRONT_DISPLAY_BRIGHTNESS_AUTO;
    }
    return (int)value;
}

void front_display_message_queue_callback(KeloEventLoopObject* object, void* context) {
    FrontDisplaySrv* srv = (FrontDisplaySrv*)context;
    FrontDisplayMessage message;
    kelo_check(kelo_message_queue_get((KeloMessageQueue*)object, &message, 0) == KeloStatusOk,
               "FrontDisplaySrv: Failed to get message from queue");
    switch (message.type) {
        case FrontDisplayMessageTypeDraw:
            kelo_check(message.frame_buffer != nullptr);
            memcpy(srv->last_frame, message.frame_buffer, sizeof(srv->last_frame));
            // During a transfer or while off, the frame just replaces the kept one: if B and C
            // arrive while A is being sent, DrawEnd leads to C alone being sent.
            if (srv->enabled && !srv->send_in_progress)
                front_display_send_last(srv);
            else
                srv->need_update = true;
            break;
        case FrontDisplayMessageTypeDrawEnd:
            srv->send_in_progress = false;
            break;
        case FrontDisplayMessageTypeBrightness:
            srv->brightness_override = message.brightness;
            json_config_write_single_int(FRONT_DISPLAY_CONFIG_PATH, FRONT_DISPLAY_BRIGHTNESS_KEY,
                                         message.brightness);
            front_display_apply_brightness(srv);
            break;
        case FrontDisplayMessageTypeLightSensor:
            // Stored even under a manual override, so that switching back to automatic uses the
            // latest level.
            srv->sensor_level = message.brightness;
            front_display_apply_brightness(srv);
            break;
        case FrontDisplayMessageTypeOn:
            if (!srv->enabled) {
                front_display_power_reset();
                front_display_start(srv);
                srv->enabled = true;
                srv->need_update = true;
            }
            break;
        case FrontDisplayMessageTypeOff:
            // Stopping hardware that never started would free what was never set up.
            if (srv->enabled)
                front_display_stop();
            srv->enabled = false;
            // A transfer cut off by the stop may never report its end; left set, this flag would
            // block sending after the next start.
            srv->send_in_progress = false;
            break;
        default:
            kelo_crash("FrontDisplaySrv: Unknown message type");
    }
    // The frame has been copied by now, so the client may go on. The waiting side frees the lock,
    // so it must not be touched after this.
    if (message.api_lock)
        kelo_api_lock_unlock(message.api_lock);
    // Picks up what the cases above left pending. A frame already sent in the Draw case is not
    // sent twice, because that set send_in_progress.
    if (srv->enabled && !srv->send_in_progress && srv->need_update)
        front_display_send_last(srv);
}

FrontDisplaySrv* front_display_alloc(void) {
    FrontDisplaySrv* srv = (FrontDisplaySrv*)kelo_malloc(sizeof(FrontDisplaySrv));
    srv->brightness_override = front_display_read_override();
    srv->sensor_level = 0;
    srv->event_loop = kelo_event_loop_alloc();
    srv->message_queue = kelo_message_queue_alloc(kQueueLength, sizeof(FrontDisplayMessage));
    kelo_event_loop_subscribe_message_queue(srv->event_loop, srv->message_queue,
                                            KeloEventLoopEventIn,
                                            front_display_message_queue_callback, srv);
    srv->power = (Power*)kelo_record_open(RECORD_POWER);
    // From here the pin interrupt can post; messages wait in the queue until the loop runs.
    front_display_power_pin_init(srv);
    // Until the battery is ready the hardware stays off; frames are kept and
    // the newest is sent once an On has started it.
    if (power_is_battery_ready(srv->power)) {
        front_display_start(srv);
        srv->enabled = true;
    }
    kelo_record_create(RECORD_FRONT_DISPLAY, srv);
    return srv;
}

}  // namespace

extern "C" {

uint8_t front_display_get_brightness(int brightness_override, uint32_t sensor_level) {
    if (brightness_override != FRONT_DISPLAY_BRIGHTNESS_AUTO)
        return (uint8_t)brightness_override;
    uint32_t level = sensor_level > 10 ? 10 : sensor_level;
    // Grows with the square of the level: 0 gives 25, 5 gives 25 + 1875 / 100 = 43 in whole
    // numbers, 10 gives 100. Capping the level first keeps the product small.
    uint32_t brightness = 25 + (75 * level * level) / 100;
    return (uint8_t)(brightness < 25 ? 25 : brightness > 100 ? 100 : brightness);
}

// With a lock, waits until the service has handled the message and then frees the lock; without
// one, returns once the message is queued, so a frame buffer must then stay valid until it is
// handled. Never call it with a lock from the service's own thread, which would wait for itself.
void front_display_send(FrontDisplaySrv* instance, FrontDisplayMessage* message) {
    kelo_check(instance != nullptr && message != nullptr);
    KeloApiLock lock = message->api_lock;
    kelo_check(kelo_message_queue_put(instance->message_queue, message, KeloWaitForever) ==
               KeloStatusOk);
    if (lock)
        kelo_api_lock_wait_unlock_and_free(lock);
}

// Returns when the frame has been copied, not when it is shown; with the hardware off it still
// returns, and the frame is kept.
void front_display_draw(FrontDisplaySrv* instance, const uint8_t* frame_buffer) {
    kelo_check(instance != nullptr && frame_buffer != nullptr);
    FrontDisplayMessage message = {};
    message.api_lock = kelo_api_lock_alloc_locked();
    message.type = FrontDisplayMessageTypeDraw;
    message.frame_buffer = frame_buffer;
    front_display_send(instance, &message);
}

int32_t front_display_srv(void* p) {
    (void)p;
    FrontDisplaySrv* srv = front_display_alloc();
    KELO_LOG_I(TAG, "Front Display Service started");
    kelo_event_loop_run(srv->event_loop);
    return 0;
}

}  // extern "C"
