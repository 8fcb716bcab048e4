// The GUI's classes that the themes style, and what both themes share.
#pragma once

#include "lvgl.h"
#include "modules/label/label.h"
#include "modules/menu/menu.h"
#include "modules/submenu/submenu.h"
#include "modules/var_item_list/var_item_list.h"
#include "widget/widget.h"

// Binds a zeroed theme to its display and fonts, with its apply callback.
static inline void lv_theme_bind(lv_theme_t* theme, lv_display_t* display, const lv_font_t* small,
                                 const lv_font_t* normal, const lv_font_t* large,
                                 lv_theme_apply_cb_t apply_cb) {
    theme->disp = display;
    theme->font_small = small;
    theme->font_normal = normal;
    theme->font_large = large;
    lv_theme_set_apply_cb(theme, apply_cb);
}
