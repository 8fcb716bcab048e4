// The image and the canvas (an image showing a draw buffer).
#include <string.h>

#include "lv_private.h"

namespace {

struct lv_image_t {
    // Must stay the first member: the casts between lv_obj_t and lv_image_t depend on both
    // starting at the same address. The same holds for img in the canvas below.
    lv_obj_t obj;
    // Borrowed from the caller, who must keep the descriptor alive while it is shown; null shows
    // nothing.
    const void *src;
};

struct lv_canvas_t {
    lv_image_t img;
    lv_draw_buf_t *draw_buf;
    // Describes the draw buffer as an image, and the image source points here. As part of the
    // object it lives as long as the canvas.
    lv_image_dsc_t dsc;
};

lv_image_t *as_image(lv_obj_t *obj) {
    // Canvases pass as well, since their class is derived from the image class.
    LV_ASSERT(lv_obj_has_class(obj, &lv_image_class));
    return reinterpret_cast<lv_image_t *>(obj);
}

lv_canvas_t *as_canvas(lv_obj_t *obj) {
    LV_ASSERT(lv_obj_has_class(obj, &lv_canvas_class));
    return reinterpret_cast<lv_canvas_t *>(obj);
}

void image_constructor(const lv_obj_class_t *class_p, lv_obj_t *obj) {
    (void)class_p;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_ADV_HITTEST);
}

void image_event(const lv_obj_class_t *class_p, lv_event_t *e) {
    // The base class goes first. If it does not return OK the object may be gone, so nothing more
    // is read from it.
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK)
        return;
    lv_obj_t *obj = lv_event_get_current_target_obj(e);
    const lv_image_dsc_t *src =
        static_cast<const lv_image_dsc_t *>(reinterpret_cast<lv_image_t *>(obj)->src);
    lv_event_code_t code = lv_event_get_code(e);
    if (code == LV_EVENT_GET_SELF_SIZE && src != nullptr) {
        lv_point_t *p = static_cast<lv_point_t *>(lv_event_get_param(e));
        // The size already in the event can only grow, so a larger request from the base class is
        // kept. Without a source the image adds nothing.
        p->x = lv::max(p->x, static_cast<int32_t>(src->header.w));
        p->y = lv::max(p->y, static_cast<int32_t>(src->header.h));
    } else if (code == LV_EVENT_DRAW_MAIN && src != nullptr) {
        lv_draw_image_dsc_t d;
        lv::obj_init_draw_image_dsc(obj, LV_PART_MAIN, &d);
        d.src = src;
        lv_area_t content;
        // The picture goes into the content area, inside the padding, and not over the whole
        // object.
        lv_obj_get_content_coords(obj, &content);
        lv_draw_image(lv_event_get_layer(e), &d, &content);
    }
}

}  // namespace

extern "C" {

// Filled in by position, so the order must follow the struct. There is no destructor because the
// source is not owned, and the instance size has to match the struct that the casts expect.
const lv_obj_class_t lv_image_class = {
    &lv_obj_class,
    image_constructor,
    nullptr,
    image_event,
    nullptr,
    "image",
    LV_SIZE_CONTENT,
    LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
    sizeof(lv_image_t),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Has no event handler of its own: image_event measures and draws the canvas through the source
// set in lv_canvas_set_draw_buf.
const lv_obj_class_t lv_canvas_class = {
    &lv_image_class,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "canvas",
    0,
    0,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    sizeof(lv_canvas_t),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t *lv_image_create(lv_obj_t *parent) {
    lv_obj_t *obj = lv_obj_class_create_obj(&lv_image_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_image_set_src(lv_obj_t *obj, const void *src) {
    lv_image_t *img = as_image(obj);
    if (src != nullptr) {
        // Any source other than an image descriptor, such as a path string, fails this check;
        // image_event later casts src without looking.
        LV_ASSERT(static_cast<const lv_image_dsc_t *>(src)->header.magic == LV_IMAGE_HEADER_MAGIC);
    }
    lv_obj_invalidate(obj);
    img->src = src;
    // The object is sized by its content by default, so a new source can change its size and move
    // its neighbours.
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(obj);
}

const void *lv_image_get_src(lv_obj_t *obj) {
    return as_image(obj)->src;
}

lv_obj_t *lv_canvas_create(lv_obj_t *parent) {
    lv_obj_t *obj = lv_obj_class_create_obj(&lv_canvas_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// The canvas does not take ownership, so the buffer must outlive its use here. The header is
// copied but the pixels are shared: later drawing needs no new call, while a changed size or
// format does.
void lv_canvas_set_draw_buf(lv_obj_t *obj, lv_draw_buf_t *draw_buf) {
    lv_canvas_t *c = as_canvas(obj);
    LV_ASSERT_NULL(draw_buf);
    c->draw_buf = draw_buf;
    memset(&c->dsc, 0, sizeof(c->dsc));
    c->dsc.header = draw_buf->header;
    c->dsc.data = draw_buf->data;
    c->dsc.data_size = draw_buf->data_size;
    lv_image_set_src(obj, &c->dsc);
}

lv_draw_buf_t *lv_canvas_get_draw_buf(lv_obj_t *obj) {
    return as_canvas(obj)->draw_buf;
}

void lv_canvas_set_px(lv_obj_t *obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa) {
    lv_draw_buf_t *buf = as_canvas(obj)->draw_buf;
    LV_ASSERT_NULL(buf);
    // Pixels outside the buffer are ignored, so callers can draw over the edge.
    if (x < 0 || y < 0 || x >= static_cast<int32_t>(buf->header.w) ||
        y >= static_cast<int32_t>(buf->header.h))
        return;
    uint8_t *p = static_cast<uint8_t *>(
        lv_draw_buf_goto_xy(buf, static_cast<uint32_t>(x), static_cast<uint32_t>(y)));
    switch (buf->header.cf) {
        case LV_COLOR_FORMAT_L8:
            // Formats keep what they can hold: L8 drops the opacity, A8 drops the colour and
            // RGB888 drops the opacity. The pixel is overwritten, not blended with what was there.
            p[0] = lv_color_luminance(color);
            break;
        case LV_COLOR_FORMAT_A8:
            p[0] = opa;
            break;
        case LV_COLOR_FORMAT_RGB888:
            p[0] = color.blue;
            p[1] = color.green;
            p[2] = color.red;
            break;
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_XRGB8888:
            p[0] = color.blue;
            p[1] = color.green;
            p[2] = color.red;
            // The fourth byte is alpha in ARGB8888; XRGB8888 has none and gets a fixed 0xFF.
            p[3] = buf->header.cf == LV_COLOR_FORMAT_ARGB8888 ? opa : 0xFF;
            break;
        default:
            break;
    }
    lv_obj_invalidate(obj);
}

lv_color_t lv_canvas_get_px(lv_obj_t *obj, int32_t x, int32_t y) {
    lv_draw_buf_t *buf = as_canvas(obj)->draw_buf;
    LV_ASSERT_NULL(buf);
    if (x < 0 || y < 0 || x >= static_cast<int32_t>(buf->header.w) ||
        y >= static_cast<int32_t>(buf->header.h)) {
        // Outside the buffer the answer is black, which cannot be told from a black pixel.
        return lv_color_black();
    }
    const uint8_t *p = static_cast<const uint8_t *>(
        lv_draw_buf_goto_xy(buf, static_cast<uint32_t>(x), static_cast<uint32_t>(y)));
    switch (buf->header.cf) {
        case LV_COLOR_FORMAT_L8:
        case LV_COLOR_FORMAT_A8:
            // The single byte is returned as a grey, so for A8 this is the opacity and not a
            // colour.
            return lv_color_make(p[0], p[0], p[0]);
        default:
            // Reads blue, green, red as lv_canvas_set_px stores them; an alpha byte is not
            // reported.
            return lv_color_make(p[2], p[1], p[0]);
    }
}

void lv_canvas_fill_bg(lv_obj_t *obj, lv_color_t color, lv_opa_t opa) {
    lv_draw_buf_t *buf = as_canvas(obj)->draw_buf;
    LV_ASSERT_NULL(buf);
    for (int32_t y = 0; y < static_cast<int32_t>(buf->header.h); y++) {
        // Going through lv_canvas_set_px keeps the format rules in one place, at the cost of a
        // bounds check and an invalidation per pixel.
        for (int32_t x = 0; x < static_cast<int32_t>(buf->header.w); x++)
            lv_canvas_set_px(obj, x, y, color, opa);
    }
}

// Prepares a layer that draws straight into the canvas buffer. Pass it to lv_canvas_finish_layer
// after the last draw call.
void lv_canvas_init_layer(lv_obj_t *canvas, lv_layer_t *layer) {
    lv_canvas_t *c = as_canvas(canvas);
    LV_ASSERT_NULL(c->draw_buf);
    LV_ASSERT_NULL(layer);
    memset(layer, 0, sizeof(*layer));
    layer->draw_buf = c->draw_buf;
    // Area ends are inclusive, hence the - 1: a 20 x 10 buffer spans (0, 0) to (19, 9).
    lv_area_set(&layer->buf_area, 0, 0, static_cast<int32_t>(c->draw_buf->header.w) - 1,
                static_cast<int32_t>(c->draw_buf->header.h) - 1);
    layer->color_format = static_cast<lv_color_format_t>(c->draw_buf->header.cf);
    layer->_clip_area = layer->buf_area;
}

void lv_canvas_finish_layer(lv_obj_t *canvas, lv_layer_t *layer) {
    lv_draw_layer_finish(layer);
    // Drawing into the layer changes the pixels without the object noticing, so it is marked for
    // redraw here, once the layer is finished.
    lv_obj_invalidate(canvas);
}

}  // extern "C"
