#include "widget/widget_list.h"

namespace {

void widget_list_scroll_begin(lv_event_t* e) {
    lv_anim_t* anim = static_cast<lv_anim_t*>(lv_event_get_param(e));
    // The parameter is null when the scroll is not animated, and then there is nothing to shorten.
    if (anim) {
        lv_anim_set_duration(anim, 0);
    }
}

}  // namespace

extern "C" {

lv_group_t* widget_list_construct(lv_obj_t* list) {
    lv_obj_set_flex_flow(list, LV_FLEX_FLOW_COLUMN);
    lv_obj_add_event_cb(list, widget_list_scroll_begin, LV_EVENT_SCROLL_BEGIN, NULL);
    lv_group_t* group = lv_group_create();
    lv_group_set_wrap(group, false);
    return group;
}

void widget_list_item_construct(lv_obj_t* item) {
    lv_obj_set_flex_flow(item, LV_FLEX_FLOW_ROW);
    lv_obj_remove_flag(item, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(item, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
}

void widget_list_item_focus_parts(lv_event_t* e, lv_obj_t* const* parts, uint32_t count) {
    const lv_event_code_t code = lv_event_get_code(e);
    if (code != LV_EVENT_FOCUSED && code != LV_EVENT_DEFOCUSED) {
        return;
    }
    for (uint32_t i = 0; i < count; i++) {
        lv_obj_set_state(parts[i], LV_STATE_FOCUSED, code == LV_EVENT_FOCUSED);
    }
}

bool widget_list_is_press(const InputEvent* event) {
    return event->type == InputTypeShort || event->type == InputTypeRepeat;
}

bool widget_list_input(lv_group_t* group, const InputEvent* event,
                       void (*activate)(lv_obj_t* item)) {
    lv_obj_t* focused = lv_group_get_focused(group);
    // An empty group has no focused item, so even Up and Down pass on to the owner.
    if (focused == NULL) {
        return false;
    }
    if (widget_list_is_press(event) && event->key == InputKeyUp) {
        lv_group_focus_prev(group);
        return true;
    }
    if (widget_list_is_press(event) && event->key == InputKeyDown) {
        lv_group_focus_next(group);
        return true;
    }
    if (event->key == InputKeyOk && event->type == InputTypeShort) {
        activate(focused);
        return true;
    }
    return false;
}

}  // extern "C"
