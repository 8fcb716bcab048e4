// Displays, their layers and screens, invalid areas and the refresh.
#include <string.h>

#include "lv_private.h"

namespace {

lv_obj_t *make_layer(lv_display_t *disp) {
    // Swapping the default display is how the new object lands on disp, because
    // lv_obj_create(nullptr) makes a screen on whichever display is the default. The old default
    // is put back at once, so creating a second display does not redirect later calls.
    lv_display_t *prev = lv_global.disp_default;
    lv_global.disp_default = disp;
    lv_obj_t *o = lv_obj_create(nullptr);
    lv_global.disp_default = prev;
    return o;
}

void refr_timer_cb(lv_timer_t *t) {
    // The user data is the display that lv_display_create handed to lv_timer_create, so each
    // display is refreshed by its own timer.
    lv::display_refresh(static_cast<lv_display_t *>(lv_timer_get_user_data(t)));
}

// Draws obj and then its children, depth first, so children paint over their parent and later
// siblings over earlier ones. Draw handlers only queue tasks on the layer; the pixels are written
// in lv_draw_layer_finish.
void redraw(lv_layer_t *layer, lv_obj_t *obj, const lv_area_t &clip) {
    // A hidden object returns before its children are visited, which hides the whole subtree.
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN))
        return;
    lv_area_t own;
    if (!lv_area_intersect(&own, &obj->coords, &clip))
        return;
    // The clip is narrowed to the visible part of the object, because add_task copies it into each
    // task queued by the handlers. It is restored on the way out, so the caller finds its own clip
    // again.
    lv_area_t saved = layer->_clip_area;
    layer->_clip_area = own;
    // Objects are not to be deleted while drawing; should a draw handler do
    // it anyway, the walk stops there.
    static const lv_event_code_t kMain[] = {LV_EVENT_DRAW_MAIN_BEGIN, LV_EVENT_DRAW_MAIN,
                                            LV_EVENT_DRAW_MAIN_END};
    static const lv_event_code_t kPost[] = {LV_EVENT_DRAW_POST_BEGIN, LV_EVENT_DRAW_POST,
                                            LV_EVENT_DRAW_POST_END};
    bool alive = true;
    for (lv_event_code_t code : kMain)
        alive = alive && lv_obj_send_event(obj, code, layer) == LV_RESULT_OK;
    if (alive) {
        // Children are normally cut to the visible part of their parent. With
        // LV_OBJ_FLAG_OVERFLOW_VISIBLE they get the wider clip their parent received and may paint
        // beyond its edges.
        const lv_area_t &child_clip =
            lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE) ? clip : own;
        for (uint32_t i = 0; i < obj->child_cnt; i++)
            redraw(layer, obj->children[i], child_clip);
        // The post events run with the object's own clip, even if a handler of the main phase
        // changed it.
        layer->_clip_area = own;
        for (lv_event_code_t code : kPost)
            alive = alive && lv_obj_send_event(obj, code, layer) == LV_RESULT_OK;
    }
    layer->_clip_area = saved;
}

// Merges areas where one joined area is smaller than the two apart.
uint32_t join_areas(lv_area_t *areas, uint32_t n) {
    // Every merge restarts the scan, since the grown area may now pair with one that was rejected
    // earlier. Each merge lowers n, so the loop ends.
    bool merged = true;
    while (merged) {
        merged = false;
        for (uint32_t i = 0; i < n && !merged; i++) {
            for (uint32_t j = i + 1; j < n && !merged; j++) {
                lv_area_t u;
                lv_area_join(&u, &areas[i], &areas[j]);
                // Equal sizes merge too. Areas 0..9 by 0..9 and 10..19 by 0..9 hold 100 pixels
                // each and their join holds 200, so they become one. Placed diagonally, at 10..19
                // by 10..19, the join would hold 400 and they stay apart.
                if (lv_area_get_size(&u) <=
                    lv_area_get_size(&areas[i]) + lv_area_get_size(&areas[j])) {
                    areas[i] = u;
                    // The last area fills the gap, so the order of the list is not kept and only
                    // the first n entries count afterwards.
                    areas[j] = areas[--n];
                    merged = true;
                }
            }
        }
    }
    return n;
}

}  // namespace

namespace lv {

void display_add_screen(lv_display_t *disp, lv_obj_t *scr) {
    array_append(disp->screens, disp->screen_cnt, scr);
}

void display_remove_screen(lv_display_t *disp, lv_obj_t *scr) {
    // The array entry and every direct pointer to the screen go together, so none is left pointing
    // at a removed object. A display may therefore have a null active screen or layer, which
    // display_refresh skips.
    array_remove(disp->screens, disp->screen_cnt, scr);
    if (disp->act_scr == scr)
        disp->act_scr = nullptr;
    if (disp->top_layer == scr)
        disp->top_layer = nullptr;
    if (disp->sys_layer == scr)
        disp->sys_layer = nullptr;
    if (disp->bottom_layer == scr)
        disp->bottom_layer = nullptr;
}

void display_refresh(lv_display_t *disp) {
    // While a flush is under way the buffer still belongs to the flush callback, so nothing may be
    // drawn into it. The invalid areas stay listed and are handled by a refresh after
    // lv_display_flush_ready.
    if (!disp->has_buf || disp->flushing)
        return;
    // The previous value is kept and restored on both exits below, so a refresh started inside
    // another one leaves the outer display in place.
    lv_display_t *prev_refr = lv_global.disp_refreshing;
    lv_global.disp_refreshing = disp;
    // Layout comes before the check of inv_cnt because moving objects can invalidate areas. These
    // are still accepted here, as rendering is not yet set.
    display_update_layout(disp);
    if (disp->inv_cnt == 0) {
        lv_global.disp_refreshing = prev_refr;
        return;
    }
    // Full mode draws the whole display whenever anything at all is invalid, so the list is
    // replaced by one area covering it.
    if (disp->render_mode == LV_DISPLAY_RENDER_MODE_FULL) {
        lv_area_set(&disp->inv_areas[0], 0, 0, disp->hor_res - 1, disp->ver_res - 1);
        disp->inv_cnt = 1;
    }
    uint32_t n = join_areas(disp->inv_areas, disp->inv_cnt);
    // From here on lv_display_invalidate_area ignores this display, which keeps the list stable
    // while the loop reads it.
    disp->rendering = true;
    lv_area_t bounds = disp->inv_areas[0];
    // Back to front: each entry paints over the ones before it, so the system layer ends up on
    // top.
    lv_obj_t *order[4] = {disp->bottom_layer, disp->act_scr, disp->top_layer, disp->sys_layer};
    for (uint32_t i = 0; i < n; i++) {
        lv_area_join(&bounds, &bounds, &disp->inv_areas[i]);
        lv_layer_t layer;
        // The layer lives on the stack for one invalid area only. lv_draw_layer_finish must run
        // before it goes out of scope, since that call both executes and frees the queued tasks.
        memset(&layer, 0, sizeof(layer));
        layer.draw_buf = &disp->buf;
        lv_area_set(&layer.buf_area, 0, 0, disp->hor_res - 1, disp->ver_res - 1);
        layer.color_format = disp->color_format;
        layer._clip_area = disp->inv_areas[i];
        for (lv_obj_t *scr : order) {
            if (scr != nullptr)
                redraw(&layer, scr, disp->inv_areas[i]);
        }
        lv_draw_layer_finish(&layer);
    }
    disp->inv_cnt = 0;
    disp->rendering = false;
    if (disp->flush_cb != nullptr) {
        // The flag is set before the callback, because the callback may call
        // lv_display_flush_ready itself; set afterwards, it would stay true and block every later
        // refresh.
        disp->flushing = true;
        // One flush covers the box around all redrawn areas: 0..9 by 0..9 and 100..109 by 50..59
        // give 0..109 by 0..59. The pointer is the start of the whole buffer, not of that box, so
        // the callback has to find the offset itself.
        disp->flush_cb(disp, &bounds, disp->buf.data);
    }
    lv_global.disp_refreshing = prev_refr;
}

}  // namespace lv

extern "C" {

lv_display_t *lv_display_create(int32_t hor_res, int32_t ver_res) {
    LV_ASSERT(lv_global.initialized);
    LV_ASSERT(hor_res > 0 && ver_res > 0);
    lv_display_t *disp = static_cast<lv_display_t *>(lv_malloc_zeroed(sizeof(lv_display_t)));
    disp->hor_res = hor_res;
    disp->ver_res = ver_res;
    disp->color_format = LV_COLOR_FORMAT_RGB888;
    disp->render_mode = LV_DISPLAY_RENDER_MODE_DIRECT;
    // New displays go to the front of the list, so lv_display_get_next visits the newest first.
    disp->next = lv_global.disp_head;
    lv_global.disp_head = disp;
    // The first display becomes the default and later ones leave it alone.
    if (lv_global.disp_default == nullptr)
        lv_global.disp_default = disp;
    disp->bottom_layer = make_layer(disp);
    disp->act_scr = make_layer(disp);
    disp->top_layer = make_layer(disp);
    disp->sys_layer = make_layer(disp);
    lv_obj_t *overlays[3] = {disp->bottom_layer, disp->top_layer, disp->sys_layer};
    // The overlays span the display, so they must not take presses or scrolling meant for what
    // lies beneath. The active screen keeps its flags.
    for (lv_obj_t *l : overlays)
        lv_obj_remove_flag(l, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
    disp->refr_timer = lv_timer_create(refr_timer_cb, LV_DEF_REFR_PERIOD, disp);
    // The whole display starts out invalid, so the first refresh that finds a buffer draws
    // everything.
    lv_display_invalidate_area(disp, nullptr);
    return disp;
}

void lv_display_delete(lv_display_t *disp) {
    // The loop relies on each deletion shortening the array through display_remove_screen. Taking
    // the last entry covers the layers too, as they are screens themselves.
    while (disp->screen_cnt > 0)
        lv_obj_delete(disp->screens[disp->screen_cnt - 1]);
    // The timer holds the display as its user data and has to go before the display is freed.
    lv_timer_delete(disp->refr_timer);
    // Walking the links rather than the nodes lets the head and a middle entry be unlinked by the
    // same assignment.
    for (lv_display_t **pp = &lv_global.disp_head; *pp != nullptr; pp = &(*pp)->next) {
        if (*pp == disp) {
            *pp = disp->next;
            break;
        }
    }
    // This follows the unlinking, so the new default is a remaining display, or null when this was
    // the last one.
    if (lv_global.disp_default == disp)
        lv_global.disp_default = lv_global.disp_head;
    if (lv_global.disp_refreshing == disp)
        lv_global.disp_refreshing = nullptr;
    // Only the structure is freed; the pixel memory given to lv_display_set_buffers stays with its
    // owner.
    lv_free(disp);
}

void lv_display_set_default(lv_display_t *disp) {
    lv_global.disp_default = disp;
}
lv_display_t *lv_display_get_default(void) {
    return lv_global.disp_default;
}
lv_display_t *lv_display_get_next(lv_display_t *disp) {
    // Null starts the walk at the head, and the result is null after the last display.
    return disp == nullptr ? lv_global.disp_head : disp->next;
}

int32_t lv_display_get_horizontal_resolution(const lv_display_t *disp) {
    // Null stands for the default display, and the result is 0 if there is none.
    if (disp == nullptr)
        disp = lv_global.disp_default;
    return disp != nullptr ? disp->hor_res : 0;
}
int32_t lv_display_get_vertical_resolution(const lv_display_t *disp) {
    if (disp == nullptr)
        disp = lv_global.disp_default;
    return disp != nullptr ? disp->ver_res : 0;
}

void lv_display_set_flush_cb(lv_display_t *disp, lv_display_flush_cb_t flush_cb) {
    disp->flush_cb = flush_cb;
}
void lv_display_flush_ready(lv_display_t *disp) {
    // Must follow every flush callback, at once or when the transfer has ended, because
    // display_refresh returns early until the flag is cleared.
    disp->flushing = false;
}
bool lv_display_is_flushing(const lv_display_t *disp) {
    return disp->flushing;
}

void lv_display_set_color_format(lv_display_t *disp, lv_color_format_t cf) {
    LV_ASSERT(cf == LV_COLOR_FORMAT_RGB888 || cf == LV_COLOR_FORMAT_L8 ||
              cf == LV_COLOR_FORMAT_ARGB8888 || cf == LV_COLOR_FORMAT_XRGB8888);
    disp->color_format = cf;
    if (disp->has_buf) {
        uint32_t size = disp->buf.data_size;
        LV_ASSERT(lv_draw_buf_init(&disp->buf, static_cast<uint32_t>(disp->hor_res),
                                   static_cast<uint32_t>(disp->ver_res), cf, 0, disp->buf.data,
                                   size) == LV_RESULT_OK);
    }
    // Pixels already in the buffer are in the former format, so all of them have to be drawn
    // again.
    lv_display_invalidate_area(disp, nullptr);
}
lv_color_format_t lv_display_get_color_format(const lv_display_t *disp) {
    return disp->color_format;
}

void lv_display_set_buffers(lv_display_t *disp, void *buf1, void *buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode) {
    LV_ASSERT_NULL(buf1);
    // Drawing uses a single buffer. It must hold the entire display, since lv_draw_buf_init
    // rejects a size below stride times height.
    LV_ASSERT(buf2 == nullptr);
    lv_result_t res = lv_draw_buf_init(&disp->buf, static_cast<uint32_t>(disp->hor_res),
                                       static_cast<uint32_t>(disp->ver_res), disp->color_format, 0,
                                       buf1, buf_size);
    LV_ASSERT(res == LV_RESULT_OK);
    disp->has_buf = true;
    disp->render_mode = render_mode;
    lv_display_invalidate_area(disp, nullptr);
}

lv_draw_buf_t *lv_display_get_buf_active(lv_display_t *disp) {
    return disp->has_buf ? &disp->buf : nullptr;
}

void lv_display_set_user_data(lv_display_t *disp, void *user_data) {
    disp->user_data = user_data;
}
void *lv_display_get_user_data(lv_display_t *disp) {
    return disp->user_data;
}

void lv_display_set_theme(lv_display_t *disp, lv_theme_t *th) {
    disp->theme = th;
    // A screen that already has children keeps its present styles; only an empty one is themed
    // again.
    if (disp->act_scr != nullptr && disp->act_scr->child_cnt == 0) {
        lv_theme_apply(disp->act_scr);
        lv_obj_invalidate(disp->act_scr);
    }
}
lv_theme_t *lv_display_get_theme(lv_display_t *disp) {
    return disp->theme;
}

lv_obj_t *lv_display_get_screen_active(lv_display_t *disp) {
    return disp->act_scr;
}
lv_obj_t *lv_display_get_layer_top(lv_display_t *disp) {
    return disp->top_layer;
}
lv_obj_t *lv_display_get_layer_sys(lv_display_t *disp) {
    return disp->sys_layer;
}
lv_obj_t *lv_display_get_layer_bottom(lv_display_t *disp) {
    return disp->bottom_layer;
}

void lv_screen_load(lv_obj_t *scr) {
    lv_display_t *disp = scr->display;
    // Only a screen, which is an object without a parent, can be loaded.
    LV_ASSERT(disp != nullptr && scr->parent == nullptr);
    // The screen shown before is not deleted. It stays in the display's array and can be loaded
    // again.
    disp->act_scr = scr;
    lv_obj_mark_layout_as_dirty(scr);
    lv_display_invalidate_area(disp, nullptr);
}
lv_obj_t *lv_screen_active(void) {
    return lv_display_get_screen_active(lv_display_get_default());
}
lv_obj_t *lv_layer_top(void) {
    return lv_display_get_layer_top(lv_display_get_default());
}
lv_obj_t *lv_layer_sys(void) {
    return lv_display_get_layer_sys(lv_display_get_default());
}
lv_obj_t *lv_layer_bottom(void) {
    return lv_display_get_layer_bottom(lv_display_get_default());
}

void lv_display_invalidate_area(lv_display_t *disp, const lv_area_t *area) {
    // Requests made during rendering are dropped, as display_refresh is walking the list and
    // empties it at the end.
    if (disp == nullptr || disp->rendering)
        return;
    lv_area_t screen = {0, 0, disp->hor_res - 1, disp->ver_res - 1};
    lv_area_t a;
    if (area == nullptr) {
        a = screen;
    } else if (!lv_area_intersect(&a, area, &screen)) {
        return;
    }
    for (uint32_t i = 0; i < disp->inv_cnt; i++) {
        // An area already covered by a listed one adds nothing.
        if (lv_area_is_in(&a, &disp->inv_areas[i], 0))
            return;
    }
    // A full list collapses into one area for the whole display: more is redrawn, but no change is
    // lost.
    if (disp->inv_cnt == LV_INV_BUF_SIZE) {
        disp->inv_areas[0] = screen;
        disp->inv_cnt = 1;
        return;
    }
    disp->inv_areas[disp->inv_cnt++] = a;
}

uint32_t lv_display_get_invalid_area_count(const lv_display_t *disp) {
    return disp->inv_cnt;
}
lv_timer_t *lv_display_get_refr_timer(lv_display_t *disp) {
    return disp->refr_timer;
}

void lv_refr_now(lv_display_t *disp) {
    if (disp != nullptr) {
        lv::display_refresh(disp);
        return;
    }
    // Null refreshes every display; those without a buffer or still flushing are skipped inside
    // display_refresh.
    for (lv_display_t *d = lv_global.disp_head; d != nullptr; d = d->next)
        lv::display_refresh(d);
}

void lv_refr_set_disp_refreshing(lv_display_t *disp) {
    lv_global.disp_refreshing = disp;
}
lv_display_t *lv_refr_get_disp_refreshing(void) {
    return lv_global.disp_refreshing;
}

}  // extern "C"
