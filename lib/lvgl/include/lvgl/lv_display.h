/* Displays: resolution, colour format, the frame buffer, layers and
 * screens, invalidation and the refresh. */
#pragma once

#include "lv_core.h"
#include "lv_draw.h"
#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct lv_timer_t lv_timer_t;

typedef enum {
    /* the buffer is the whole frame: only invalidated areas are redrawn in
     * it and the frame is handed over once per refresh */
    LV_DISPLAY_RENDER_MODE_DIRECT = 1,
    /* the whole frame is redrawn on every refresh */
    LV_DISPLAY_RENDER_MODE_FULL = 2,
} lv_display_render_mode_t;

/** Hands the rendered frame to the panel. `area` bounds what changed in
 *  this refresh; px_map is the start of the display's buffer. Call
 *  lv_display_flush_ready when the buffer may be drawn into again. */
typedef void (*lv_display_flush_cb_t)(lv_display_t *disp, const lv_area_t *area, uint8_t *px_map);

/** The refresh period of new displays, in milliseconds. */
#define LV_DEF_REFR_PERIOD 33
/** Areas kept before the whole screen is marked instead. */
#define LV_INV_BUF_SIZE 32

/** Creates a display (the default one if it is the first), its active
 *  screen, bottom, top and system layers and its refresh timer. The
 *  format starts as RGB888. */
lv_display_t *lv_display_create(int32_t hor_res, int32_t ver_res);
void lv_display_delete(lv_display_t *disp);
void lv_display_set_default(lv_display_t *disp);
lv_display_t *lv_display_get_default(void);
lv_display_t *lv_display_get_next(lv_display_t *disp);

int32_t lv_display_get_horizontal_resolution(const lv_display_t *disp);
int32_t lv_display_get_vertical_resolution(const lv_display_t *disp);

void lv_display_set_flush_cb(lv_display_t *disp, lv_display_flush_cb_t flush_cb);
void lv_display_flush_ready(lv_display_t *disp);
/** True from the flush call until lv_display_flush_ready. */
bool lv_display_is_flushing(const lv_display_t *disp);
/** The format of the buffer (set before the buffers). */
void lv_display_set_color_format(lv_display_t *disp, lv_color_format_t cf);
lv_color_format_t lv_display_get_color_format(const lv_display_t *disp);
/** Uses buf1 (buf2 must be null: one buffer) of buf_size bytes as the
 *  frame; it must hold hor_res × ver_res pixels of the colour format
 *  (assertion). Marks the whole screen for drawing. */
void lv_display_set_buffers(lv_display_t *disp, void *buf1, void *buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode);
lv_draw_buf_t *lv_display_get_buf_active(lv_display_t *disp);

void lv_display_set_user_data(lv_display_t *disp, void *user_data);
void *lv_display_get_user_data(lv_display_t *disp);
/** Sets the theme that styles every object created on the display from
 *  now on; an active screen without children is styled at once. */
void lv_display_set_theme(lv_display_t *disp, lv_theme_t *th);
lv_theme_t *lv_display_get_theme(lv_display_t *disp);

lv_obj_t *lv_display_get_screen_active(lv_display_t *disp);
lv_obj_t *lv_display_get_layer_top(lv_display_t *disp);
lv_obj_t *lv_display_get_layer_sys(lv_display_t *disp);
lv_obj_t *lv_display_get_layer_bottom(lv_display_t *disp);
/** Makes scr (a screen of its display) the active screen. */
void lv_screen_load(lv_obj_t *scr);
lv_obj_t *lv_screen_active(void);
lv_obj_t *lv_layer_top(void);
lv_obj_t *lv_layer_sys(void);
lv_obj_t *lv_layer_bottom(void);

/** Marks an area (screen coordinates; null: the whole screen) to be
 *  redrawn in the next refresh. Ignored while the display renders. */
void lv_display_invalidate_area(lv_display_t *disp, const lv_area_t *area);
/** Number of pending invalid areas. */
uint32_t lv_display_get_invalid_area_count(const lv_display_t *disp);
lv_timer_t *lv_display_get_refr_timer(lv_display_t *disp);
/** Refreshes now (null: every display): layout, drawing of the invalid
 *  areas and one flush. Nothing happens when nothing is invalid or the
 *  previous flush is still running. */
void lv_refr_now(lv_display_t *disp);
/** The display being refreshed (set by the refresh, or by code drawing on
 *  a display's behalf). */
void lv_refr_set_disp_refreshing(lv_display_t *disp);
lv_display_t *lv_refr_get_disp_refreshing(void);

#ifdef __cplusplus
}
#endif
