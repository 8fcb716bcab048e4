/*
 * Pairs an outer widget with an inner library label that displays the widget's own string by
 * pointer. Each text change goes into the string and then through show(), which hands the pointer
 * over again. Size changes of the outer widget decide how the inner label is sized.
 */
#include "modules/label/label.h"

#include <stdarg.h>

#include "kelo/check.h"

namespace {

void label_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Label* label = reinterpret_cast<Label*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    label->label = lv_label_create(obj);
    label->text = kelo_string_alloc();
}

void label_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Label* label = reinterpret_cast<Label*>(obj);
    lv_obj_delete(label->label);
    kelo_string_free(label->text);
}

// Percent of a content-sized parent would be circular, since the parent takes its size from this
// child; such an axis stays content-sized on both levels.
int32_t inner_size(int32_t outer) {
    return outer == LV_SIZE_CONTENT ? LV_SIZE_CONTENT : lv_pct(100);
}

// A content-sized label wraps its text tightly; a sized one lets its text
// fill that size.
void label_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK ||
        lv_event_get_code(e) != LV_EVENT_SIZE_CHANGED) {
        return;
    }
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    Label* label = reinterpret_cast<Label*>(obj);
    // Reads the requested style size, not the computed pixels, and treats each axis alone: width
    // 40 with content height gives the inner label 100 % width and content height, so wrapped text
    // grows downwards.
    lv_obj_set_size(label->label, inner_size(lv_obj_get_style_width(obj, LV_PART_MAIN)),
                    inner_size(lv_obj_get_style_height(obj, LV_PART_MAIN)));
}

// Must follow every change of the string: its storage may move as it grows, and the library label
// measures and redraws its text only when told.
void show(Label* label) {
    lv_label_set_text_static(label->label, kelo_string_get_cstr(label->text));
}

}  // namespace

extern "C" {

const lv_obj_class_t label_lvgl_class = widget_class({
    .base_class = &widget_lvgl_class,
    .name = "widget-label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(Label),
    .constructor_cb = label_constructor,
    .destructor_cb = label_destructor,
    .event_cb = label_event,
    .theme_inheritable = true,
});

Label* label_alloc(Widget* parent) {
    kelo_check(parent);
    return reinterpret_cast<Label*>(widget_create_child(&label_lvgl_class, &parent->base));
}

void label_free(Label* label) {
    kelo_check(label);
    lv_obj_delete(&label->base.base);
}

void label_set_text(Label* label, const char* text) {
    kelo_check(label && text);
    kelo_string_set_str(label->text, text);
    show(label);
}

void label_set_text_fmt(Label* label, const char* format, ...) {
    kelo_check(label && format);
    va_list args;
    va_start(args, format);
    // Formats straight into the label's own string, so no scratch buffer limits the length here.
    kelo_string_vprintf(label->text, format, args);
    va_end(args);
    show(label);
}

void label_set_long_mode(Label* label, LabelLongContentMode mode) {
    kelo_check(label && mode < LabelLongContentModeCount);
    // Indexed by LabelLongContentMode, so the entries must keep that enum's order; the check above
    // keeps the index inside the table.
    static const lv_label_long_mode_t kModes[LabelLongContentModeCount] = {
        LV_LABEL_LONG_MODE_WRAP,   LV_LABEL_LONG_MODE_DOTS,
        LV_LABEL_LONG_MODE_SCROLL, LV_LABEL_LONG_MODE_SCROLL_CIRCULAR,
        LV_LABEL_LONG_MODE_CLIP,
    };
    lv_label_set_long_mode(label->label, kModes[mode]);
}

const char* label_get_text(const Label* label) {
    kelo_check(label);
    // Points into the label's string: use it only until the next text change or the label's
    // deletion.
    return kelo_string_get_cstr(label->text);
}

}  // extern "C"
