// The front LED matrix's theme: dim grey text on black, focus in white.
#pragma once

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

// A theme for `display` with fonts tiny_6 (small), tiny5_8 (normal) and
// ark_numerals_regular_10 (large), every style initialised and the class
// rules as apply callback. Lives as long as the display.
lv_theme_t* lv_theme_front_alloc(lv_display_t* display);

#ifdef __cplusplus
}
#endif
