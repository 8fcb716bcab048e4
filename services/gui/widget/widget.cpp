#include "widget/widget.h"

#include "kelo/check.h"

namespace {

void widget_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    // Off by default, so widget_input_feed_default ignores a widget until its scroll bar is turned
    // on.
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
}

}  // namespace

extern "C" {

const lv_obj_class_t widget_lvgl_class = widget_class({
    .base_class = &lv_obj_class,
    .name = "widget",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .instance_size = sizeof(Widget),
    .constructor_cb = widget_constructor,
});

lv_obj_t* widget_create_child(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(class_p, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

bool widget_is_widget(const lv_obj_t* obj) {
    return lv_obj_has_class(obj, &widget_lvgl_class);
}

bool widget_input(Widget* widget, const InputEvent* event) {
    kelo_check(widget && event);
    lv_obj_t* obj = &widget->base;
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) {
        return false;
    }
    // A callback that deletes its own widget must return true, because after false the widget is
    // still used below.
    if (widget->input_feed_callback && widget->input_feed_callback(widget, event)) {
        return true;
    }
    // The short circuit keeps a widget from scrolling on a key that one of its children took.
    return widget_input_children(obj, event) || widget_input_feed_default(widget, event);
}

bool widget_input_children(lv_obj_t* parent, const InputEvent* event) {
    kelo_check(parent && event);
    bool consumed = false;
    // The count is read anew on each pass, since callbacks may delete children.
    for (uint32_t i = 0; i < lv_obj_get_child_count(parent);) {
        lv_obj_t* child = lv_obj_get_child(parent, static_cast<int32_t>(i));
        if (widget_is_widget(child)) {
            consumed |= widget_input(reinterpret_cast<Widget*>(child), event);
        }
        // A child deleted by its callback leaves its place to the next one.
        if (lv_obj_get_child(parent, static_cast<int32_t>(i)) == child) {
            i++;
        }
    }
    return consumed;
}

bool widget_input_feed_default(Widget* widget, const InputEvent* event) {
    kelo_check(widget && event);
    lv_obj_t* obj = &widget->base;
    if (lv_obj_get_scrollbar_mode(obj) == LV_SCROLLBAR_MODE_OFF || event->type != InputTypeShort) {
        return false;
    }
    // A display 80 pixels high scrolls by 10 per press.
    const int32_t step = lv_display_get_vertical_resolution(lv_obj_get_display(obj)) / 8;
    // The library's dy moves the content: a negative one shows what is below.
    if (event->key == InputKeyUp) {
        lv_obj_scroll_by_bounded(obj, 0, step, LV_ANIM_OFF);
        return true;
    }
    if (event->key == InputKeyDown) {
        lv_obj_scroll_by_bounded(obj, 0, -step, LV_ANIM_OFF);
        return true;
    }
    return false;
}

void widget_set_input_feed_callback(Widget* widget, WidgetInputFeedCallback callback) {
    kelo_check(widget);
    widget->input_feed_callback = callback;
}

}  // extern "C"
