// The label: a text with wrapping, clipping and dots modes.
#include <stdio.h>
#include <string.h>

#include "lv_private.h"

namespace {

struct lv_label_t {
    lv_obj_t obj;
    char *text;
    uint8_t static_txt;
    uint8_t long_mode;
};

lv_label_t *as_label(const lv_obj_t *obj)
{
    LV_ASSERT(lv_obj_has_class(obj, &lv_label_class));
    return reinterpret_cast<lv_label_t *>(const_cast<lv_obj_t *>(obj));
}

bool width_is_content(const lv_obj_t *obj) { return lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT; }

void text_changed(lv_obj_t *obj)
{
    lv_obj_invalidate(obj);
    lv_obj_mark_layout_as_dirty(obj);
}

void free_text(lv_label_t *l)
{
    if (!l->static_txt) lv_free(l->text);
    l->text = nullptr;
}

// The text cut after the lines that fit into max_h, ending in "..." that
// fits into the width. Null when the whole text fits.
char *dotted_text(const char *text, const lv_draw_label_dsc_t &d, int32_t max_w, int32_t max_h)
{
    int32_t line_h = lv_font_get_line_height(d.font);
    int32_t fit = lv::max(1, (max_h + d.line_space) / (line_h + d.line_space));
    uint32_t len = static_cast<uint32_t>(strlen(text));
    uint32_t pos = 0;
    for (int32_t line = 0; line < fit; line++) {
        if (pos >= len) return nullptr;
        pos += lv_text_get_next_line(text + pos, len - pos, d.font, d.letter_space, max_w, d.flag);
    }
    if (pos >= len) return nullptr;
    // Start of the last shown line; shorten it until it fits with the dots.
    uint32_t last = 0;
    uint32_t p = 0;
    for (int32_t line = 0; line < fit - 1; line++) {
        p += lv_text_get_next_line(text + p, len - p, d.font, d.letter_space, max_w, d.flag);
    }
    last = p;
    uint32_t end = pos;
    while (end > last && (text[end - 1] == '\n' || text[end - 1] == ' ')) end--;
    char *out = static_cast<char *>(lv_malloc(end + 4));
    for (;;) {
        memcpy(out, text, end);
        memcpy(out + end, "...", 4);
        if (end == last || lv_text_get_width(out + last, end - last + 3, d.font, d.letter_space) <= max_w) break;
        // Drop one UTF-8 character.
        do {
            end--;
        } while (end > last && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80);
    }
    return out;
}

void label_constructor(const lv_obj_class_t *class_p, lv_obj_t *obj)
{
    (void)class_p;
    lv_label_t *l = reinterpret_cast<lv_label_t *>(obj);
    l->text = lv_strdup("");
    l->static_txt = 0;
    l->long_mode = LV_LABEL_LONG_MODE_WRAP;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
}

void label_destructor(const lv_obj_class_t *class_p, lv_obj_t *obj)
{
    (void)class_p;
    free_text(reinterpret_cast<lv_label_t *>(obj));
}

void label_event(const lv_obj_class_t *class_p, lv_event_t *e)
{
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    lv_obj_t *obj = lv_event_get_current_target_obj(e);
    lv_label_t *l = reinterpret_cast<lv_label_t *>(obj);
    lv_event_code_t code = lv_event_get_code(e);
    if (code == LV_EVENT_GET_SELF_SIZE) {
        lv_point_t *p = static_cast<lv_point_t *>(lv_event_get_param(e));
        bool expand = width_is_content(obj);
        lv_point_t size;
        lv_text_get_size(&size, l->text, lv_obj_get_style_text_font(obj, LV_PART_MAIN),
                         lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN),
                         lv_obj_get_style_text_line_space(obj, LV_PART_MAIN),
                         expand ? LV_COORD_MAX : lv_obj_get_content_width(obj),
                         expand ? LV_TEXT_FLAG_EXPAND : LV_TEXT_FLAG_NONE);
        p->x = lv::max(p->x, size.x);
        p->y = lv::max(p->y, size.y);
    } else if (code == LV_EVENT_DRAW_MAIN) {
        lv_layer_t *layer = lv_event_get_layer(e);
        lv_area_t content;
        lv_obj_get_content_coords(obj, &content);
        lv_draw_label_dsc_t d;
        lv::obj_init_draw_label_dsc(obj, LV_PART_MAIN, &d);
        d.flag = width_is_content(obj) ? LV_TEXT_FLAG_EXPAND : LV_TEXT_FLAG_NONE;
        char *dots = nullptr;
        if (l->long_mode == LV_LABEL_LONG_MODE_DOTS) {
            dots = dotted_text(l->text, d, lv_area_get_width(&content), lv_area_get_height(&content));
        }
        d.text = dots != nullptr ? dots : l->text;
        lv_area_t saved = layer->_clip_area;
        lv_area_t clip;
        if (lv_area_intersect(&clip, &saved, &content)) {
            layer->_clip_area = clip;
            lv_draw_label(layer, &d, &content);
            layer->_clip_area = saved;
        }
        lv_free(dots);
    }
}

}  // namespace

extern "C" {

const lv_obj_class_t lv_label_class = {
    &lv_obj_class, label_constructor, label_destructor, label_event, nullptr, "label",
    LV_SIZE_CONTENT, LV_SIZE_CONTENT, LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_FALSE,
    sizeof(lv_label_t), LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t *lv_label_create(lv_obj_t *parent)
{
    lv_obj_t *obj = lv_obj_class_create_obj(&lv_label_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_label_set_text(lv_obj_t *obj, const char *text)
{
    lv_label_t *l = as_label(obj);
    if (text != nullptr && text != l->text) {
        char *copy = lv_strdup(text);
        free_text(l);
        l->text = copy;
        l->static_txt = 0;
    }
    text_changed(obj);
}

void lv_label_set_text_fmt(lv_obj_t *obj, const char *fmt, ...)
{
    lv_label_t *l = as_label(obj);
    LV_ASSERT_NULL(fmt);
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    char *text = static_cast<char *>(lv_malloc(static_cast<size_t>(n < 0 ? 0 : n) + 1));
    vsnprintf(text, static_cast<size_t>(n < 0 ? 0 : n) + 1, fmt, args);
    va_end(args);
    free_text(l);
    l->text = text;
    l->static_txt = 0;
    text_changed(obj);
}

void lv_label_set_text_static(lv_obj_t *obj, const char *text)
{
    lv_label_t *l = as_label(obj);
    LV_ASSERT_NULL(text);
    if (l->text != text) {
        free_text(l);
        l->text = const_cast<char *>(text);
        l->static_txt = 1;
    }
    text_changed(obj);
}

char *lv_label_get_text(const lv_obj_t *obj) { return as_label(obj)->text; }

void lv_label_set_long_mode(lv_obj_t *obj, lv_label_long_mode_t long_mode)
{
    as_label(obj)->long_mode = static_cast<uint8_t>(long_mode);
    text_changed(obj);
}

lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t *obj)
{
    return static_cast<lv_label_long_mode_t>(as_label(obj)->long_mode);
}

}  // extern "C"
