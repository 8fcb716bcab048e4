/*
 * Runs the back panel from one event-loop thread, which makes the driver calls here. A caller
 * converts its image into the draw buffer and posts a draw event; the loop swaps the two buffers
 * and marks the frame dirty. The next rising edge of the frame line posts a frame event, and the
 * loop writes the send buffer out between two scans. Brightness, sleep and storing follow the same
 * path: an event says what changed, and the handler reads the current values under the property
 * mutex.
 */
#include "back_display.h"

#include <math.h>

#include "kelo/check.h"
#include "kelo/event_loop.h"
#include "kelo/log.h"
#include "kelo/memmgr.h"
#include "kelo/mutex.h"
#include "kelo/record.h"
#include "kelo/thread.h"
#include "kelo_hal_gpio.h"
#include "ssd1320.h"
#include "toolbox/json_helper.h"

#define TAG "BackDisplay"

namespace {

constexpr const char* kConfigPath = "/data/config.json";
constexpr const char* kBrightnessKey = "brightness";
// Equals the top of the brightness scale: 100 * 117 / 100 + 1 = 118.
constexpr uint8_t kContrastMax = 118;

}  // namespace

struct BackDisplaySrv {
    KeloEventLoop* event_loop;
    // Two packed frames; send_buffer and draw_buffer each point to one and trade places on a draw
    // event.
    uint8_t data[2][SSD1320_FRAME_SIZE];
    KeloMutex* buffers_mutex;
    // Read by the loop without the mutex: only the loop swaps the pointers, and callers write only
    // to draw_buffer.
    uint8_t* send_buffer;
    uint8_t* draw_buffer;
    volatile bool dirty;  // read by the frame-line interrupt
    KeloMutex* property_mutex;
    uint8_t sensor_contrast;
    int32_t brightness_override;
    // A count, not a flag: the panel sleeps while it is above zero.
    uint32_t sleep_holders;
};

namespace {

void back_display_update_brightness(BackDisplaySrv* instance) {
    if (instance->brightness_override == BACK_DISPLAY_BRIGHTNESS_AUTO) {
        ssd1320_set_contrast(instance->sensor_contrast);
    } else {
        ssd1320_set_contrast(
            back_display_brightness_to_contrast((uint8_t)instance->brightness_override));
    }
}

// A setting outside 0-100 and not automatic is taken as automatic; the file
// keeps it (another reader may know better).
int32_t read_brightness() {
    const int32_t fallback = BACK_DISPLAY_BRIGHTNESS_AUTO;
    int32_t value = fallback;
    json_config_read_single_int(kConfigPath, kBrightnessKey, &value, &fallback);
    if ((value < 0 || value > 100) && value != BACK_DISPLAY_BRIGHTNESS_AUTO) {
        kelo_log_print_format(KeloLogLevelWarn, TAG, "Brightness %ld out of range, using automatic",
                              (long)value);
        value = fallback;
    }
    return value;
}

// With no frame waiting, an edge (about 100 a second) does not wake the
// thread. An edge that reads `dirty` just before the thread sets it is not
// lost work: the next one writes the frame.
void back_display_tearing_callback(void* context) {
    kelo_check(context != nullptr);
    BackDisplaySrv* instance = static_cast<BackDisplaySrv*>(context);
    if (instance->dirty) {
        kelo_event_loop_set_custom_event(instance->event_loop, BACK_DISPLAY_EVENT_FRAME);
    }
}

void back_display_event_callback(uint32_t events, void* context) {
    kelo_check(context != nullptr);
    BackDisplaySrv* instance = static_cast<BackDisplaySrv*>(context);
    if (events & BACK_DISPLAY_EVENT_DRAW) {
        // Keeps the swap from happening while back_display_draw is still filling the draw buffer.
        kelo_check(kelo_mutex_acquire(instance->buffers_mutex, KeloWaitForever) == KeloStatusOk);
        uint8_t* drawn = instance->draw_buffer;
        // The draw buffer now holds an older frame, which is harmless to the next draw because
        // that rewrites every byte.
        instance->draw_buffer = instance->send_buffer;
        instance->send_buffer = drawn;
        kelo_check(kelo_mutex_release(instance->buffers_mutex) == KeloStatusOk);
        // If the previous frame was still unsent it is replaced, so the newest one goes out.
        instance->dirty = true;
    }
    // An edge handled after the frame line fell again (the thread held off past
    // it, as by the flash layer's page-long critical sections) would write into
    // the rows being scanned: the frame waits for the next edge instead.
    if ((events & BACK_DISPLAY_EVENT_FRAME) && instance->dirty &&
        ssd1320_draw_between_frames(instance->send_buffer)) {
        instance->dirty = false;
    }
    // Taken after the buffers mutex is released, so this handler never holds both.
    kelo_check(kelo_mutex_acquire(instance->property_mutex, KeloWaitForever) == KeloStatusOk);
    if (events & BACK_DISPLAY_EVENT_BRIGHTNESS) {
        back_display_update_brightness(instance);
    }
    if (events & BACK_DISPLAY_EVENT_SLEEP) {
        ssd1320_sleep_mode(instance->sleep_holders != 0);
    }
    if (events & BACK_DISPLAY_EVENT_STORE_BRIGHTNESS) {
        json_config_write_single_int(kConfigPath, kBrightnessKey, instance->brightness_override);
    }
    kelo_check(kelo_mutex_release(instance->property_mutex) == KeloStatusOk);
}

BackDisplaySrv* back_display_alloc() {
    // Zeroed memory also means no sleep holders, so the panel starts awake.
    BackDisplaySrv* instance = static_cast<BackDisplaySrv*>(kelo_calloc(1, sizeof(BackDisplaySrv)));
    instance->event_loop = kelo_event_loop_alloc();
    instance->buffers_mutex = kelo_mutex_alloc(KeloMutexTypeNormal);
    instance->send_buffer = instance->data[0];
    instance->draw_buffer = instance->data[1];
    instance->dirty = false;
    instance->property_mutex = kelo_mutex_alloc(KeloMutexTypeNormal);
    instance->brightness_override = read_brightness();
    // Level 0 gives contrast 7, used in automatic mode until another level is set. Both values
    // must exist before the contrast is first sent below.
    instance->sensor_contrast = back_display_sensor_level_to_contrast(0);
    kelo_event_loop_set_custom_event_callback(instance->event_loop, back_display_event_callback,
                                              instance);
    ssd1320_init();
    back_display_update_brightness(instance);
    kelo_hal_gpio_init(&gpio_back_display_fr, GpioModeInterruptRise, GpioPullNo, GpioSpeedLow);
    // Armed once the loop, its callback and the panel are ready, since an edge may come at once
    // and uses the instance.
    kelo_hal_gpio_add_int_callback(&gpio_back_display_fr, back_display_tearing_callback, instance);
    // Acts on the service's own thread, as this function runs in it; a frame has to be written in
    // the short gap between scans.
    kelo_thread_set_current_priority(KeloThreadPriorityHigh);
    // Published last, so that whoever opens the record finds a finished instance.
    kelo_record_create(RECORD_BACK_DISPLAY, instance);
    return instance;
}

}  // namespace

extern "C" {

int32_t back_display_srv(void* arg) {
    (void)arg;
    BackDisplaySrv* instance = back_display_alloc();
    kelo_event_loop_run(instance->event_loop);
    return 0;
}

// data must hold 2 * SSD1320_FRAME_SIZE bytes, one per pixel. They are converted before the
// return, so the caller may reuse its buffer at once; the panel changes later.
void back_display_draw(BackDisplaySrv* instance, const uint8_t* data) {
    kelo_check(instance != nullptr && data != nullptr);
    kelo_check(kelo_mutex_acquire(instance->buffers_mutex, KeloWaitForever) == KeloStatusOk);
    buffer_l8_to_l4(instance->draw_buffer, data);
    kelo_check(kelo_mutex_release(instance->buffers_mutex) == KeloStatusOk);
    kelo_event_loop_set_custom_event(instance->event_loop, BACK_DISPLAY_EVENT_DRAW);
}

uint32_t back_display_get_width(void) {
    return BACK_DISPLAY_WIDTH;
}

uint32_t back_display_get_height(void) {
    return BACK_DISPLAY_HEIGHT;
}

// Packs two pixels into a byte by keeping their upper four bits, the first pixel in the low half.
// For example 0xAB and 0xCD become 0xCA.
void buffer_l8_to_l4(uint8_t* dst_l4, const uint8_t* src_l8) {
    kelo_check(dst_l4 != nullptr && src_l8 != nullptr);
    for (size_t i = 0; i < SSD1320_FRAME_SIZE; i++) {
        dst_l4[i] = (uint8_t)((src_l8[2 * i + 1] & 0xF0u) | (src_l8[2 * i] >> 4));
    }
}

uint8_t back_display_brightness_to_contrast(uint8_t brightness) {
    const uint32_t b = brightness < 100 ? brightness : 100;
    // Maps 0-100 to 1-118 and never gives 0. For 50: 50 * 117 / 100 = 58, plus 1 is 59. Larger
    // inputs count as 100.
    return (uint8_t)(b * 117u / 100u + 1u);
}

uint8_t back_display_sensor_level_to_contrast(uint8_t level) {
    const uint8_t capped = level < 10 ? level : 10;
    // Exponential curve over levels 0-10; dividing and multiplying by 10 leaves the level itself
    // as exponent. Level 0 gives 7, level 5 about 29.09 and so 29, level 10 about 118.5 and so
    // 118.
    const float value = powf(1.3242648f, (float)capped / 10.0f * 10.0f) * 7.1433773f;
    uint8_t contrast = (uint8_t)(int32_t)value;
    // With the present constants the result lies within 7-118; the two limits matter only if the
    // curve is changed.
    if (contrast == 0)
        contrast = 1;
    if (contrast > kContrastMax)
        contrast = kContrastMax;
    return contrast;
}

}  // extern "C"
