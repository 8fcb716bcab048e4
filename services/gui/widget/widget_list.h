// What the list widgets (menu, submenu, variable-item list) and their items
// share: a column that jumps instead of gliding, a focus group that stops at
// its ends, and items that scroll into view and mark their parts on focus.
#pragma once

#include "gui/input.h"
#include "lvgl.h"
#include "widget/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

// A class that adds nothing but its identity, so that themes can style a
// part by class; content-sized.
#define WIDGET_STYLING_CLASS(var, base, class_name) \
    const lv_obj_class_t var = widget_class({       \
        .base_class = &(base),                      \
        .name = class_name,                         \
        .width_def = LV_SIZE_CONTENT,               \
        .height_def = LV_SIZE_CONTENT,              \
        .instance_size = 0,                         \
    });

// List constructor: flex column, no scroll animation, a new non-wrapping
// group; returns the group.
lv_group_t* widget_list_construct(lv_obj_t* list);
// Item constructor: flex row, not scrollable, scrolled into view on focus.
void widget_list_item_construct(lv_obj_t* item);
// Gives or takes the focused state of `count` parts on LV_EVENT_FOCUSED and
// LV_EVENT_DEFOCUSED of their item; other events leave them.
void widget_list_item_focus_parts(lv_event_t* e, lv_obj_t* const* parts, uint32_t count);
// True for the presses a list acts on: short ones and the repeats of a held
// key.
bool widget_list_is_press(const InputEvent* event);
// The keys every list takes: Up and Down presses move the focus one item
// (stopping at the ends; the new item scrolls into view), a short Ok calls
// `activate` with the focused item. True when consumed: a move, even one
// stopped at an end, and an Ok with an item focused. Back and every other
// key pass on, so that the list's owner can act on them.
bool widget_list_input(lv_group_t* group, const InputEvent* event,
                       void (*activate)(lv_obj_t* item));

#ifdef __cplusplus
}
#endif
