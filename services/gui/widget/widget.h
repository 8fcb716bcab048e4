// Widget: the base of every GUI widget, a display-library object that takes
// part in input routing. All calls with the GUI lock held.
#pragma once

#include <stdbool.h>

#include "gui/input.h"
#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Widget Widget;

// True when the widget consumed the event.
typedef bool (*WidgetInputFeedCallback)(Widget* widget, const InputEvent* event);

struct Widget {
    lv_obj_t base;
    WidgetInputFeedCallback input_feed_callback;  // or null
};

// "widget": plain object, 100 % x 100 % of the parent, scroll bar off.
extern const lv_obj_class_t widget_lvgl_class;

// Routes an event into a widget: a hidden widget takes nothing; its own
// callback first, then every child widget (all of them receive it), then the
// default handling when none consumed it. True when consumed.
bool widget_input(Widget* widget, const InputEvent* event);

// Routes an event into every child of `parent` that is a widget (all of
// them receive it); true when any consumed it. A child's callback may delete
// that child (or a menu item's callback its menu): routing goes on with the
// children after it. Null parent or event: fatal.
bool widget_input_children(lv_obj_t* parent, const InputEvent* event);

// Default handling: a widget with its scroll bar on scrolls on short Up and
// Down presses by a vertical step of its display's height / 8, within its
// scroll bounds (Down shows what lies below). Anything else, or a widget whose
// scroll bar is off, is not consumed.
bool widget_input_feed_default(Widget* widget, const InputEvent* event);

// Sets (or clears, with null) the widget's own input callback. Null widget:
// fatal.
void widget_set_input_feed_callback(Widget* widget, WidgetInputFeedCallback callback);

// A new object of class_p under `parent`, created and initialised (themed,
// constructed, announced to the parent).
lv_obj_t* widget_create_child(const lv_obj_class_t* class_p, lv_obj_t* parent);

// True when `obj` is of the widget class or one derived from it.
bool widget_is_widget(const lv_obj_t* obj);

#ifdef __cplusplus
}

// What a GUI class sets of its lv_obj_class_t; all of them leave the user
// data empty and take editable and group from their base.
struct WidgetClassSpec {
    const lv_obj_class_t* base_class;
    const char* name;
    int32_t width_def;
    int32_t height_def;
    uint32_t instance_size;
    void (*constructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj) = nullptr;
    void (*destructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj) = nullptr;
    void (*event_cb)(const lv_obj_class_t* class_p, lv_event_t* e) = nullptr;
    bool theme_inheritable = false;
};

// The class `spec` describes, made at compile time (so never dynamically
// initialised).
consteval lv_obj_class_t widget_class(const WidgetClassSpec& spec) {
    return {
        .base_class = spec.base_class,
        .constructor_cb = spec.constructor_cb,
        .destructor_cb = spec.destructor_cb,
        .event_cb = spec.event_cb,
        .user_data = nullptr,
        .name = spec.name,
        .width_def = spec.width_def,
        .height_def = spec.height_def,
        .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
        .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
        .instance_size = spec.instance_size,
        .theme_inheritable = spec.theme_inheritable ? LV_OBJ_CLASS_THEME_INHERITABLE_TRUE
                                                    : LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    };
}
#endif
