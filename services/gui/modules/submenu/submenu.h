// Submenu: a focusable column of items, each a cursor and a wrapped label.
// All calls with the GUI lock held; null objects are fatal.
#pragma once

#include <stdint.h>

#include "widget/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*SubmenuItemCallback)(uint32_t index, void* context);

typedef struct {
    Widget base;
    lv_group_t* group;
} Submenu;

typedef struct {
    lv_obj_t base;
    lv_obj_t* cursor;
    lv_obj_t* label;
    uint32_t index;
    SubmenuItemCallback callback;
    void* context;
} SubmenuItem;

extern const lv_obj_class_t submenu_lvgl_class;         // "widget-submenu"
extern const lv_obj_class_t submenu_item_lvgl_class;    // "submenu-item"
extern const lv_obj_class_t submenu_cursor_lvgl_class;  // "submenu-cursor"

// Takes keys as a menu does (menu.h): Up and Down move the focus, Ok calls
// the focused item's callback, Back passes on. A null parent is fatal.
Submenu* submenu_alloc(Widget* parent);
void submenu_free(Submenu* submenu);
// Appends an item to the submenu and its group (the first takes the focus).
SubmenuItem* submenu_add_item(Submenu* submenu, const char* label, uint32_t index,
                              SubmenuItemCallback callback, void* context);

#ifdef __cplusplus
}
#endif
