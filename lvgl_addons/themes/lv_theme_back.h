// The back OLED panel's theme: white and grey text on black, menus with
// inverted focus.
#pragma once

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

// A theme for `display` with fonts tiny5_8 (small), ark_regular_10 (normal
// and large), every style initialised and the class rules as apply callback.
// Lives as long as the display.
lv_theme_t* lv_theme_back_alloc(lv_display_t* display);

#ifdef __cplusplus
}
#endif
