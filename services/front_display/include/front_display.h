// Front display service (record "front_display"): takes 72 x 16 RGB frames
// from the GUI and keeps the LED matrix showing the newest one, with the
// brightness from the settings file or the light level.
#pragma once

#include <stdint.h>

#include "kelo/api_lock.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_FRONT_DISPLAY "front_display"
#define FRONT_DISPLAY_CONFIG_PATH "/data/config.json"
#define FRONT_DISPLAY_BRIGHTNESS_KEY "brightness"
// brightness_override value meaning: follow the light level.
#define FRONT_DISPLAY_BRIGHTNESS_AUTO 255

typedef struct FrontDisplaySrv FrontDisplaySrv;

typedef enum {
    FrontDisplayMessageTypeDraw = 0,
    FrontDisplayMessageTypeDrawEnd = 1,
    FrontDisplayMessageTypeBrightness = 2,
    FrontDisplayMessageTypeLightSensor = 3,
    FrontDisplayMessageTypeOn = 4,
    FrontDisplayMessageTypeOff = 5,
} FrontDisplayMessageType;

typedef struct {
    KeloApiLock api_lock;  // released once handled; null for none
    FrontDisplayMessageType type;
    union {
        const uint8_t* frame_buffer;  // Draw: 3456 bytes
        uint8_t brightness;           // Brightness: 0-100 or 255; LightSensor: level
    };
} FrontDisplayMessage;

// Service thread body: never returns.
int32_t front_display_srv(void* p);

// Queues the frame (3456 bytes, 72 x 16 pixels of 3 bytes) and returns once it
// has been copied. A null instance or buffer is fatal.
void front_display_draw(FrontDisplaySrv* instance, const uint8_t* frame_buffer);

// Queues a message (waiting for room) and, when it carries a lock, waits for
// it to be handled. Fatal for a null instance.
void front_display_send(FrontDisplaySrv* instance, FrontDisplayMessage* message);

// Brightness in percent: the override unless it is 255, else from the light
// level L (capped at 10): 25 + 75 * L * L / 100, clamped to 25..100.
uint8_t front_display_get_brightness(int brightness_override, uint32_t sensor_level);

#ifdef __cplusplus
}
#endif
