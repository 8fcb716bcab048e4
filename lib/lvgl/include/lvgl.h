/* The display library: the LVGL 9 interface that this system uses. */
#pragma once

#include "lvgl/lv_core.h"
#include "lvgl/lv_display.h"
#include "lvgl/lv_draw.h"
#include "lvgl/lv_font.h"
#include "lvgl/lv_fs.h"
#include "lvgl/lv_group.h"
#include "lvgl/lv_obj.h"
#include "lvgl/lv_style.h"
#include "lvgl/lv_theme.h"
#include "lvgl/lv_timer.h"
#include "lvgl/lv_widgets.h"
