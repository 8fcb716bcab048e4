// Draw buffers, draw descriptors, draw tasks on layers, and the renderer
// thread "swdraw" that executes them.
#include <string.h>

#include "lv_private.h"

namespace {

constexpr size_t kSwDrawStack = 4096;

// Hands one layer at a time to the renderer thread: the caller stores it in pending, signals work
// and blocks on done.
struct SwDrawUnit {
    lv_thread_t thread;
    lv_thread_sync_t work;  // the thread waits here for a layer
    lv_thread_sync_t done;  // the caller waits here for the layer's end
    // Written by the caller before work is signalled and cleared by the thread before done is
    // signalled.
    lv_layer_t *volatile pending;
};

SwDrawUnit g_unit;

void sw_draw_thread(void *arg) {
    SwDrawUnit *unit = static_cast<SwDrawUnit *>(arg);
    for (;;) {
        lv_thread_sync_wait(&unit->work);
        lv_layer_t *layer = unit->pending;
        // A wake-up without a layer is ignored, and done is not signalled for it.
        if (layer == nullptr)
            continue;
        for (lv_draw_task_t *t = layer->draw_task_head; t != nullptr; t = t->next) {
            lv::draw_sw_execute(layer, t);
        }
        // Clearing has to come before the signal. The other way round, the released caller could
        // store its next layer and have it wiped here, then wait for ever.
        unit->pending = nullptr;
        lv_thread_sync_signal(&unit->done);
    }
}

lv_draw_task_t *add_task(lv_layer_t *layer, lv_draw_task_type_t type, const lv_area_t *coords) {
    lv_draw_task_t *t = static_cast<lv_draw_task_t *>(lv_malloc_zeroed(sizeof(lv_draw_task_t)));
    t->type = type;
    t->area = *coords;
    // The clip is copied now because redraw changes the layer's clip from object to object, while
    // the task is executed only after all of them have queued theirs.
    t->clip_area = layer->_clip_area;
    lv_draw_task_t **pp = &layer->draw_task_head;
    // Tasks are appended at the tail, as they are executed in list order and later ones must paint
    // over earlier ones.
    while (*pp != nullptr)
        pp = &(*pp)->next;
    *pp = t;
    return t;
}

bool visible(const lv_layer_t *layer, const lv_area_t *coords) {
    lv_area_t a;
    return lv_area_intersect(&a, coords, &layer->_clip_area);
}

}  // namespace

namespace lv {

void draw_sw_init() {
    memset(&g_unit, 0, sizeof(g_unit));
    // Both sync objects must exist before the thread starts, since it waits on work straight away.
    lv_thread_sync_init(&g_unit.work);
    lv_thread_sync_init(&g_unit.done);
    lv_result_t res = lv_thread_init(&g_unit.thread, "swdraw", LV_THREAD_PRIO_HIGH, sw_draw_thread,
                                     kSwDrawStack, &g_unit);
    LV_ASSERT(res == LV_RESULT_OK);
}

void draw_task_free(lv_draw_task_t *task) {
    // The text of a label task is the copy allocated by lv_draw_label, so it is released along
    // with the task.
    lv_free(const_cast<char *>(task->label.text));
    lv_free(task);
}

}  // namespace lv

extern "C" {

/* ---- Buffers ---- */

uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf) {
    // Rows are packed without padding: 320 pixels of 3 bytes give a stride of 960.
    return w * lv_color_format_get_size(cf);
}

lv_result_t lv_draw_buf_init(lv_draw_buf_t *draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf,
                             uint32_t stride, void *data, uint32_t data_size) {
    LV_ASSERT_NULL(draw_buf);
    if (stride == 0)
        stride = lv_draw_buf_width_to_stride(w, cf);
    // Refuses zero width, a format without a pixel size, a stride too short for a row, and data
    // too small for all rows. The 0xFFFF limit also bounds the width: at 4 bytes per pixel, 16383
    // pixels give 65532 and pass, while 16384 give 65536 and fail. On refusal draw_buf is left
    // untouched.
    if (stride == 0 || stride < lv_draw_buf_width_to_stride(w, cf) || stride > 0xFFFF ||
        w > 0xFFFF || h > 0xFFFF || static_cast<uint64_t>(stride) * h > data_size) {
        return LV_RESULT_INVALID;
    }
    memset(draw_buf, 0, sizeof(*draw_buf));
    draw_buf->header.magic = LV_IMAGE_HEADER_MAGIC;
    draw_buf->header.cf = cf;
    draw_buf->header.w = w;
    draw_buf->header.h = h;
    draw_buf->header.stride = stride;
    draw_buf->data = static_cast<uint8_t *>(data);
    draw_buf->unaligned_data = data;
    draw_buf->data_size = data_size;
    return LV_RESULT_OK;
}

lv_draw_buf_t *lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride) {
    if (stride == 0)
        stride = lv_draw_buf_width_to_stride(w, cf);
    if (stride == 0)
        return nullptr;
    uint32_t size = stride * h;
    void *data = lv_malloc_zeroed(size);
    lv_draw_buf_t *buf = static_cast<lv_draw_buf_t *>(lv_malloc(sizeof(lv_draw_buf_t)));
    // The dimensions are checked only here, after both allocations, so a refusal has to free the
    // two of them.
    if (lv_draw_buf_init(buf, w, h, cf, stride, data, size) != LV_RESULT_OK) {
        lv_free(data);
        lv_free(buf);
        return nullptr;
    }
    return buf;
}

void lv_draw_buf_destroy(lv_draw_buf_t *draw_buf) {
    if (draw_buf == nullptr)
        return;
    // The pixel memory is freed as well, so this is for buffers from lv_draw_buf_create, not for
    // ones laid over a caller's memory or embedded in a display.
    lv_free(draw_buf->unaligned_data);
    lv_free(draw_buf);
}

void *lv_draw_buf_goto_xy(const lv_draw_buf_t *buf, uint32_t x, uint32_t y) {
    // The coordinates are not checked and must lie within the buffer.
    return buf->data + y * buf->header.stride +
           x * lv_color_format_get_size(static_cast<lv_color_format_t>(buf->header.cf));
}

void lv_draw_buf_clear(lv_draw_buf_t *draw_buf, const lv_area_t *a) {
    LV_ASSERT_NULL(draw_buf);
    lv_area_t whole = {0, 0, static_cast<int32_t>(draw_buf->header.w) - 1,
                       static_cast<int32_t>(draw_buf->header.h) - 1};
    lv_area_t area = whole;
    // The area is in buffer coordinates and is cut to the buffer; null clears all of it.
    if (a != nullptr && !lv_area_intersect(&area, a, &whole))
        return;
    uint32_t px = lv_color_format_get_size(static_cast<lv_color_format_t>(draw_buf->header.cf));
    // Clearing goes row by row, since the area may be narrower than the buffer and the stride may
    // exceed the pixels of a row.
    for (int32_t y = area.y1; y <= area.y2; y++) {
        memset(
            lv_draw_buf_goto_xy(draw_buf, static_cast<uint32_t>(area.x1), static_cast<uint32_t>(y)),
            0, static_cast<size_t>(lv_area_get_width(&area)) * px);
    }
}

/* ---- Descriptors ---- */

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t *dsc) {
    // The zeroed border width means that no border is drawn until the caller sets one, although
    // its opacity and sides are ready.
    memset(dsc, 0, sizeof(*dsc));
    dsc->bg_opa = LV_OPA_COVER;
    dsc->border_opa = LV_OPA_COVER;
    dsc->border_side = LV_BORDER_SIDE_FULL;
}

void lv_draw_label_dsc_init(lv_draw_label_dsc_t *dsc) {
    // The text stays null here, and lv_draw_label draws nothing until it is set.
    memset(dsc, 0, sizeof(*dsc));
    dsc->opa = LV_OPA_COVER;
    dsc->font = LV_FONT_DEFAULT;
}

void lv_draw_image_dsc_init(lv_draw_image_dsc_t *dsc) {
    memset(dsc, 0, sizeof(*dsc));
    dsc->opa = LV_OPA_COVER;
}

/* ---- Tasks ---- */

void lv_draw_rect(lv_layer_t *layer, const lv_draw_rect_dsc_t *dsc, const lv_area_t *coords) {
    LV_ASSERT_NULL(layer);
    LV_ASSERT_NULL(dsc);
    // Inverted areas and those outside the current clip queue no task.
    if (coords->x2 < coords->x1 || coords->y2 < coords->y1 || !visible(layer, coords))
        return;
    // The fill is queued before the border, so the border is painted over it. Each task holds its
    // own copy of the descriptor, which may thus be a local of the caller.
    if (dsc->bg_opa > 0) {
        lv_draw_task_t *t = add_task(layer, LV_DRAW_TASK_TYPE_FILL, coords);
        t->rect = *dsc;
    }
    if (dsc->border_width > 0 && dsc->border_opa > 0 &&
        (dsc->border_side & LV_BORDER_SIDE_FULL) != 0) {
        lv_draw_task_t *t = add_task(layer, LV_DRAW_TASK_TYPE_BORDER, coords);
        t->rect = *dsc;
    }
}

void lv_draw_label(lv_layer_t *layer, const lv_draw_label_dsc_t *dsc, const lv_area_t *coords) {
    LV_ASSERT_NULL(layer);
    LV_ASSERT_NULL(dsc);
    if (dsc->text == nullptr || dsc->opa == 0 || dsc->font == nullptr)
        return;
    if (coords->x2 < coords->x1 || coords->y2 < coords->y1 || !visible(layer, coords))
        return;
    // A length of 0 means the text ends at its terminator; any other value allows text without
    // one.
    size_t len = dsc->text_length != 0 ? dsc->text_length : strlen(dsc->text);
    lv_draw_task_t *t = add_task(layer, LV_DRAW_TASK_TYPE_LABEL, coords);
    t->label = *dsc;
    // Rendering happens later, in lv_draw_layer_finish, when the caller's string may be gone, so
    // the task gets its own copy.
    char *copy = static_cast<char *>(lv_malloc(len + 1));
    memcpy(copy, dsc->text, len);
    copy[len] = '\0';
    t->label.text = copy;
    t->label.text_length = static_cast<uint32_t>(len);
}

void lv_draw_image(lv_layer_t *layer, const lv_draw_image_dsc_t *dsc, const lv_area_t *coords) {
    LV_ASSERT_NULL(layer);
    LV_ASSERT_NULL(dsc);
    if (dsc->src == nullptr || dsc->opa == 0 || !visible(layer, coords))
        return;
    lv_draw_task_t *t = add_task(layer, LV_DRAW_TASK_TYPE_IMAGE, coords);
    // Only the descriptor is copied. The image that src points to, with its pixels, must stay
    // valid until the layer is finished.
    t->image = *dsc;
}

void lv_draw_layer_finish(lv_layer_t *layer) {
    LV_ASSERT_NULL(layer);
    // An empty layer returns without waking the thread.
    if (layer->draw_task_head == nullptr)
        return;
    LV_ASSERT(lv_global.initialized);
    g_unit.pending = layer;
    lv_thread_sync_signal(&g_unit.work);
    // The caller sleeps until the thread is through with the layer. Only then may the tasks be
    // freed, as the thread walks the same list.
    lv_thread_sync_wait(&g_unit.done);
    lv_draw_task_t *t = layer->draw_task_head;
    while (t != nullptr) {
        lv_draw_task_t *next = t->next;
        lv::draw_task_free(t);
        t = next;
    }
    // With the list emptied, a repeated call does nothing and the layer can take new tasks.
    layer->draw_task_head = nullptr;
}

}  // extern "C"
