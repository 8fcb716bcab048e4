// The label: a text with wrapping, dots, scrolling and clipping modes.
#include <stdio.h>
#include <string.h>

#include "lv_private.h"

namespace {

// Holds a text, owned or borrowed, and measures, scrolls and draws it according to the long mode.
// Setters end in text_changed, which requests redraw and layout and then adjusts the scroll
// animation; a later size change adjusts it again. The animation moves only the offset, which the
// draw handler adds to the text position. Measuring and drawing must use the same text flag, or
// the reported size would not match the lines drawn.
struct lv_label_t {
    // Must stay first, because object pointers are cast to this struct.
    lv_obj_t obj;
    // Freed by the label unless static_txt is set.
    char *text;
    uint8_t static_txt;
    uint8_t long_mode;
    lv_point_t offset;  // of the text while it scrolls
};

lv_label_t *as_label(const lv_obj_t *obj) {
    LV_ASSERT(lv_obj_has_class(obj, &lv_label_class));
    return reinterpret_cast<lv_label_t *>(const_cast<lv_obj_t *>(obj));
}

// A content-sized label whose width a layout sets (flex grow) wraps at that
// width.
bool width_is_content(const lv_obj_t *obj) {
    return lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT && !obj->w_layout;
}

bool scrolls(const lv_label_t *l) {
    return l->long_mode == LV_LABEL_LONG_MODE_SCROLL ||
           l->long_mode == LV_LABEL_LONG_MODE_SCROLL_CIRCULAR;
}

// Lines are broken at the width only in the wrap and dots modes of a label
// that is not content-sized.
lv_text_flag_t text_flag(const lv_obj_t *obj) {
    const lv_label_t *l = reinterpret_cast<const lv_label_t *>(obj);
    // These cases keep each line whole, either because the width follows the text or because the
    // overflow is scrolled or cut off.
    bool expand = width_is_content(obj) || scrolls(l) || l->long_mode == LV_LABEL_LONG_MODE_CLIP;
    return expand ? LV_TEXT_FLAG_EXPAND : LV_TEXT_FLAG_NONE;
}

lv_point_t text_size(const lv_obj_t *obj, int32_t max_w) {
    lv_point_t size;
    lv_text_get_size(&size, reinterpret_cast<const lv_label_t *>(obj)->text,
                     lv_obj_get_style_text_font(obj, LV_PART_MAIN),
                     lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN),
                     lv_obj_get_style_text_line_space(obj, LV_PART_MAIN), max_w, text_flag(obj));
    return size;
}

// Also serves as the key under which the horizontal animation is looked up and deleted. Changing
// the offset needs a redraw but no layout.
void set_ofs_x_anim(void *var, int32_t v) {
    lv_obj_t *obj = static_cast<lv_obj_t *>(var);
    reinterpret_cast<lv_label_t *>(obj)->offset.x = v;
    lv_obj_invalidate(obj);
}

void set_ofs_y_anim(void *var, int32_t v) {
    lv_obj_t *obj = static_cast<lv_obj_t *>(var);
    reinterpret_cast<lv_label_t *>(obj)->offset.y = v;
    lv_obj_invalidate(obj);
}

// The gap between the end of the text and its next copy in the circular
// mode, along the axis that scrolls.
int32_t circular_gap(const lv_obj_t *obj, bool hor) {
    const lv_font_t *font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    if (!hor)
        return lv_font_get_line_height(font);
    // A space 4 pixels wide and a count of 3 would give a gap of 12.
    return lv_font_get_glyph_width(font, ' ', ' ') * LV_LABEL_WAIT_CHAR_COUNT;
}

void stop_scrolling(lv_obj_t *obj) {
    lv_label_t *l = reinterpret_cast<lv_label_t *>(obj);
    // Both axes are cleared, since a new text or size can switch the direction of the scroll.
    lv_anim_delete(obj, set_ofs_x_anim);
    lv_anim_delete(obj, set_ofs_y_anim);
    l->offset = {0, 0};
}

// Starts, keeps or stops the scroll animation for the text and size the
// label has now: the text moves along the width when it is wider than the
// label, otherwise along the height when it is higher.
void refresh_scroll(lv_obj_t *obj) {
    lv_label_t *l = reinterpret_cast<lv_label_t *>(obj);
    if (!scrolls(l)) {
        // Leaving a scroll mode goes through text_changed, which redraws.
        stop_scrolling(obj);
        return;
    }
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    // Measured without a width limit to learn the text's natural size.
    lv_point_t size = text_size(obj, LV_COORD_MAX);
    int32_t w = lv_area_get_width(&content);
    int32_t h = lv_area_get_height(&content);
    bool hor = size.x > w;
    if (!hor && size.y <= h) {
        stop_scrolling(obj);
        lv_obj_invalidate(obj);
        return;
    }
    lv_anim_exec_xcb_t exec = hor ? set_ofs_x_anim : set_ofs_y_anim;
    int32_t end;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, exec);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    uint32_t duration = lv_obj_get_style_anim_duration(obj, LV_PART_MAIN);
    lv_anim_set_duration(&a, duration != 0 ? duration : LV_LABEL_DEF_SCROLL_SPEED);
    if (l->long_mode == LV_LABEL_LONG_MODE_SCROLL) {
        // The far end lines up the text's end with the label's: a 160 pixel text in a 100 pixel
        // label moves from 0 to -60 and back.
        end = hor ? w - size.x : h - size.y;
        // Reads the duration set above, so it has to come after that call.
        lv_anim_set_reverse_duration(&a, a.duration);
        lv_anim_set_reverse_delay(&a, LV_LABEL_SCROLL_DELAY);
        lv_anim_set_repeat_delay(&a, LV_LABEL_SCROLL_DELAY);
    } else {
        // Travels one text length plus the gap, at which point the second copy stands where the
        // first began and the restart is not visible. A 160 pixel text with a gap of 12 runs to
        // -172.
        end = -((hor ? size.x : size.y) + circular_gap(obj, hor));
    }
    lv_anim_set_values(&a, 0, end);
    // The same scroll already running goes on from where it is.
    const lv_anim_t *running = lv_anim_get(obj, exec);
    // Compares the two ends regardless of order, since start and end may be exchanged while the
    // animation runs backwards. Without this check, setting a text of equal size would jump back
    // to the start.
    if (running != nullptr &&
        lv::min(running->start_value, running->end_value) == lv::min(0, end) &&
        lv::max(running->start_value, running->end_value) == 0) {
        return;
    }
    stop_scrolling(obj);
    lv_anim_start(&a);
    lv_obj_invalidate(obj);
}

// The scroll is judged here by the present size; if layout then changes the size,
// LV_EVENT_SIZE_CHANGED brings it up to date.
void text_changed(lv_obj_t *obj) {
    lv_obj_invalidate(obj);
    lv_obj_mark_layout_as_dirty(obj);
    refresh_scroll(obj);
}

// Leaves the text null, so a caller that keeps the label must store a new one at once.
void free_text(lv_label_t *l) {
    if (!l->static_txt)
        lv_free(l->text);
    l->text = nullptr;
}

// The text cut after the lines that fit into max_h, ending in "..." that
// fits into the width. Null when the whole text fits.
char *dotted_text(const char *text, const lv_draw_label_dsc_t &d, int32_t max_w, int32_t max_h) {
    int32_t line_h = lv_font_get_line_height(d.font);
    // The last line needs no spacing below it, hence the added line_space: 50 pixels with 16 pixel
    // lines and spacing 4 give 54 / 20 = 2 lines. At least one line is used even in a lower label.
    int32_t fit = lv::max(1, (max_h + d.line_space) / (line_h + d.line_space));
    uint32_t len = static_cast<uint32_t>(strlen(text));
    uint32_t pos = 0;
    for (int32_t line = 0; line < fit; line++) {
        if (pos >= len)
            return nullptr;
        pos += lv_text_get_next_line(text + pos, len - pos, d.font, d.letter_space, max_w, d.flag);
    }
    if (pos >= len)
        return nullptr;
    // Start of the last shown line; shorten it until it fits with the dots.
    uint32_t last = 0;
    uint32_t p = 0;
    for (int32_t line = 0; line < fit - 1; line++) {
        p += lv_text_get_next_line(text + p, len - p, d.font, d.letter_space, max_w, d.flag);
    }
    last = p;
    uint32_t end = pos;
    // Drops line ends and spaces so that the dots follow the last visible character directly.
    while (end > last && (text[end - 1] == '\n' || text[end - 1] == ' '))
        end--;
    // Room for three dots and the terminator. The caller frees the result.
    char *out = static_cast<char *>(lv_malloc(end + 4));
    for (;;) {
        memcpy(out, text, end);
        memcpy(out + end, "...", 4);
        // Gives up shortening at the start of the line, where the dots stand alone even if they
        // are too wide.
        if (end == last ||
            lv_text_get_width(out + last, end - last + 3, d.font, d.letter_space) <= max_w)
            break;
        // Drop one UTF-8 character.
        do {
            // Continuation bytes have the form 10xxxxxx, so the loop goes on until it has removed
            // the lead byte: the two-byte C3 A9 goes in two steps.
            end--;
        } while (end > last && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80);
    }
    return out;
}

void label_constructor(const lv_obj_class_t *class_p, lv_obj_t *obj) {
    (void)class_p;
    lv_label_t *l = reinterpret_cast<lv_label_t *>(obj);
    // An allocated empty string keeps the text non-null and lets free_text treat it like any other
    // owned text.
    l->text = lv_strdup("");
    l->static_txt = 0;
    l->long_mode = LV_LABEL_LONG_MODE_WRAP;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
}

void label_destructor(const lv_obj_class_t *class_p, lv_obj_t *obj) {
    (void)class_p;
    free_text(reinterpret_cast<lv_label_t *>(obj));
}

void label_event(const lv_obj_class_t *class_p, lv_event_t *e) {
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK)
        return;
    lv_obj_t *obj = lv_event_get_current_target_obj(e);
    lv_label_t *l = reinterpret_cast<lv_label_t *>(obj);
    lv_event_code_t code = lv_event_get_code(e);
    if (code == LV_EVENT_GET_SELF_SIZE) {
        lv_point_t *p = static_cast<lv_point_t *>(lv_event_get_param(e));
        lv_point_t size =
            text_size(obj, width_is_content(obj) ? LV_COORD_MAX : lv_obj_get_content_width(obj));
        p->x = lv::max(p->x, size.x);
        p->y = lv::max(p->y, size.y);
    } else if (code == LV_EVENT_SIZE_CHANGED) {
        refresh_scroll(obj);
    } else if (code == LV_EVENT_DRAW_MAIN) {
        lv_layer_t *layer = lv_event_get_layer(e);
        lv_area_t content;
        lv_obj_get_content_coords(obj, &content);
        lv_draw_label_dsc_t d;
        lv::obj_init_draw_label_dsc(obj, LV_PART_MAIN, &d);
        d.flag = text_flag(obj);
        d.ofs_x = l->offset.x;
        d.ofs_y = l->offset.y;
        char *dots = nullptr;
        if (l->long_mode == LV_LABEL_LONG_MODE_DOTS) {
            dots =
                dotted_text(l->text, d, lv_area_get_width(&content), lv_area_get_height(&content));
        }
        d.text = dots != nullptr ? dots : l->text;
        // Scrolled or overlong text reaches beyond the label, so the clip is narrowed to the
        // content area and restored afterwards for whatever is drawn next on this layer.
        lv_area_t saved = layer->_clip_area;
        lv_area_t clip;
        if (lv_area_intersect(&clip, &saved, &content)) {
            layer->_clip_area = clip;
            lv_draw_label(layer, &d, &content);
            // The circular mode shows the text's next copy after the gap.
            bool hor = lv_anim_get(obj, set_ofs_x_anim) != nullptr;
            if (l->long_mode == LV_LABEL_LONG_MODE_SCROLL_CIRCULAR &&
                (hor || lv_anim_get(obj, set_ofs_y_anim))) {
                // Moves the second copy behind the first: at offset -50 with a 160 pixel text and
                // a gap of 12 it starts at 122.
                lv_point_t size = text_size(obj, LV_COORD_MAX);
                (hor ? d.ofs_x : d.ofs_y) += (hor ? size.x : size.y) + circular_gap(obj, hor);
                lv_draw_label(layer, &d, &content);
            }
            layer->_clip_area = saved;
        }
        lv_free(dots);
    }
}

}  // namespace

extern "C" {

const lv_obj_class_t lv_label_class = {
    &lv_obj_class,
    label_constructor,
    label_destructor,
    label_event,
    nullptr,
    "label",
    LV_SIZE_CONTENT,
    LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
    sizeof(lv_label_t),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t *lv_label_create(lv_obj_t *parent) {
    lv_obj_t *obj = lv_obj_class_create_obj(&lv_label_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_label_set_text(lv_obj_t *obj, const char *text) {
    lv_label_t *l = as_label(obj);
    // Null or the label's own pointer keeps the text and just refreshes, which suits a text edited
    // in place.
    if (text != nullptr && text != l->text) {
        // Copied before the old text is freed, because the argument may point into it.
        char *copy = lv_strdup(text);
        free_text(l);
        l->text = copy;
        l->static_txt = 0;
    }
    text_changed(obj);
}

void lv_label_set_text_fmt(lv_obj_t *obj, const char *fmt, ...) {
    lv_label_t *l = as_label(obj);
    LV_ASSERT_NULL(fmt);
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // The measuring call uses up an argument list, so it works on a copy and leaves the original
    // for the real formatting.
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // A formatting error reported as a negative length is given room for just the terminator.
    char *text = static_cast<char *>(lv_malloc(static_cast<size_t>(n < 0 ? 0 : n) + 1));
    vsnprintf(text, static_cast<size_t>(n < 0 ? 0 : n) + 1, fmt, args);
    va_end(args);
    // Freed after formatting, since an argument may be the label's present text.
    free_text(l);
    l->text = text;
    l->static_txt = 0;
    text_changed(obj);
}

// Keeps the pointer without copying, so the text must stay valid until it is replaced or the label
// is deleted. Calling again with the same pointer refreshes after the text was changed.
void lv_label_set_text_static(lv_obj_t *obj, const char *text) {
    lv_label_t *l = as_label(obj);
    LV_ASSERT_NULL(text);
    // Passing the label's own allocated text changes nothing about who frees it.
    if (l->text != text) {
        free_text(l);
        l->text = const_cast<char *>(text);
        l->static_txt = 1;
    }
    text_changed(obj);
}

// Returns the internal buffer, which stops being valid once another text is set.
char *lv_label_get_text(const lv_obj_t *obj) {
    return as_label(obj)->text;
}

void lv_label_set_long_mode(lv_obj_t *obj, lv_label_long_mode_t long_mode) {
    as_label(obj)->long_mode = static_cast<uint8_t>(long_mode);
    text_changed(obj);
}

lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t *obj) {
    return static_cast<lv_label_long_mode_t>(as_label(obj)->long_mode);
}

}  // extern "C"
