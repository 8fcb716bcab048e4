/*
 * Draw calls queue shapes into a layer over an RGB888 buffer, and closing the outermost bracket
 * renders them into the pixels. Allocation runs the class constructor first, for the child canvas
 * and the drawing defaults, and then attaches the buffer. The setters change only state that later
 * draw calls read, so a queued shape keeps the colours and width it was drawn with.
 */
#include "modules/canvas/canvas.h"

#include <string.h>

#include "kelo/check.h"

namespace {

lv_color_t to_lv(Color c) {
    return lv_color_make(c.r, c.g, c.b);
}

void canvas_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Canvas* canvas = reinterpret_cast<Canvas*>(obj);
    canvas->canvas = lv_canvas_create(obj);
    canvas->fill_color = color_hex_to_rgb(0xffffff);
    canvas->line_color = color_hex_to_rgb(0xffffff);
    canvas->line_width = 1;
    canvas->fill_opacity = LV_OPA_COVER;
    canvas->line_opacity = LV_OPA_COVER;
}

void canvas_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Canvas* canvas = reinterpret_cast<Canvas*>(obj);
    lv_obj_delete(canvas->canvas);
    // canvas_alloc attaches the buffer after construction, so an object created from the class
    // alone has none here.
    if (canvas->draw_buf) {
        lv_draw_buf_destroy(canvas->draw_buf);
    }
}

void check_drawing(const Canvas* canvas) {
    kelo_check(canvas);
    kelo_check(canvas->draw_nested > 0, "Canvas: drawing outside a bracket");
}

}  // namespace

extern "C" {

const lv_obj_class_t canvas_lvgl_class = widget_class({
    .base_class = &widget_lvgl_class,
    .name = "widget-canvas",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(Canvas),
    .constructor_cb = canvas_constructor,
    .destructor_cb = canvas_destructor,
});

Canvas* canvas_alloc(Widget* parent, uint32_t width, uint32_t height) {
    kelo_check(parent && width > 0 && height > 0);
    lv_obj_t* obj = widget_create_child(&canvas_lvgl_class, &parent->base);
    Canvas* canvas = reinterpret_cast<Canvas*>(obj);
    canvas->draw_buf = lv_draw_buf_create(width, height, LV_COLOR_FORMAT_RGB888, 0);
    lv_canvas_set_draw_buf(canvas->canvas, canvas->draw_buf);
    return canvas;
}

void canvas_free(Canvas* canvas) {
    kelo_check(canvas);
    lv_obj_delete(&canvas->base.base);
}

void canvas_set_fill_color(Canvas* canvas, Color color) {
    kelo_check(canvas);
    canvas->fill_color = color;
}

void canvas_set_line_color(Canvas* canvas, Color color) {
    kelo_check(canvas);
    canvas->line_color = color;
}

void canvas_set_line_width(Canvas* canvas, int32_t width) {
    kelo_check(canvas);
    canvas->line_width = width;
}

void canvas_draw_begin(Canvas* canvas) {
    kelo_check(canvas);
    // An inner begin only counts: setting the layer up again would lose shapes the outer bracket
    // has queued. Begin, begin, end, end takes the depth through 1, 2, 1, 0, and rendering happens
    // at 0.
    if (canvas->draw_nested > 0) {
        canvas->draw_nested++;
        return;
    }
    lv_refr_set_disp_refreshing(lv_obj_get_display(canvas->canvas));
    lv_canvas_init_layer(canvas->canvas, &canvas->layer);
    canvas->draw_nested = 1;
}

void canvas_draw_end(Canvas* canvas) {
    kelo_check(canvas);
    kelo_check(canvas->draw_nested > 0, "Canvas: end without begin");
    if (--canvas->draw_nested > 0) {
        return;
    }
    if (canvas->layer.draw_task_head) {
        lv_canvas_finish_layer(canvas->canvas, &canvas->layer);
    } else {
        // With nothing queued there is nothing to render, but the buffer may have changed through
        // canvas_clear, which does not invalidate the widget itself.
        lv_obj_invalidate(canvas->canvas);
    }
}

// The library canvas takes its buffer's size, so the whole buffer is the
// canvas's area.
void canvas_clear(Canvas* canvas) {
    // Works on the pixels at once, while shapes wait for the outer end. Inside a bracket the clear
    // therefore comes before all of its shapes, whatever the call order.
    kelo_check(canvas);
    lv_draw_buf_clear(canvas->draw_buf, NULL);
}

void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height,
                      bool fill) {
    check_drawing(canvas);
    lv_draw_rect_dsc_t dsc;
    // Zeroed opacities switch off every part not set below, so without `fill` the background stays
    // undrawn.
    memset(&dsc, 0, sizeof(dsc));
    dsc.border_color = to_lv(canvas->line_color);
    dsc.border_width = canvas->line_width;
    dsc.border_opa = canvas->line_opacity;
    dsc.border_side = LV_BORDER_SIDE_FULL;
    if (fill) {
        dsc.bg_color = to_lv(canvas->fill_color);
        dsc.bg_opa = canvas->fill_opacity;
    }
    lv_area_t area;
    // Library areas include both corners, hence the - 1: x = 2 with width 5 covers columns 2 to 6.
    lv_area_set(&area, x, y, x + width - 1, y + height - 1);
    lv_draw_rect(&canvas->layer, &dsc, &area);
}

void canvas_draw_text(Canvas* canvas, int32_t x, int32_t y, const char* text) {
    check_drawing(canvas);
    kelo_check(text);
    lv_draw_label_dsc_t dsc;
    memset(&dsc, 0, sizeof(dsc));
    // The descriptor holds the pointer, not a copy, so the string must stay valid until the
    // outermost canvas_draw_end.
    dsc.text = text;
    dsc.text_length = static_cast<uint32_t>(strlen(text));
    dsc.font = lv_theme_get_font_normal(canvas->canvas);
    dsc.color = to_lv(canvas->fill_color);
    dsc.opa = canvas->fill_opacity;
    // The area starts at (x, y) already: offsets on top of it would move the
    // text twice as far.
    lv_area_t area;
    lv_area_set(&area, x, y, canvas->layer.buf_area.x2, canvas->layer.buf_area.y2);
    lv_draw_label(&canvas->layer, &dsc, &area);
}

}  // extern "C"
