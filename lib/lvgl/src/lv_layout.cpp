// Sizes (pixels, percentages, content), positions, alignment and the flex
// layout.
#include <string.h>

#include "lv_private.h"

namespace {

// Turns size, position, alignment and flex styles into absolute coordinates for whole object
// trees. Changes mark the display dirty; an update then walks each screen from the top, and
// arrange and place call each other down to the leaves. Sizes are measured from the bottom up,
// width before height, because wrapped text needs its width to know its height. A child's
// coordinates are computed from its parent's, so the parent must be placed first. Coordinates are
// absolute, with inclusive ends.
constexpr int32_t kUnknown = -1;  // a parent size not known while measuring

// Distances from the outer edge to the content, with the border width counted in.
struct Pads {
    int32_t left, right, top, bottom;
};

Pads pads_of(const lv_obj_t *obj) {
    int32_t bw = lv::obj_border_width(obj);
    return {lv_obj_get_style_pad_left(obj, LV_PART_MAIN) + bw,
            lv_obj_get_style_pad_right(obj, LV_PART_MAIN) + bw,
            lv_obj_get_style_pad_top(obj, LV_PART_MAIN) + bw,
            lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN) + bw};
}

bool takes_part_in_layout(const lv_obj_t *child) {
    return !lv_obj_has_flag_any(
        child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING);
}

bool is_flex(const lv_obj_t *obj) {
    return lv_obj_get_style_layout(obj, LV_PART_MAIN) == LV_LAYOUT_FLEX;
}

// A size style value resolved against the parent's content size; kUnknown
// when it is a percentage of an unknown size.
int32_t resolve(int32_t v, int32_t parent_content) {
    // Plain pixel values pass through unchanged; 50 percent of a 200 pixel content gives 100.
    if (LV_COORD_IS_PCT(v))
        return parent_content == kUnknown ? kUnknown : lv_pct_to_px(v, parent_content);
    return v;
}

int32_t clamp_size(const lv_obj_t *obj, bool hor, int32_t size, int32_t parent_content) {
    int32_t mn = resolve(hor ? lv_obj_get_style_min_width(obj, LV_PART_MAIN)
                             : lv_obj_get_style_min_height(obj, LV_PART_MAIN),
                         parent_content);
    int32_t mx = resolve(hor ? lv_obj_get_style_max_width(obj, LV_PART_MAIN)
                             : lv_obj_get_style_max_height(obj, LV_PART_MAIN),
                         parent_content);
    // The maximum is applied first so that the minimum wins a conflict: size 300 with maximum 200
    // and minimum 250 ends at 250. A limit that is a percentage of an unknown size is ignored.
    if (mx != kUnknown && size > mx)
        size = mx;
    if (mn != kUnknown && size < mn)
        size = mn;
    return size;
}

// Declared early because measuring a content-sized object measures its children, which may be
// content-sized too.
int32_t measure_width(lv_obj_t *obj, int32_t parent_content_w);
int32_t measure_height(lv_obj_t *obj, int32_t width, int32_t parent_content_h);

// Self size (text, image) reported by the class; for the height the object's
// width is set first so that wrapped text measures at that width.
lv_point_t self_size(lv_obj_t *obj, int32_t width) {
    // The coordinates are changed only for the duration of the event. They must be restored, since
    // place compares against them to detect a move or resize.
    lv_area_t saved = obj->coords;
    if (width != kUnknown)
        obj->coords.x2 = obj->coords.x1 + width - 1;
    lv_point_t p = {0, 0};
    lv_obj_send_event(obj, LV_EVENT_GET_SELF_SIZE, &p);
    obj->coords = saved;
    return p;
}

int32_t margin(const lv_obj_t *obj, bool hor, bool before) {
    if (hor) {
        return before ? lv_obj_get_style_margin_left(obj, LV_PART_MAIN)
                      : lv_obj_get_style_margin_right(obj, LV_PART_MAIN);
    }
    return before ? lv_obj_get_style_margin_top(obj, LV_PART_MAIN)
                  : lv_obj_get_style_margin_bottom(obj, LV_PART_MAIN);
}

// Extent of the children along one axis, for content sizing. The other
// axis's content size is known (content_w) when measuring heights.
int32_t children_extent(lv_obj_t *obj, bool hor, int32_t content_w) {
    // In a flex container sizes add up along the main axis and the largest counts across it;
    // without flex the largest counts on both axes.
    bool flex = is_flex(obj);
    lv_flex_flow_t flow = lv_obj_get_style_flex_flow(obj, LV_PART_MAIN);
    bool main_is_hor = (flow & LV_FLEX_COLUMN) == 0;
    int32_t gap = main_is_hor ? lv_obj_get_style_pad_column(obj, LV_PART_MAIN)
                              : lv_obj_get_style_pad_row(obj, LV_PART_MAIN);
    int32_t sum = 0;
    int32_t mx = 0;
    int32_t count = 0;
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t *c = obj->children[i];
        if (!takes_part_in_layout(c))
            continue;
        // While widths are measured the content width is still being worked out, so percentages of
        // it come back unknown.
        int32_t w = measure_width(c, hor ? kUnknown : content_w);
        // An unknown width is replaced by 0, as measure_height does arithmetic with it.
        int32_t size = hor ? w : measure_height(c, w == kUnknown ? 0 : w, kUnknown);
        if (size == kUnknown)
            continue;  // a percentage of this very size
        int32_t ext = size + margin(c, hor, true) + margin(c, hor, false);
        if (flex) {
            if (main_is_hor == hor) {
                sum += ext;
                count++;
            } else {
                mx = lv::max(mx, ext);
            }
        } else {
            lv_align_t align = lv_obj_get_style_align(c, LV_PART_MAIN);
            int32_t pos =
                hor ? lv_obj_get_style_x(c, LV_PART_MAIN) : lv_obj_get_style_y(c, LV_PART_MAIN);
            bool start_aligned =
                align == LV_ALIGN_DEFAULT ||
                (hor ? (align == LV_ALIGN_TOP_LEFT || align == LV_ALIGN_BOTTOM_LEFT ||
                        align == LV_ALIGN_LEFT_MID)
                     : (align == LV_ALIGN_TOP_LEFT || align == LV_ALIGN_TOP_MID ||
                        align == LV_ALIGN_TOP_RIGHT));
            // An offset from the start edge pushes the child outwards: x = 20 with width 50 needs
            // 70. Other alignments and percentages depend on the size being measured, so their
            // offsets are left out.
            if (start_aligned && !LV_COORD_IS_PCT(pos))
                ext += pos;
            mx = lv::max(mx, ext);
        }
    }
    // Gaps lie between items: widths 30, 40 and 50 with a gap of 5 add up to 130.
    if (flex && main_is_hor == hor && count > 1)
        sum += gap * (count - 1);
    return flex && main_is_hor == hor ? sum : mx;
}

// Returns the outer width including padding and border, or kUnknown for a percentage of an unknown
// parent. Does not take flex grow into account; arrange_flex replaces that size later.
int32_t measure_width(lv_obj_t *obj, int32_t parent_content_w) {
    int32_t style = lv_obj_get_style_width(obj, LV_PART_MAIN);
    int32_t w;
    if (style == LV_SIZE_CONTENT) {
        Pads p = pads_of(obj);
        lv_point_t self = self_size(obj, kUnknown);
        // The object's own content and its children share the same space, so the larger decides: a
        // text of 80, children of 60 and 10 of padding on each side give 100.
        w = lv::max(self.x, children_extent(obj, true, kUnknown)) + p.left + p.right;
    } else {
        w = resolve(style, parent_content_w);
        if (w == kUnknown)
            return kUnknown;
    }
    return clamp_size(obj, true, w, parent_content_w);
}

int32_t measure_height(lv_obj_t *obj, int32_t width, int32_t parent_content_h) {
    int32_t style = lv_obj_get_style_height(obj, LV_PART_MAIN);
    int32_t h;
    if (style == LV_SIZE_CONTENT) {
        Pads p = pads_of(obj);
        // Padding wider than the object would make this negative, so it stops at 0. Children
        // resolve percentage widths against it.
        int32_t content_w = lv::max(0, width - p.left - p.right);
        lv_point_t self = self_size(obj, width);
        h = lv::max(self.y, children_extent(obj, false, content_w)) + p.top + p.bottom;
    } else {
        h = resolve(style, parent_content_h);
        if (h == kUnknown)
            return kUnknown;
    }
    return clamp_size(obj, false, h, parent_content_h);
}

void arrange(lv_obj_t *obj);

// Moves a child to its new area: invalidates both areas, tells the child
// about a new size, then lays out its own children.
void place(lv_obj_t *child, int32_t x, int32_t y, int32_t w, int32_t h) {
    int32_t tx = lv_obj_get_style_translate_x(child, LV_PART_MAIN);
    int32_t ty = lv_obj_get_style_translate_y(child, LV_PART_MAIN);
    // Percentages here refer to the child's own size: -50 percent of a width of 80 shifts it by
    // -40. The shift comes after the layout has chosen a position, so siblings do not move with
    // it.
    x += lv_pct_to_px(tx, w);
    y += lv_pct_to_px(ty, h);
    lv_area_t next = {x, y, x + w - 1, y + h - 1};
    lv_area_t prev = child->coords;
    if (memcmp(&prev, &next, sizeof(prev)) != 0) {
        // Once with the old coordinates and once with the new, so that both the place it left and
        // the place it now takes are redrawn.
        lv_obj_invalidate(child);
        child->coords = next;
        lv_obj_invalidate(child);
        // A mere move sends no event. The handler receives the previous area as its parameter.
        if (lv_area_get_width(&prev) != w || lv_area_get_height(&prev) != h) {
            // An invalid result means the child is gone, so its children must not be visited.
            if (lv_obj_send_event(child, LV_EVENT_SIZE_CHANGED, &prev) == LV_RESULT_INVALID)
                return;
        }
    }
    // Runs even when the child's area is unchanged, because something deeper in the tree may have
    // changed.
    arrange(child);
}

void arrange_free(lv_obj_t *obj, const lv_area_t &ca) {
    int32_t cw = lv_area_get_width(&ca);
    int32_t ch = lv_area_get_height(&ca);
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t *c = obj->children[i];
        // The height is measured from this width, so the order matters.
        int32_t w = measure_width(c, cw);
        int32_t h = measure_height(c, w, ch);
        int32_t x = lv_pct_to_px(lv_obj_get_style_x(c, LV_PART_MAIN), cw);
        int32_t y = lv_pct_to_px(lv_obj_get_style_y(c, LV_PART_MAIN), ch);
        // Base position chosen by the alignment; the x and y styles are offsets added to it.
        int32_t ax = 0;
        int32_t ay = 0;
        switch (lv_obj_get_style_align(c, LV_PART_MAIN)) {
            case LV_ALIGN_TOP_MID:
                ax = (cw - w) / 2;
                break;
            case LV_ALIGN_TOP_RIGHT:
                ax = cw - w;
                break;
            case LV_ALIGN_BOTTOM_LEFT:
                ay = ch - h;
                break;
            case LV_ALIGN_BOTTOM_MID:
                ax = (cw - w) / 2;
                ay = ch - h;
                break;
            case LV_ALIGN_BOTTOM_RIGHT:
                ax = cw - w;
                ay = ch - h;
                break;
            case LV_ALIGN_LEFT_MID:
                ay = (ch - h) / 2;
                break;
            case LV_ALIGN_RIGHT_MID:
                ax = cw - w;
                ay = (ch - h) / 2;
                break;
            case LV_ALIGN_CENTER:
                ax = (cw - w) / 2;
                ay = (ch - h) / 2;
                break;
            default:
                break;
        }
        // A child 50 wide, centred in 200 with x = 10, starts at 75 + 10 = 85 from the content's
        // left edge. Scrolling moves the children the opposite way.
        place(c, ca.x1 + ax + x - obj->scroll.x, ca.y1 + ay + y - obj->scroll.y, w, h);
    }
}

// Measurements of one child, kept in main and cross terms so that rows and columns share the same
// code. The margins before and after follow the same two axes.
struct FlexItem {
    lv_obj_t *obj;
    int32_t main;   // size along the main axis
    int32_t cross;  // size across
    int32_t m_before, m_after, c_before, c_after;
};

// Offset of the first item and the extra gap between items for a placement.
void place_main(lv_flex_align_t place, int32_t free, int32_t n, int32_t *start,
                int32_t *extra_gap) {
    *start = 0;
    *extra_gap = 0;
    // With no space to share, the spacing modes fall back to the start. The comparison relies on
    // their enum values following the plain placements. End and centre go on, so items that are
    // too long stick out before the start.
    if (free <= 0 && place >= LV_FLEX_ALIGN_SPACE_EVENLY)
        return;
    // With 60 free pixels and three items, evenly gives gaps of 15 starting at 15, around gives
    // gaps of 20 starting at 10, and between gives gaps of 30 starting at 0.
    switch (place) {
        case LV_FLEX_ALIGN_END:
            *start = free;
            break;
        case LV_FLEX_ALIGN_CENTER:
            *start = free / 2;
            break;
        case LV_FLEX_ALIGN_SPACE_EVENLY:
            *extra_gap = free / (n + 1);
            *start = *extra_gap;
            break;
        case LV_FLEX_ALIGN_SPACE_AROUND:
            *extra_gap = free / n;
            *start = *extra_gap / 2;
            break;
        case LV_FLEX_ALIGN_SPACE_BETWEEN:
            // A single item has no gap to widen and stays at the start.
            if (n > 1)
                *extra_gap = free / (n - 1);
            break;
        default:
            break;
    }
}

// Works in order: measure the items, split them into tracks, size the tracks, share free space
// among growing items, then place everything. Each step uses the results of the one before.
void arrange_flex(lv_obj_t *obj, const lv_area_t &ca) {
    lv_flex_flow_t flow = lv_obj_get_style_flex_flow(obj, LV_PART_MAIN);
    bool row = (flow & LV_FLEX_COLUMN) == 0;
    bool wrap = (flow & LV_FLEX_WRAP) != 0;
    bool reverse = (flow & LV_FLEX_REVERSE) != 0;
    lv_flex_align_t main_place = lv_obj_get_style_flex_main_place(obj, LV_PART_MAIN);
    lv_flex_align_t cross_place = lv_obj_get_style_flex_cross_place(obj, LV_PART_MAIN);
    lv_flex_align_t track_place = lv_obj_get_style_flex_track_place(obj, LV_PART_MAIN);
    int32_t cw = lv_area_get_width(&ca);
    int32_t ch = lv_area_get_height(&ca);
    int32_t main_avail = row ? cw : ch;
    int32_t cross_avail = row ? ch : cw;
    int32_t gap = row ? lv_obj_get_style_pad_column(obj, LV_PART_MAIN)
                      : lv_obj_get_style_pad_row(obj, LV_PART_MAIN);
    int32_t track_gap = row ? lv_obj_get_style_pad_row(obj, LV_PART_MAIN)
                            : lv_obj_get_style_pad_column(obj, LV_PART_MAIN);

    uint32_t n = 0;
    // One spare element keeps the request above zero bytes.
    FlexItem *items = static_cast<FlexItem *>(lv_malloc(sizeof(FlexItem) * (obj->child_cnt + 1)));
    for (uint32_t k = 0; k < obj->child_cnt; k++) {
        // Reversing changes the visiting order, so the tracks are also filled from the last child
        // on.
        lv_obj_t *c = obj->children[reverse ? obj->child_cnt - 1 - k : k];
        if (!takes_part_in_layout(c))
            continue;
        FlexItem &it = items[n++];
        it.obj = c;
        if (row) {
            // Forgets the width given by an earlier pass, so that a content-sized label is
            // measured at its natural width again. Growing items get the flag back below.
            c->w_layout = 0;
        } else {
            c->h_layout = 0;
        }
        int32_t w = measure_width(c, cw);
        int32_t h = measure_height(c, w, ch);
        it.main = row ? w : h;
        it.cross = row ? h : w;
        it.m_before = margin(c, row, true);
        it.m_after = margin(c, row, false);
        it.c_before = margin(c, !row, true);
        it.c_after = margin(c, !row, false);
    }

    // Split into tracks (one without wrapping).
    uint32_t track_start[64];
    uint32_t tracks = 0;
    int32_t used = 0;
    for (uint32_t i = 0; i < n; i++) {
        int32_t ext = items[i].main + items[i].m_before + items[i].m_after;
        // With 100 available and a gap of 10, items of 40 fill 40, then 90; a third would reach
        // 140 and opens a new track. The first item opens one even if it is too long.
        bool new_track =
            i == 0 || (wrap && (used + gap + ext > main_avail ||
                                lv_obj_has_flag(items[i].obj, LV_OBJ_FLAG_FLEX_IN_NEW_TRACK)));
        // The arrays hold 64 tracks; items after that stay in the last one.
        if (new_track && tracks < 64) {
            track_start[tracks++] = i;
            used = ext;
        } else {
            used += gap + ext;
        }
    }

    // Track cross sizes; a single track spans the whole cross size.
    int32_t track_cross[64];
    int32_t tracks_total = 0;
    for (uint32_t t = 0; t < tracks; t++) {
        uint32_t end = t + 1 < tracks ? track_start[t + 1] : n;
        int32_t mx = 0;
        for (uint32_t i = track_start[t]; i < end; i++) {
            mx = lv::max(mx, items[i].cross + items[i].c_before + items[i].c_after);
        }
        // Without wrapping, items align against the container's full cross size rather than the
        // largest item. That also leaves no free space, so the track placement has no effect then.
        track_cross[t] = (tracks == 1 && !wrap) ? cross_avail : mx;
        tracks_total += track_cross[t] + (t > 0 ? track_gap : 0);
    }
    int32_t cross_pos = 0;
    int32_t cross_extra = 0;
    place_main(track_place, cross_avail - tracks_total, static_cast<int32_t>(tracks), &cross_pos,
               &cross_extra);

    for (uint32_t t = 0; t < tracks; t++) {
        uint32_t begin = track_start[t];
        uint32_t end = t + 1 < tracks ? track_start[t + 1] : n;
        int32_t count = static_cast<int32_t>(end - begin);
        // Grow items share what the others leave free.
        uint32_t grow_total = 0;
        // Collects what is already taken: gaps, margins and the items that do not grow. The
        // measured size of a growing item is left out because its share replaces it.
        int32_t fixed = gap * (count - 1);
        for (uint32_t i = begin; i < end; i++) {
            uint8_t g = lv_obj_get_style_flex_grow(items[i].obj, LV_PART_MAIN);
            grow_total += g;
            fixed += items[i].m_before + items[i].m_after + (g ? 0 : items[i].main);
        }
        if (grow_total > 0) {
            int32_t free = lv::max(0, main_avail - fixed);
            int32_t given = 0;
            uint32_t grow_seen = 0;
            for (uint32_t i = begin; i < end; i++) {
                uint8_t g = lv_obj_get_style_flex_grow(items[i].obj, LV_PART_MAIN);
                if (g == 0)
                    continue;
                grow_seen += g;
                // Each share is the rounded running total minus what was already given, so no
                // pixel is lost: 100 among three equal items gives 33, 33 and 34. The 64-bit
                // product avoids overflow.
                int32_t share =
                    static_cast<int32_t>(free * static_cast<int64_t>(grow_seen) / grow_total) -
                    given;
                given += share;
                items[i].main = share;
                if (row) {
                    // Set before measuring the height, because a label checks this flag to decide
                    // whether to wrap at its given width.
                    items[i].obj->w_layout = 1;
                    items[i].cross = measure_height(items[i].obj, share, ch);
                } else {
                    items[i].obj->h_layout = 1;
                }
            }
        }
        int32_t total = gap * (count - 1);
        for (uint32_t i = begin; i < end; i++)
            total += items[i].main + items[i].m_before + items[i].m_after;
        int32_t pos = 0;
        int32_t extra = 0;
        // Growing items have usually used up the free space by now, so the placement matters
        // mainly for tracks without them.
        place_main(main_place, main_avail - total, count, &pos, &extra);
        for (uint32_t i = begin; i < end; i++) {
            FlexItem &it = items[i];
            int32_t cross_free = track_cross[t] - it.cross - it.c_before - it.c_after;
            int32_t cross_ofs = it.c_before;
            // Other placements leave the item at the start of the track, behind its margin.
            if (cross_place == LV_FLEX_ALIGN_END)
                cross_ofs += cross_free;
            if (cross_place == LV_FLEX_ALIGN_CENTER)
                cross_ofs += cross_free / 2;
            int32_t m = pos + it.m_before;
            int32_t c = cross_pos + cross_ofs;
            int32_t x = ca.x1 + (row ? m : c) - obj->scroll.x;
            int32_t y = ca.y1 + (row ? c : m) - obj->scroll.y;
            place(it.obj, x, y, row ? it.main : it.cross, row ? it.cross : it.main);
            // The leading margin is already part of m. For an item at 0 with margins of 2, size 40
            // and a gap of 10, the next one starts at 54.
            pos = m + it.main + it.m_after + gap + extra;
        }
        cross_pos += track_cross[t] + track_gap + cross_extra;
    }
    // Children outside the layout are positioned freely.
    for (uint32_t k = 0; k < obj->child_cnt; k++) {
        lv_obj_t *c = obj->children[k];
        if (takes_part_in_layout(c))
            continue;
        // These are measured against the container's content like ordinary children but take no
        // space in any track.
        int32_t w = measure_width(c, cw);
        int32_t h = measure_height(c, w, ch);
        place(c, ca.x1 + lv_pct_to_px(lv_obj_get_style_x(c, LV_PART_MAIN), cw) - obj->scroll.x,
              ca.y1 + lv_pct_to_px(lv_obj_get_style_y(c, LV_PART_MAIN), ch) - obj->scroll.y, w, h);
    }
    lv_free(items);
}

void arrange(lv_obj_t *obj) {
    if (obj->child_cnt == 0)
        return;
    lv_area_t ca;
    // Read after the object's own coordinates were settled, since the children's positions build
    // on them.
    lv_obj_get_content_coords(obj, &ca);
    if (is_flex(obj)) {
        arrange_flex(obj, ca);
    } else {
        arrange_free(obj, ca);
    }
}

}  // namespace

namespace lv {
void display_update_layout(lv_display_t *disp) {
    // Size handlers may change styles again; a few passes settle them.
    for (int pass = 0; pass < 8 && disp->layout_dirty; pass++) {
        // Cleared before the pass, not after it, so that a change made by a handler during the
        // pass sets it again and leads to another one.
        disp->layout_dirty = false;
        // Covers all screens of the display, not just the one being shown.
        for (uint32_t i = 0; i < disp->screen_cnt; i++)
            arrange(disp->screens[i]);
    }
}
}  // namespace lv

extern "C" {

// Just sets a flag on the display, so many changes in a row cost a single update. An object
// without a display is ignored.
void lv_obj_mark_layout_as_dirty(lv_obj_t *obj) {
    lv_display_t *disp = lv::display_of(obj);
    if (disp != nullptr)
        disp->layout_dirty = true;
}

// Runs the layout at once for the whole display; call it before reading coordinates that depend on
// recent style changes.
void lv_obj_update_layout(const lv_obj_t *obj) {
    lv_display_t *disp = lv::display_of(obj);
    if (disp != nullptr)
        lv::display_update_layout(disp);
}

void lv_obj_set_pos(lv_obj_t *obj, int32_t x, int32_t y) {
    lv_obj_set_x(obj, x);
    lv_obj_set_y(obj, y);
}
// Writes a style, as the other position and size setters do; the layout derives the coordinates
// from it.
void lv_obj_set_x(lv_obj_t *obj, int32_t x) {
    lv_obj_set_style_x(obj, x, LV_PART_MAIN);
}
void lv_obj_set_y(lv_obj_t *obj, int32_t y) {
    lv_obj_set_style_y(obj, y, LV_PART_MAIN);
}
void lv_obj_set_size(lv_obj_t *obj, int32_t w, int32_t h) {
    lv_obj_set_width(obj, w);
    lv_obj_set_height(obj, h);
}
void lv_obj_set_width(lv_obj_t *obj, int32_t w) {
    lv_obj_set_style_width(obj, w, LV_PART_MAIN);
}
void lv_obj_set_height(lv_obj_t *obj, int32_t h) {
    lv_obj_set_style_height(obj, h, LV_PART_MAIN);
}
void lv_obj_set_align(lv_obj_t *obj, lv_align_t align) {
    lv_obj_set_style_align(obj, align, LV_PART_MAIN);
}
// The offsets are stored as the x and y styles, so they replace a position set earlier.
void lv_obj_align(lv_obj_t *obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    lv_obj_set_align(obj, align);
    lv_obj_set_pos(obj, x_ofs, y_ofs);
}
void lv_obj_center(lv_obj_t *obj) {
    lv_obj_align(obj, LV_ALIGN_CENTER, 0, 0);
}

void lv_obj_get_coords(const lv_obj_t *obj, lv_area_t *coords) {
    *coords = obj->coords;
}

int32_t lv_obj_get_x(const lv_obj_t *obj) {
    if (obj->parent == nullptr)
        return obj->coords.x1;
    Pads p = pads_of(obj->parent);
    // Undoes the steps of the layout: a child at 120 in a parent at 100 with padding 10 and scroll
    // 20 gives 120 - 100 + 20 - 10 = 30. The result includes alignment and translation, so it can
    // differ from the x style.
    return obj->coords.x1 - obj->parent->coords.x1 + obj->parent->scroll.x - p.left;
}
int32_t lv_obj_get_y(const lv_obj_t *obj) {
    if (obj->parent == nullptr)
        return obj->coords.y1;
    Pads p = pads_of(obj->parent);
    return obj->coords.y1 - obj->parent->coords.y1 + obj->parent->scroll.y - p.top;
}
int32_t lv_obj_get_width(const lv_obj_t *obj) {
    return lv_area_get_width(&obj->coords);
}
int32_t lv_obj_get_height(const lv_obj_t *obj) {
    return lv_area_get_height(&obj->coords);
}

// The area can turn out inverted when padding and border exceed the object's size; the width and
// height getters below return 0 then.
void lv_obj_get_content_coords(const lv_obj_t *obj, lv_area_t *area) {
    Pads p = pads_of(obj);
    lv_area_set(area, obj->coords.x1 + p.left, obj->coords.y1 + p.top, obj->coords.x2 - p.right,
                obj->coords.y2 - p.bottom);
}
int32_t lv_obj_get_content_width(const lv_obj_t *obj) {
    lv_area_t a;
    lv_obj_get_content_coords(obj, &a);
    return lv::max(0, lv_area_get_width(&a));
}
int32_t lv_obj_get_content_height(const lv_obj_t *obj) {
    lv_area_t a;
    lv_obj_get_content_coords(obj, &a);
    return lv::max(0, lv_area_get_height(&a));
}

void lv_obj_set_layout(lv_obj_t *obj, lv_layout_t layout) {
    lv_obj_set_style_layout(obj, layout, LV_PART_MAIN);
}
void lv_obj_set_flex_flow(lv_obj_t *obj, lv_flex_flow_t flow) {
    lv_obj_set_style_flex_flow(obj, flow, LV_PART_MAIN);
    // Setting a flow also turns the flex layout on, so no separate call is needed.
    lv_obj_set_layout(obj, LV_LAYOUT_FLEX);
}
void lv_obj_set_flex_align(lv_obj_t *obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_place) {
    lv_obj_set_style_flex_main_place(obj, main_place, LV_PART_MAIN);
    lv_obj_set_style_flex_cross_place(obj, cross_place, LV_PART_MAIN);
    lv_obj_set_style_flex_track_place(obj, track_place, LV_PART_MAIN);
}
void lv_obj_set_flex_grow(lv_obj_t *obj, uint8_t grow) {
    lv_obj_set_style_flex_grow(obj, grow, LV_PART_MAIN);
    // The parent's layout reads the grow value, and a change can resize the siblings too.
    if (obj->parent != nullptr)
        lv_obj_mark_layout_as_dirty(obj->parent);
}

}  // extern "C"
