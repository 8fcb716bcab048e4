/*
 * Wraps the library's flex layout as a widget class whose event handler stretches each new child
 * across the layout. The flow is set right after creation, before the caller can add children,
 * because the handler reads it to choose the axis.
 */
#include "modules/flex_layout/flex_layout.h"

#include "kelo/check.h"

namespace {

// A new child fills the cross axis of a plain row or column.
void flex_layout_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    // The base class handles the event first; a result other than OK means the object may be gone,
    // so it is not touched again.
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK) {
        return;
    }
    if (lv_event_get_code(e) != LV_EVENT_CHILD_CREATED) {
        return;
    }
    lv_obj_t* layout = lv_event_get_current_target_obj(e);
    // Matches the exact class only, so a class derived from this one does not stretch its
    // children.
    if (!lv_obj_check_type(layout, &flex_layout_lvgl_class)) {
        return;
    }
    lv_obj_t* child = static_cast<lv_obj_t*>(lv_event_get_param(e));
    const lv_flex_flow_t flow = lv_obj_get_style_flex_flow(layout, LV_PART_MAIN);
    // Wrapped or reversed flows equal neither value and leave the child's size alone.
    if (flow == LV_FLEX_FLOW_COLUMN) {
        lv_obj_set_width(child, lv_pct(100));
    } else if (flow == LV_FLEX_FLOW_ROW) {
        lv_obj_set_height(child, lv_pct(100));
    }
}

}  // namespace

extern "C" {

const lv_obj_class_t flex_layout_lvgl_class = widget_class({
    .base_class = &widget_lvgl_class,
    .name = "widget-flex-layout",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .instance_size = sizeof(Widget),
    .event_cb = flex_layout_event,
});

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type) {
    kelo_check(parent && type < FlexLayoutTypeMax);
    lv_obj_t* obj = widget_create_child(&flex_layout_lvgl_class, &parent->base);
    lv_obj_set_flex_flow(obj, type == FlexLayoutTypeRow ? LV_FLEX_FLOW_ROW : LV_FLEX_FLOW_COLUMN);
    return reinterpret_cast<FlexLayout*>(obj);
}

void flex_layout_free(FlexLayout* layout) {
    kelo_check(layout);
    lv_obj_delete(&layout->base);
}

Widget* flex_layout_get_base(FlexLayout* layout) {
    kelo_check(layout);
    return layout;
}

}  // extern "C"
