// Canvas: a widget holding a pixel surface (RGB888) for simple drawing. All
// calls with the GUI lock held; a null canvas is fatal.
#pragma once

#include <stdint.h>

#include "lvgl.h"
#include "toolbox/color.h"
#include "widget/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    Widget base;
    lv_obj_t* canvas;  // the library canvas, a child of the widget
    lv_draw_buf_t* draw_buf;
    Color fill_color;
    Color line_color;
    int32_t line_width;
    uint8_t fill_opacity;
    uint8_t line_opacity;
    lv_layer_t layer;  // used between begin and end
    uint32_t draw_nested;
} Canvas;

// "widget-canvas": content-sized.
extern const lv_obj_class_t canvas_lvgl_class;

// A width x height canvas under parent, white fill and line, line width 1.
// Null parent or a zero size: fatal.
Canvas* canvas_alloc(Widget* parent, uint32_t width, uint32_t height);
void canvas_free(Canvas* canvas);

void canvas_set_fill_color(Canvas* canvas, Color color);
void canvas_set_line_color(Canvas* canvas, Color color);
void canvas_set_line_width(Canvas* canvas, int32_t width);

// Drawing happens between begin and end; brackets nest and the drawing is
// rendered into the pixels when the outer one closes. End without begin:
// fatal.
void canvas_draw_begin(Canvas* canvas);
void canvas_draw_end(Canvas* canvas);

// Clears every pixel to zero (black, transparent).
void canvas_clear(Canvas* canvas);
// A rectangle from (x, y), both ends included: border in the line colour and
// width, filled with the fill colour when `fill`. Outside a bracket: fatal.
void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height,
                      bool fill);
// Text in the fill colour and the theme's normal font, its line box's top
// left at (x, y). Null text or outside a bracket: fatal.
void canvas_draw_text(Canvas* canvas, int32_t x, int32_t y, const char* text);

#ifdef __cplusplus
}
#endif
