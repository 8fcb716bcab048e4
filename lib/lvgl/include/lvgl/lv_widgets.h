/* Widgets: label, image, bar and canvas. */
#pragma once

#include "lv_draw.h"
#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Label ------------------------------------------------------------ */

/** What a label does with a text larger than itself. The scroll modes keep
 *  lines unbroken and move the text: along the width when it is wider than
 *  the label, otherwise along the height when it is higher. The speed is the
 *  main part's anim_duration (a time per pass, or a speed made with
 *  lv_anim_speed), LV_LABEL_DEF_SCROLL_SPEED when that is 0. */
typedef enum {
    LV_LABEL_LONG_MODE_WRAP,   /* break lines at the width; the height follows if content-sized,
                                  otherwise what does not fit is cut off */
    LV_LABEL_LONG_MODE_DOTS,   /* as wrap, and text that does not fit ends in "..." */
    LV_LABEL_LONG_MODE_SCROLL, /* back and forth, waiting LV_LABEL_SCROLL_DELAY ms at each end */
    LV_LABEL_LONG_MODE_SCROLL_CIRCULAR, /* on and on, the next copy of the text following after a
                                           gap (LV_LABEL_WAIT_CHAR_COUNT spaces, or one line) */
    LV_LABEL_LONG_MODE_CLIP,            /* lines unbroken; what does not fit is cut off */
} lv_label_long_mode_t;
#define LV_LABEL_LONG_WRAP LV_LABEL_LONG_MODE_WRAP
#define LV_LABEL_LONG_DOT LV_LABEL_LONG_MODE_DOTS
#define LV_LABEL_LONG_SCROLL LV_LABEL_LONG_MODE_SCROLL
#define LV_LABEL_LONG_SCROLL_CIRCULAR LV_LABEL_LONG_MODE_SCROLL_CIRCULAR
#define LV_LABEL_LONG_CLIP LV_LABEL_LONG_MODE_CLIP

#define LV_LABEL_DEF_SCROLL_SPEED lv_anim_speed_clamped(40, 300, 10000)
#define LV_LABEL_SCROLL_DELAY 300
#define LV_LABEL_WAIT_CHAR_COUNT 3

/** A text object, content-sized; it draws its text with the text style
 *  properties of its main part (colour, opacity, font, spacing, align). */
lv_obj_t *lv_label_create(lv_obj_t *parent);
/** Copies the text (null: keeps the current text, re-measured). */
void lv_label_set_text(lv_obj_t *obj, const char *text);
void lv_label_set_text_fmt(lv_obj_t *obj, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
/** Shows `text` without copying it: it must stay valid and unchanged
 *  until the label gets another text or is deleted. Calling it again
 *  with the same pointer re-reads the text. */
void lv_label_set_text_static(lv_obj_t *obj, const char *text);
/** The text shown ("" for a new label). */
char *lv_label_get_text(const lv_obj_t *obj);
void lv_label_set_long_mode(lv_obj_t *obj, lv_label_long_mode_t long_mode);
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t *obj);

/* ---- Image ------------------------------------------------------------ */

/** An image object, content-sized to its source; drawn with the main
 *  part's image_opa, image_recolor and image_recolor_opa. */
lv_obj_t *lv_image_create(lv_obj_t *parent);
/** Source: a const lv_image_dsc_t * (kept, not copied) or null. */
void lv_image_set_src(lv_obj_t *obj, const void *src);
const void *lv_image_get_src(lv_obj_t *obj);

/* ---- Bar -------------------------------------------------------------- */

/** A bar: the main part is the track, the indicator part covers the share
 *  of the value within the range (from the left, inside the padding). */
lv_obj_t *lv_bar_create(lv_obj_t *parent);
/** The value is clamped to the range and shown at once (the bar does
 *  not animate). */
void lv_bar_set_value(lv_obj_t *obj, int32_t value, lv_anim_enable_t anim);
void lv_bar_set_range(lv_obj_t *obj, int32_t min, int32_t max);
int32_t lv_bar_get_value(const lv_obj_t *obj);
int32_t lv_bar_get_min_value(const lv_obj_t *obj);
int32_t lv_bar_get_max_value(const lv_obj_t *obj);

/* ---- Canvas ----------------------------------------------------------- */

/** An image object showing a draw buffer the caller owns. */
lv_obj_t *lv_canvas_create(lv_obj_t *parent);
/** Shows draw_buf (kept, not copied); the canvas takes its size. */
void lv_canvas_set_draw_buf(lv_obj_t *obj, lv_draw_buf_t *draw_buf);
lv_draw_buf_t *lv_canvas_get_draw_buf(lv_obj_t *obj);
/** Fills the whole buffer with a colour and opacity. */
void lv_canvas_fill_bg(lv_obj_t *obj, lv_color_t color, lv_opa_t opa);
void lv_canvas_set_px(lv_obj_t *obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa);
lv_color_t lv_canvas_get_px(lv_obj_t *obj, int32_t x, int32_t y);
/** Prepares a layer that draws into the canvas's buffer (its own pixel
 *  coordinates: the top-left pixel is (0, 0)). */
void lv_canvas_init_layer(lv_obj_t *canvas, lv_layer_t *layer);
/** Renders the layer's tasks into the buffer and invalidates the canvas. */
void lv_canvas_finish_layer(lv_obj_t *canvas, lv_layer_t *layer);

extern const lv_obj_class_t lv_label_class;
extern const lv_obj_class_t lv_image_class;
extern const lv_obj_class_t lv_bar_class;
extern const lv_obj_class_t lv_canvas_class;

#ifdef __cplusplus
}
#endif
