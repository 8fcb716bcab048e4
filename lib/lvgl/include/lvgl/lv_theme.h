/* Themes: a per-display callback that styles every new object. */
#pragma once

#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*lv_theme_apply_cb_t)(lv_theme_t *th, lv_obj_t *obj);

struct lv_theme_t {
    lv_theme_apply_cb_t apply_cb;
    lv_theme_t *parent; /* applied before this theme */
    void *user_data;
    lv_display_t *disp;
    lv_color_t color_primary;
    lv_color_t color_secondary;
    const lv_font_t *font_small;
    const lv_font_t *font_normal;
    const lv_font_t *font_large;
    uint32_t flags;
};

/** The theme of obj's display (null without one). */
lv_theme_t *lv_theme_get_from_obj(lv_obj_t *obj);
/** Runs the theme chain on obj: parent themes first; a theme-inheritable
 *  class is styled as its base class first. */
void lv_theme_apply(lv_obj_t *obj);
void lv_theme_set_parent(lv_theme_t *new_theme, lv_theme_t *parent);
void lv_theme_set_apply_cb(lv_theme_t *theme, lv_theme_apply_cb_t apply_cb);
/** Fonts of the theme of obj's display; LV_FONT_DEFAULT without one. */
const lv_font_t *lv_theme_get_font_small(lv_obj_t *obj);
const lv_font_t *lv_theme_get_font_normal(lv_obj_t *obj);
const lv_font_t *lv_theme_get_font_large(lv_obj_t *obj);
lv_color_t lv_theme_get_color_primary(lv_obj_t *obj);
lv_color_t lv_theme_get_color_secondary(lv_obj_t *obj);

#ifdef __cplusplus
}
#endif
