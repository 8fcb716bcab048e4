// Back display service: takes 8-bit grey frames from the GUI, converts them to
// the panel's 4-bit format into a double buffer and writes the newest one to
// the SSD1320 at the panel's next frame-line edge, so that a frame is never
// written while the panel scans it (an edge the service reaches only after the
// line fell again, as after a long critical section elsewhere, is skipped for
// the following one). Sets the panel contrast from the "brightness" setting of
// "/data/config.json".
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_BACK_DISPLAY "back_display"

// Frame size from the GUI: one grey byte per pixel, rows top down.
#define BACK_DISPLAY_WIDTH 160u
#define BACK_DISPLAY_HEIGHT 80u

// Brightness setting: 0-100, or automatic (contrast from the light level).
#define BACK_DISPLAY_BRIGHTNESS_AUTO 255

// Custom event bits of the service's loop.
#define BACK_DISPLAY_EVENT_DRAW 0x01u
#define BACK_DISPLAY_EVENT_FRAME 0x02u
#define BACK_DISPLAY_EVENT_BRIGHTNESS 0x04u
#define BACK_DISPLAY_EVENT_STORE_BRIGHTNESS 0x08u
#define BACK_DISPLAY_EVENT_SLEEP 0x10u

typedef struct BackDisplaySrv BackDisplaySrv;

// Service thread body: sets up the panel, publishes RECORD_BACK_DISPLAY and
// runs its loop for ever.
int32_t back_display_srv(void* arg);

// Converts the BACK_DISPLAY_WIDTH x BACK_DISPLAY_HEIGHT frame `data` into the
// draw buffer and wakes the service; returns at once (the caller may reuse
// `data`). Null `instance` or `data` is fatal. Frames drawn between two frame
// edges replace each other: only the newest reaches the panel.
void back_display_draw(BackDisplaySrv* instance, const uint8_t* data);

uint32_t back_display_get_width(void);
uint32_t back_display_get_height(void);

// Panel format of `src_l8` (width x height bytes) into `dst_l4` (half that):
// byte i holds pixel 2i in its low nibble and pixel 2i + 1 in its high one,
// each the top four bits of its grey byte.
void buffer_l8_to_l4(uint8_t* dst_l4, const uint8_t* src_l8);

// min(brightness, 100) x 117 / 100 + 1: 1 to 118.
uint8_t back_display_brightness_to_contrast(uint8_t brightness);

// Contrast for an ambient-light level (capped at 10): 7 at level 0 up to 118
// at level 10, never 0.
uint8_t back_display_sensor_level_to_contrast(uint8_t level);

#ifdef __cplusplus
}
#endif
