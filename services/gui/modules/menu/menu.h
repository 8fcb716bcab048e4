// Menu: a focusable column of items, each with an icon, a label, a
// sub-label and an arrow. All calls with the GUI lock held; null objects are
// fatal.
#pragma once

#include <stdint.h>

#include "widget/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*MenuItemCallback)(uint32_t index, void* context);

typedef struct {
    Widget base;
    lv_group_t* group;
} Menu;

typedef struct {
    lv_obj_t base;
    lv_obj_t* icon;
    lv_obj_t* label;
    lv_obj_t* sub_label;
    lv_obj_t* arrow;
    uint32_t index;
    MenuItemCallback callback;
    void* context;
} MenuItem;

extern const lv_obj_class_t menu_lvgl_class;           // "widget-menu"
extern const lv_obj_class_t menu_item_lvgl_class;      // "menu-item"
extern const lv_obj_class_t menu_icon_lvgl_class;      // "menu-icon"
extern const lv_obj_class_t menu_sublabel_lvgl_class;  // "menu-sublabel"
extern const lv_obj_class_t menu_arrow_lvgl_class;     // "menu-arrow"

// Keys, routed to the menu as to any widget: short and repeated Up and Down
// presses move the focus (stopping at the first and last item; the focused
// item scrolls into view), a short Ok calls the focused item's callback with
// its index (on the GUI thread, with the GUI lock held; it may free the
// menu). Back and other keys pass on to the layer's callbacks. A null parent
// is fatal.
Menu* menu_alloc(Widget* parent);
// Frees the menu, its items and its group.
void menu_free(Menu* menu);
// Appends an item showing `label` to the menu and its group (the first item
// takes the focus).
MenuItem* menu_add_item(Menu* menu, const char* label, uint32_t index, MenuItemCallback callback,
                        void* context);

#ifdef __cplusplus
}
#endif
