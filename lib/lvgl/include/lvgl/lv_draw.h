/* Pixel buffers, layers, draw descriptors and draw tasks. */
#pragma once

#include "lv_core.h"
#include "lv_font.h"
#include "lv_style.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct lv_layer_t lv_layer_t;
typedef struct lv_obj_t lv_obj_t;

#define LV_IMAGE_HEADER_MAGIC 0x19

typedef struct {
    uint32_t magic : 8;
    uint32_t cf : 8;
    uint32_t flags : 16;
    uint32_t w : 16;
    uint32_t h : 16;
    uint32_t stride : 16; /* bytes per row */
    uint32_t reserved_2 : 16;
} lv_image_header_t;

/** An image in memory (a source for lv_image_set_src and lv_draw_image). */
typedef struct {
    lv_image_header_t header;
    uint32_t data_size;
    const uint8_t *data;
    const void *reserved;
} lv_image_dsc_t;

/** A pixel buffer: header, data and its size. */
typedef struct {
    lv_image_header_t header;
    uint32_t data_size;
    uint8_t *data;
    void *unaligned_data;
} lv_draw_buf_t;

/** Allocates a buffer of w × h pixels (stride 0: the smallest, w × pixel
 *  size). Its pixels start zeroed. Null for a format without a size. */
lv_draw_buf_t *lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride);
void lv_draw_buf_destroy(lv_draw_buf_t *draw_buf);
/** Fills an area of the buffer (its own pixel coordinates, clipped to it;
 *  null: all of it) with zero bytes. */
void lv_draw_buf_clear(lv_draw_buf_t *draw_buf, const lv_area_t *a);
/** Describes external memory as a buffer. LV_RESULT_INVALID when
 *  data_size is too small for w, h and stride. */
lv_result_t lv_draw_buf_init(lv_draw_buf_t *draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf,
                             uint32_t stride, void *data, uint32_t data_size);
uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf);
/** Address of pixel (x, y). */
void *lv_draw_buf_goto_xy(const lv_draw_buf_t *buf, uint32_t x, uint32_t y);

typedef enum {
    LV_DRAW_TASK_TYPE_NONE = 0,
    LV_DRAW_TASK_TYPE_FILL,
    LV_DRAW_TASK_TYPE_BORDER,
    LV_DRAW_TASK_TYPE_LABEL,
    LV_DRAW_TASK_TYPE_IMAGE,
} lv_draw_task_type_t;

typedef struct lv_draw_task_t lv_draw_task_t;

/** Where drawing goes: a buffer covering buf_area (screen coordinates of
 *  its top-left pixel), drawing clipped to _clip_area. Draw calls append
 *  tasks; they reach the pixels when the layer is finished. */
struct lv_layer_t {
    lv_draw_buf_t *draw_buf;
    lv_area_t buf_area;
    lv_color_format_t color_format;
    lv_area_t _clip_area;
    lv_draw_task_t *draw_task_head;
    lv_layer_t *parent;
    void *user_data;
};

typedef struct {
    lv_obj_t *obj;
    uint32_t part;
    lv_layer_t *layer;
} lv_draw_dsc_base_t;

typedef struct {
    lv_color_t color;
    lv_opa_t opa;
    uint8_t frac;
} lv_grad_stop_t;

typedef struct {
    lv_grad_stop_t stops[2];
    uint8_t stops_count;
    lv_grad_dir_t dir;
} lv_grad_dsc_t;

/** A rectangle: background (colour or gradient, opacity), border (colour,
 *  width, opacity, sides) and corner radius. */
typedef struct {
    lv_draw_dsc_base_t base;
    int32_t radius;
    lv_opa_t bg_opa;
    lv_color_t bg_color;
    lv_grad_dsc_t bg_grad; /* horizontal: stop 0 at the left edge, stop 1 at the right */
    lv_color_t border_color;
    int32_t border_width;
    lv_opa_t border_opa;
    lv_border_side_t border_side;
} lv_draw_rect_dsc_t;

/** Text: the glyphs sit on base lines; the first line's top is the area's
 *  top plus ofs_y, lines start at the area's left plus ofs_x (aligned
 *  within the area's width per `align`). */
typedef struct {
    lv_draw_dsc_base_t base;
    const char *text;
    uint32_t text_length; /* bytes of text to draw; 0: up to its terminator */
    const lv_font_t *font;
    lv_color_t color;
    int32_t line_space;
    int32_t letter_space;
    int32_t ofs_x;
    int32_t ofs_y;
    lv_opa_t opa;
    lv_text_align_t align;
    lv_text_flag_t flag; /* LV_TEXT_FLAG_EXPAND: no wrapping at the area's width */
    uint8_t text_local;  /* ignored: the text is always copied into the task */
} lv_draw_label_dsc_t;

/** An image: each pixel recoloured (mixed toward `recolor` by
 *  recolor_opa) and blended with `opa`. A8 images take their colour from
 *  `recolor`. */
typedef struct {
    lv_draw_dsc_base_t base;
    const void *src; /* const lv_image_dsc_t * */
    lv_opa_t opa;
    lv_color_t recolor;
    lv_opa_t recolor_opa;
} lv_draw_image_dsc_t;

/** Zeroes a descriptor, then sets the defaults: fully opaque background
 *  and border colours black, border on all sides. */
void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t *dsc);
/** Zeroes a descriptor, then: the default font, opacity 255, black. */
void lv_draw_label_dsc_init(lv_draw_label_dsc_t *dsc);
void lv_draw_image_dsc_init(lv_draw_image_dsc_t *dsc);

/** Adds the tasks of a rectangle over `coords` to the layer. */
void lv_draw_rect(lv_layer_t *layer, const lv_draw_rect_dsc_t *dsc, const lv_area_t *coords);
/** Adds the task of a text inside `coords` to the layer. */
void lv_draw_label(lv_layer_t *layer, const lv_draw_label_dsc_t *dsc, const lv_area_t *coords);
/** Adds the task of an image whose top-left pixel lands on coords' top left. */
void lv_draw_image(lv_layer_t *layer, const lv_draw_image_dsc_t *dsc, const lv_area_t *coords);

/** Renders every task of the layer into its buffer on the renderer thread
 *  and waits until done; the layer is empty afterwards. */
void lv_draw_layer_finish(lv_layer_t *layer);

#ifdef __cplusplus
}
#endif
