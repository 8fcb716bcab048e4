// Scrolling: offsets, bounds, animated scrolls, scroll-into-view and the
// scroll bars' geometry.
#include "lv_private.h"

namespace {

// Scrolls an object by shifting its children and recording the offset, and derives scroll limits
// and scroll bar positions from the children's coordinates. The offset in obj->scroll grows as
// content moves up or left, while dx and dy say how far the content itself moves, so the two have
// opposite signs. The public scrolling calls all end in lv_obj_scroll_by, which either moves at
// once or starts one animation per axis. Both ways announce SCROLL_BEGIN first and go through
// scroll_by_raw, which reports each step.
constexpr uint32_t kScrollAnimMin = 200;  // ms for the shortest animated scroll
constexpr uint32_t kScrollAnimMax = 400;
constexpr int32_t kScrollbarMinLength = 4;

// A dy of -10 at offset 0 moves the children up by 10 and leaves scroll.y at 10. The event comes
// last, so handlers see the offset and the children in agreement. A step without movement sends
// nothing.
void scroll_by_raw(lv_obj_t *obj, int32_t dx, int32_t dy) {
    if (dx == 0 && dy == 0)
        return;
    obj->scroll.x -= dx;
    obj->scroll.y -= dy;
    lv::obj_move_children_by(obj, dx, dy);
    lv_obj_invalidate(obj);
    lv_obj_send_event(obj, LV_EVENT_SCROLL, nullptr);
}

// The animation supplies an absolute offset, which is turned into the movement still missing: at
// scroll.x = 30, v = 34 gives dx = -4 and the offset ends at 34. Working from the current offset
// keeps rounding errors from adding up.
void scroll_x_anim(void *var, int32_t v) {
    lv_obj_t *obj = static_cast<lv_obj_t *>(var);
    scroll_by_raw(obj, obj->scroll.x - v, 0);
}

void scroll_y_anim(void *var, int32_t v) {
    lv_obj_t *obj = static_cast<lv_obj_t *>(var);
    scroll_by_raw(obj, 0, obj->scroll.y - v);
}

void scroll_end_cb(lv_anim_t *a) {
    lv_obj_t *obj = static_cast<lv_obj_t *>(a->var);
    // Cleared before the event, so a SCROLL_END handler already sees the object as not scrolling.
    obj->scrolling = 0;
    lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
}

// Grows with distance, from 200 ms up to 400 ms for a full screen or more: on a 240 px axis, 120
// px takes 200 + 200 * 120 / 240 = 300 ms. Without a display the axis counts as 100 px, and a
// resolution of 0 gives the minimum without dividing by zero.
uint32_t anim_time(const lv_obj_t *obj, int32_t distance, bool hor) {
    lv_display_t *disp = lv::display_of(obj);
    int32_t res = disp == nullptr ? 100 : (hor ? disp->hor_res : disp->ver_res);
    if (distance < 0)
        distance = -distance;
    if (distance > res)
        distance = res;
    return kScrollAnimMin + (kScrollAnimMax - kScrollAnimMin) * static_cast<uint32_t>(distance) /
                                static_cast<uint32_t>(res > 0 ? res : 1);
}

// Moves along one axis with an animation whose duration a SCROLL_BEGIN
// handler may change. False when the object was deleted.
bool scroll_animated(lv_obj_t *obj, int32_t d, bool hor) {
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    int32_t cur = hor ? obj->scroll.x : obj->scroll.y;
    // Subtracts d because the offset runs opposite to the content's movement.
    lv_anim_set_values(&a, cur, cur - d);
    lv_anim_set_exec_cb(&a, hor ? scroll_x_anim : scroll_y_anim);
    lv_anim_set_duration(&a, anim_time(obj, d, hor));
    lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
    lv_anim_set_completed_cb(&a, scroll_end_cb);
    // The animation is passed along before it starts, while changes to it still count. After
    // LV_RESULT_INVALID the object no longer exists and must not be touched.
    if (lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, &a) == LV_RESULT_INVALID)
        return false;
    obj->scrolling = 1;
    lv_anim_start(&a);
    return true;
}

// The distance from the object's outer edge to its content on one side: padding plus border.
int32_t content_pad(const lv_obj_t *obj, lv_style_prop_t prop) {
    return lv_obj_get_style_prop(obj, LV_PART_MAIN, prop).num + lv::obj_border_width(obj);
}

// How far the shown children, with their end margins, reach past the end of
// obj's content on one axis (bottom or right); 0 when they do not.
int32_t scroll_past_end(lv_obj_t *obj, bool ver) {
    bool any = false;
    int32_t end = 0;
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t *c = obj->children[i];
        // Hidden children take no part, and floating ones do not move with the content, so neither
        // extends the range.
        if (lv_obj_has_flag_any(c, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING))
            continue;
        int32_t c_end = ver ? c->coords.y2 + lv_obj_get_style_margin_bottom(c, LV_PART_MAIN)
                            : c->coords.x2 + lv_obj_get_style_margin_right(c, LV_PART_MAIN);
        // The first child sets the value instead of being compared with 0, because coordinates can
        // be negative.
        end = any ? lv::max(end, c_end) : c_end;
        any = true;
    }
    if (!any)
        return 0;
    // With y2 = 99, padding 5 and border 1 the content ends at 93, so a child ending at 120 leaves
    // 27 px to scroll. Children's coordinates already include the current offset, so the result
    // shrinks as the content scrolls.
    int32_t content_end = ver ? obj->coords.y2 - content_pad(obj, LV_STYLE_PAD_BOTTOM)
                              : obj->coords.x2 - content_pad(obj, LV_STYLE_PAD_RIGHT);
    return lv::max(0, end - content_end);
}

// A scroll bar along an edge of `size`: where it starts after the object's
// start and how long it is, for content scrolled `before` with `after` left.
struct BarSpan {
    int32_t offset;
    int32_t len;
};

// The bar takes the same share of the track as the visible part does of the content. For size 100,
// 50 before, 50 after and no end space, the length is 100 * 100 / 200 = 50 and the offset 50 * 50
// / 100 = 25. The minimum length yields to a shorter track, so len can be 0 or less and callers
// must check it.
BarSpan bar_span(int32_t size, int32_t before, int32_t after, int32_t end_space) {
    int32_t track = size - 2 * end_space;
    int32_t content = size + before + after;
    int32_t len = lv::max(kScrollbarMinLength, track * size / lv::max(1, content));
    len = lv::min(len, track);
    int32_t scroll = before + after;
    return {end_space + (scroll > 0 ? (track - len) * before / scroll : 0), len};
}

}  // namespace

extern "C" {

void lv_obj_set_scrollbar_mode(lv_obj_t *obj, lv_scrollbar_mode_t mode) {
    if (obj->scrollbar_mode == mode)
        return;
    obj->scrollbar_mode = mode;
    lv_obj_invalidate(obj);
}
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t *obj) {
    return static_cast<lv_scrollbar_mode_t>(obj->scrollbar_mode);
}
// Limits lv_obj_scroll_to_view and which bars appear; lv_obj_scroll_by moves along either axis
// regardless.
void lv_obj_set_scroll_dir(lv_obj_t *obj, lv_dir_t dir) {
    obj->scroll_dir = dir;
}
lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t *obj) {
    return static_cast<lv_dir_t>(obj->scroll_dir);
}
void lv_obj_set_scroll_snap_x(lv_obj_t *obj, lv_scroll_snap_t align) {
    obj->scroll_snap_x = align;
}
void lv_obj_set_scroll_snap_y(lv_obj_t *obj, lv_scroll_snap_t align) {
    obj->scroll_snap_y = align;
}
lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t *obj) {
    return static_cast<lv_scroll_snap_t>(obj->scroll_snap_x);
}
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t *obj) {
    return static_cast<lv_scroll_snap_t>(obj->scroll_snap_y);
}
int32_t lv_obj_get_scroll_x(const lv_obj_t *obj) {
    return obj->scroll.x;
}
int32_t lv_obj_get_scroll_y(const lv_obj_t *obj) {
    return obj->scroll.y;
}
// The offset is also the distance hidden above the view, so no children need to be examined,
// unlike for the bottom.
int32_t lv_obj_get_scroll_top(lv_obj_t *obj) {
    return obj->scroll.y;
}
int32_t lv_obj_get_scroll_left(lv_obj_t *obj) {
    return obj->scroll.x;
}

int32_t lv_obj_get_scroll_bottom(lv_obj_t *obj) {
    return scroll_past_end(obj, true);
}

int32_t lv_obj_get_scroll_right(lv_obj_t *obj) {
    return scroll_past_end(obj, false);
}

void lv_obj_scroll_by(lv_obj_t *obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    LV_ASSERT_NULL(obj);
    if (dx == 0 && dy == 0)
        return;
    if (anim_en == LV_ANIM_ON) {
        // If the handler for the horizontal scroll deleted the object, the vertical one must not
        // start.
        if (dx != 0 && !scroll_animated(obj, dx, true))
            return;
        if (dy != 0)
            scroll_animated(obj, dy, false);
        return;
    }
    // A running animation sets absolute offsets, so its next step would pull the content back from
    // the position set here.
    lv_anim_delete(obj, scroll_x_anim);
    lv_anim_delete(obj, scroll_y_anim);
    if (lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, nullptr) == LV_RESULT_INVALID)
        return;
    scroll_by_raw(obj, dx, dy);
    lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
}

void lv_obj_scroll_by_bounded(lv_obj_t *obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    LV_ASSERT_NULL(obj);
    if (dx == 0 && dy == 0)
        return;
    // The limits come from the children's coordinates, which must be current.
    lv_obj_update_layout(obj);
    // Offsets are kept as "content moved by" values: 0 at rest, negative
    // when scrolled down or right.
    int32_t x_cur = -obj->scroll.x;
    int32_t x_max = lv::max(0, lv_obj_get_scroll_left(obj) + lv_obj_get_scroll_right(obj));
    int32_t x_new = lv::clamp(x_cur + dx, -x_max, 0);
    int32_t y_cur = -obj->scroll.y;
    // The full range is what lies above plus what lies below. With 20 above and 30 below, y_cur is
    // -20 and y_max 50; a dy of -100 is held at -50, so the content moves by -30. An offset
    // already out of range is brought back in.
    int32_t y_max = lv::max(0, lv_obj_get_scroll_top(obj) + lv_obj_get_scroll_bottom(obj));
    int32_t y_new = lv::clamp(y_cur + dy, -y_max, 0);
    lv_obj_scroll_by(obj, x_new - x_cur, y_new - y_cur, anim_en);
}

// Turns a target offset into a movement: from offset 0, y = 40 gives dy = -40. The target is not
// held within the scroll limits.
void lv_obj_scroll_to(lv_obj_t *obj, int32_t x, int32_t y, lv_anim_enable_t anim_en) {
    lv_obj_scroll_by(obj, obj->scroll.x - x, obj->scroll.y - y, anim_en);
}
void lv_obj_scroll_to_x(lv_obj_t *obj, int32_t x, lv_anim_enable_t anim_en) {
    lv_obj_scroll_by(obj, obj->scroll.x - x, 0, anim_en);
}
void lv_obj_scroll_to_y(lv_obj_t *obj, int32_t y, lv_anim_enable_t anim_en) {
    lv_obj_scroll_by(obj, 0, obj->scroll.y - y, anim_en);
}

// Returns how far to move the content so that the span o_lo to o_hi meets the view lo to hi.
// Without snapping it moves only as far as needed: for a view of 0 to 99, a span of 90 to 119
// gives -20, and one already inside gives 0.
static int32_t view_delta(lv_scroll_snap_t snap, int32_t lo, int32_t hi, int32_t o_lo,
                          int32_t o_hi) {
    switch (snap) {
        case LV_SCROLL_SNAP_START:
            return lo - o_lo;
        case LV_SCROLL_SNAP_END:
            return hi - o_hi;
        case LV_SCROLL_SNAP_CENTER:
            return ((lo + hi) - (o_lo + o_hi)) / 2;
        default:
            if (o_lo < lo)
                return lo - o_lo;
            if (o_hi > hi)
                return hi - o_hi;
            return 0;
    }
}

void lv_obj_scroll_to_view(lv_obj_t *obj, lv_anim_enable_t anim_en) {
    lv_obj_t *parent = obj->parent;
    if (parent == nullptr)
        return;
    // Coordinates of both the object and its parent are compared below, so pending layout has to
    // be done first.
    lv_obj_update_layout(obj);
    if (!lv_obj_has_flag(parent, LV_OBJ_FLAG_SCROLLABLE))
        return;
    lv_area_t ca;
    lv_obj_get_content_coords(parent, &ca);
    int32_t dx = view_delta(lv_obj_get_scroll_snap_x(parent), ca.x1, ca.x2,
                            obj->coords.x1 - lv_obj_get_style_margin_left(obj, LV_PART_MAIN),
                            obj->coords.x2 + lv_obj_get_style_margin_right(obj, LV_PART_MAIN));
    int32_t dy = view_delta(lv_obj_get_scroll_snap_y(parent), ca.y1, ca.y2,
                            obj->coords.y1 - lv_obj_get_style_margin_top(obj, LV_PART_MAIN),
                            obj->coords.y2 + lv_obj_get_style_margin_bottom(obj, LV_PART_MAIN));
    lv_dir_t dir = lv_obj_get_scroll_dir(parent);
    if (!(dir & LV_DIR_HOR))
        dx = 0;
    if (!(dir & LV_DIR_VER))
        dy = 0;
    // Not bounded, so centering the first child, for example, can leave empty space before it.
    lv_obj_scroll_by(parent, dx, dy, anim_en);
}

void lv_obj_scroll_to_view_recursive(lv_obj_t *obj, lv_anim_enable_t anim_en) {
    // Works outward and stops at the screen, which has no parent. Each step uses the coordinates
    // of o within its parent, and scrolling the children of o does not change those, so animated
    // inner scrolls need not finish first.
    for (lv_obj_t *o = obj; o != nullptr && o->parent != nullptr; o = o->parent) {
        lv_obj_scroll_to_view(o, anim_en);
    }
}

bool lv_obj_is_scrolling(const lv_obj_t *obj) {
    // Set by animated scrolls only; an immediate scroll does not raise it.
    return obj->scrolling != 0;
}

}  // extern "C"

namespace lv {

// hor and ver are written only when a bar is shown, so read them only if the matching flag is
// true.
void obj_scrollbar_area(lv_obj_t *obj, lv_area_t *hor, lv_area_t *ver, bool *has_hor,
                        bool *has_ver) {
    *has_hor = false;
    *has_ver = false;
    if (!lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE))
        return;
    lv_scrollbar_mode_t mode = lv_obj_get_scrollbar_mode(obj);
    if (mode == LV_SCROLLBAR_MODE_OFF)
        return;
    int32_t thickness = lv_obj_get_style_width(obj, LV_PART_SCROLLBAR);
    // Special values such as a percentage or content size are not pixel counts and cannot serve as
    // a thickness.
    if (thickness <= 0 || LV_COORD_IS_SPEC(thickness))
        return;
    int32_t st = lv_obj_get_scroll_top(obj);
    int32_t sb = lv_obj_get_scroll_bottom(obj);
    int32_t sl = lv_obj_get_scroll_left(obj);
    int32_t sr = lv_obj_get_scroll_right(obj);
    bool active =
        mode == LV_SCROLLBAR_MODE_ON || (mode == LV_SCROLLBAR_MODE_ACTIVE && obj->scrolling);
    lv_dir_t dir = lv_obj_get_scroll_dir(obj);
    // AUTO needs something to scroll on that axis, while ON shows the bar regardless; with nothing
    // to scroll it fills the track.
    bool ver_on = (dir & LV_DIR_VER) && (active || (mode == LV_SCROLLBAR_MODE_AUTO && st + sb > 0));
    bool hor_on = (dir & LV_DIR_HOR) && (active || (mode == LV_SCROLLBAR_MODE_AUTO && sl + sr > 0));
    int32_t end_space = lv_obj_get_style_pad_top(obj, LV_PART_SCROLLBAR);
    int32_t side_space = lv_obj_get_style_pad_right(obj, LV_PART_SCROLLBAR);
    const lv_area_t &c = obj->coords;
    if (ver_on) {
        BarSpan bar = bar_span(lv_area_get_height(&c), st, sb, end_space);
        int32_t y1 = c.y1 + bar.offset;
        // Areas include both end pixels, hence the + 1 and - 1: with x2 = 99, side space 1 and
        // thickness 3 the bar covers 96 to 98.
        lv_area_set(ver, c.x2 - side_space - thickness + 1, y1, c.x2 - side_space,
                    y1 + bar.len - 1);
        *has_ver = bar.len > 0;
    }
    if (hor_on) {
        BarSpan bar = bar_span(lv_area_get_width(&c), sl, sr, end_space);
        int32_t x1 = c.x1 + bar.offset;
        lv_area_set(hor, x1, c.y2 - side_space - thickness + 1, x1 + bar.len - 1,
                    c.y2 - side_space);
        *has_hor = bar.len > 0;
    }
}

}  // namespace lv
