#include "modules/var_item_list/var_item_list.h"

#include <string.h>

#include "kelo/check.h"
#include "kelo/memmgr.h"
#include "widget/widget_list.h"

namespace {

// The size counts the terminating zero, so "abc" takes 4 bytes. The caller owns the copy and
// releases it with kelo_free.
char* copy_text(const char* text) {
    const size_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(kelo_malloc(size));
    memcpy(copy, text, size);
    return copy;
}

// Holds only because add_item creates every item as a direct child of the list object.
VarItemList* list_of(VarItem* item) {
    return reinterpret_cast<VarItemList*>(lv_obj_get_parent(&item->base));
}

// Keeps the visible edited state and the list's pointer in step; change them together, as the
// pointer alone decides how keys are routed.
void set_editing(VarItemList* list, VarItem* item, bool editing) {
    lv_obj_set_state(&item->editor->base, LV_STATE_EDITED, editing);
    list->edited = editing ? item->editor : NULL;
}

// The focused item's value one step up or down, within its range.
void step_value(VarItem* item, int32_t direction) {
    const VarItemEditor* editor = item->editor;
    // The sum is taken in 64 bits because a value near the int32_t limits plus a step could
    // overflow. Once clamped it fits again: with range 0..10, step 4 and value 8, a step up gives
    // 12, stored as 10, and a step down from there gives 6.
    int64_t value =
        static_cast<int64_t>(editor->value) + static_cast<int64_t>(direction) * editor->step;
    value = value < editor->min ? editor->min : (value > editor->max ? editor->max : value);
    var_item_set_value(item, static_cast<int32_t>(value));
}

void begin_editing(lv_obj_t* obj) {
    VarItem* item = reinterpret_cast<VarItem*>(obj);
    set_editing(list_of(item), item, true);
}

bool var_item_list_input(Widget* widget, const InputEvent* event) {
    VarItemList* list = reinterpret_cast<VarItemList*>(widget);
    if (list->edited == NULL) {
        return widget_list_input(list->group, event, begin_editing);
    }
    // The list remembers the editor, not the item; the editor is a direct child of its item, so
    // the parent is the item.
    VarItem* item = reinterpret_cast<VarItem*>(lv_obj_get_parent(&list->edited->base));
    if (widget_list_is_press(event) &&
        (event->key == InputKeyLeft || event->key == InputKeyRight)) {
        step_value(item, event->key == InputKeyRight ? 1 : -1);
        return true;
    }
    // The edited item keeps the focus until Ok or Back ends the editing.
    if (widget_list_is_press(event) && (event->key == InputKeyUp || event->key == InputKeyDown)) {
        return true;
    }
    // Only the short press ends the editing. Other event types of these keys fall through to the
    // false below and pass on.
    if (event->type == InputTypeShort && (event->key == InputKeyOk || event->key == InputKeyBack)) {
        set_editing(list, item, false);
        return true;
    }
    return false;
}

void var_item_list_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    VarItemList* list = reinterpret_cast<VarItemList*>(obj);
    list->group = widget_list_construct(obj);
    list->base.input_feed_callback = var_item_list_input;
}

void var_item_list_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    lv_group_delete(reinterpret_cast<VarItemList*>(obj)->group);
}

void var_item_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    VarItem* item = reinterpret_cast<VarItem*>(obj);
    widget_list_item_construct(obj);
    item->cursor = widget_create_child(&var_item_cursor_lvgl_class, obj);
    lv_label_set_text(item->cursor, "\xe2\x96\xb9");  // U+25B9
    item->label = lv_label_create(obj);
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_MODE_WRAP);
    lv_obj_set_flex_grow(item->label, 1);
    item->editor =
        reinterpret_cast<VarItemEditor*>(widget_create_child(&var_item_editor_lvgl_class, obj));
}

// The focus parts follow each event, but editing ends only if the item losing the focus is the one
// being edited; the others leave list->edited alone.
void var_item_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK) {
        return;
    }
    VarItem* item = reinterpret_cast<VarItem*>(lv_event_get_current_target_obj(e));
    widget_list_item_focus_parts(e, &item->cursor, 1);
    // An item that loses the focus (moved from outside) stops being edited.
    if (lv_event_get_code(e) == LV_EVENT_DEFOCUSED && list_of(item)->edited == item->editor) {
        set_editing(list_of(item), item, false);
    }
}

void var_item_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    VarItem* item = reinterpret_cast<VarItem*>(obj);
    // LVGL has already deleted the editor child by now, so item->editor may be compared but not
    // dereferenced. Without the reset, the next key would go through a dangling pointer in
    // var_item_list_input.
    if (list_of(item)->edited == item->editor) {
        list_of(item)->edited = NULL;
    }
}

void var_item_editor_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    VarItemEditor* editor = reinterpret_cast<VarItemEditor*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    // The small fonts carry the triangles; others show plain brackets.
    const bool triangles = lv_theme_get_font_normal(obj) == &lv_font_tiny5_8;
    editor->arrow_left = widget_create_child(&var_item_arrow_lvgl_class, obj);
    lv_label_set_text(editor->arrow_left, triangles ? "\xe2\x97\x83" : "<");  // U+25C3
    editor->text = lv_label_create(obj);
    editor->arrow_right = widget_create_child(&var_item_arrow_lvgl_class, obj);
    lv_label_set_text(editor->arrow_right, triangles ? "\xe2\x96\xb9" : ">");  // U+25B9
}

void var_item_editor_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    VarItemEditor* editor = reinterpret_cast<VarItemEditor*>(obj);
    // LVGL zeroes a new instance, so a suffix or choices never set are null here and skipped.
    if (editor->suffix) {
        kelo_free(editor->suffix);
    }
    if (editor->choices) {
        // Texts go first, then the array, then the struct that holds the array pointer and the
        // count.
        for (uint32_t i = 0; i < editor->choices->count; i++) {
            kelo_free(editor->choices->text[i]);
        }
        kelo_free(editor->choices->text);
        kelo_free(editor->choices);
    }
}

void show_value(VarItemEditor* editor) {
    if (editor->type == VarItemTypeSelector) {
        // The value is used directly as an index, so it must stay within 0..count-1; the
        // selector's min and max ensure that.
        lv_label_set_text(editor->text, editor->choices->text[editor->value]);
    } else {
        // A value of 40 with suffix "%" reads "40%". The cast to long matches %ld whatever type
        // int32_t is on the platform.
        lv_label_set_text_fmt(editor->text, "%ld%s", static_cast<long>(editor->value),
                              editor->suffix ? editor->suffix : "");
    }
    // An arrow is dimmed where the value cannot go further.
    lv_obj_set_state(editor->arrow_left, LV_STATE_DISABLED, editor->value <= editor->min);
    // When min equals max, both arrows are dimmed.
    lv_obj_set_state(editor->arrow_right, LV_STATE_DISABLED, editor->value >= editor->max);
}

VarItem* add_item(VarItemList* list, const char* label) {
    kelo_check(list && label);
    VarItem* item =
        reinterpret_cast<VarItem*>(widget_create_child(&var_item_lvgl_class, &list->base.base));
    lv_label_set_text(item->label, label);
    lv_group_add_obj(list->group, &item->base);
    return item;
}

}  // namespace

extern "C" {

const lv_obj_class_t var_item_list_lvgl_class = widget_class({
    .base_class = &widget_lvgl_class,
    .name = "widget-var-item-list",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .instance_size = sizeof(VarItemList),
    .constructor_cb = var_item_list_constructor,
    .destructor_cb = var_item_list_destructor,
});

const lv_obj_class_t var_item_lvgl_class = widget_class({
    .base_class = &lv_obj_class,
    .name = "var-item",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(VarItem),
    .constructor_cb = var_item_constructor,
    .destructor_cb = var_item_destructor,
    .event_cb = var_item_event,
});

const lv_obj_class_t var_item_editor_lvgl_class = widget_class({
    .base_class = &lv_obj_class,
    .name = "var-item-editor",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(VarItemEditor),
    .constructor_cb = var_item_editor_constructor,
    .destructor_cb = var_item_editor_destructor,
});

WIDGET_STYLING_CLASS(var_item_arrow_lvgl_class, lv_label_class, "var-item-arrow")
WIDGET_STYLING_CLASS(var_item_cursor_lvgl_class, lv_label_class, "var-item-cursor")

VarItemList* var_item_list_alloc(Widget* parent) {
    kelo_check(parent);
    return reinterpret_cast<VarItemList*>(
        widget_create_child(&var_item_list_lvgl_class, &parent->base));
}

void var_item_list_free(VarItemList* list) {
    kelo_check(list);
    lv_obj_delete(&list->base.base);
}

VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, int32_t min, int32_t max,
                                   int32_t step, int32_t value, VarItemChangeCallback callback,
                                   void* context) {
    kelo_check(min <= max);
    VarItem* item = add_item(list, label);
    VarItemEditor* editor = item->editor;
    editor->type = VarItemTypeSpinbox;
    editor->min = min;
    editor->max = max;
    editor->step = step;
    // Stored directly rather than through var_item_set_value, which would call the callback for
    // the initial value and would skip the drawing for 0, the value a new editor already holds.
    editor->value = value < min ? min : (value > max ? max : value);
    editor->callback = callback;
    editor->context = context;
    show_value(editor);
    return item;
}

VarItem* var_item_list_add_selector(VarItemList* list, const char* label,
                                    const char* const* choices, uint32_t count, uint32_t selected,
                                    VarItemChangeCallback callback, void* context) {
    // A selected index out of range is fatal here, while a spin box clamps its initial value.
    kelo_check(choices && count > 0 && selected < count);
    VarItem* item = add_item(list, label);
    VarItemEditor* editor = item->editor;
    editor->type = VarItemTypeSelector;
    editor->choices =
        static_cast<VarItemSelectorChoices*>(kelo_malloc(sizeof(VarItemSelectorChoices)));
    editor->choices->text = static_cast<char**>(kelo_malloc(count * sizeof(char*)));
    for (uint32_t i = 0; i < count; i++) {
        editor->choices->text[i] = copy_text(choices[i]);
    }
    editor->choices->count = count;
    editor->min = 0;
    // Three choices give the range 0..2, so stepping stops at the first and last choice instead of
    // wrapping round.
    editor->max = static_cast<int32_t>(count) - 1;
    editor->step = 1;
    editor->value = static_cast<int32_t>(selected);
    editor->callback = callback;
    editor->context = context;
    show_value(editor);
    return item;
}

void var_item_set_value(VarItem* item, int32_t value) {
    kelo_check(item);
    VarItemEditor* editor = item->editor;
    value = value < editor->min ? editor->min : (value > editor->max ? editor->max : value);
    // Pressing on at the end of the range stops here, with no redraw and no callback. It also ends
    // the recursion when a callback sets the same value again.
    if (value == editor->value) {
        return;
    }
    editor->value = value;
    show_value(editor);
    if (editor->callback) {
        // Called last, after the value is stored and shown, so the callback can read the new value
        // from item->editor. Nothing here uses the item afterwards.
        editor->callback(item, editor->context);
    }
}

void var_item_set_suffix(VarItem* item, const char* suffix) {
    kelo_check(item);
    VarItemEditor* editor = item->editor;
    if (editor->suffix) {
        kelo_free(editor->suffix);
    }
    editor->suffix = suffix ? copy_text(suffix) : NULL;
    // Redraws without calling the callback, as the value is unchanged. A selector keeps the suffix
    // but does not show it.
    show_value(editor);
}

}  // extern "C"
