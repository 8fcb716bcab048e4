// Variable-item list: a focusable column of items, each a cursor, a wrapped
// label and an editor showing a value between two arrows. All calls with the
// GUI lock held; null objects are fatal.
#pragma once

#include <stdint.h>

#include "widget/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VarItemTypeSpinbox = 0,
    VarItemTypeTimebox = 1,
    VarItemTypeSelector = 2,
    VarItemTypeSwitch = 3,
    VarItemTypeMax = 4,
} VarItemType;

typedef struct VarItem VarItem;
typedef void (*VarItemChangeCallback)(VarItem* item, void* context);

typedef struct {
    char** text;  // owned texts
    uint32_t count;
} VarItemSelectorChoices;

typedef struct {
    const char* key;
    int32_t value;
} VarItemKeyValue;

typedef struct {
    lv_obj_t base;
    lv_obj_t* arrow_left;
    lv_obj_t* text;
    lv_obj_t* arrow_right;
    int32_t min;
    int32_t max;
    int32_t step;
    int32_t value;
    uint32_t flags;
    char* suffix;                     // owned, or null
    VarItemSelectorChoices* choices;  // owned, or null
    VarItemChangeCallback callback;
    void* context;
    VarItemType type;
} VarItemEditor;

struct VarItem {
    lv_obj_t base;
    lv_obj_t* cursor;
    lv_obj_t* label;
    VarItemEditor* editor;
};

typedef struct {
    Widget base;
    lv_group_t* group;
    VarItemEditor* edited;  // or null
} VarItemList;

extern const lv_obj_class_t var_item_list_lvgl_class;    // "widget-var-item-list"
extern const lv_obj_class_t var_item_lvgl_class;         // "var-item"
extern const lv_obj_class_t var_item_editor_lvgl_class;  // "var-item-editor"
extern const lv_obj_class_t var_item_arrow_lvgl_class;   // "var-item-arrow"
extern const lv_obj_class_t var_item_cursor_lvgl_class;  // "var-item-cursor"

// Keys: short and repeated Up and Down presses move the focus (stopping at
// the ends; the item scrolls into view); a short Ok starts editing the
// focused item (its editor gets LV_STATE_EDITED). While editing, Left and
// Right presses step the value down or up within its range (a selector's
// choice by one), calling the item's callback on the GUI thread with the GUI
// lock held when it changed; Up and Down are taken without moving; a short
// Ok or Back ends the editing. Outside editing Left, Right and Back pass on
// to the layer's callbacks. Focus moved from outside ends the editing too.
// A null parent is fatal.
VarItemList* var_item_list_alloc(Widget* parent);
void var_item_list_free(VarItemList* list);
// Appends a spin-box item (value within min..max) to the list and its group.
// min above max: fatal.
VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, int32_t min, int32_t max,
                                   int32_t step, int32_t value, VarItemChangeCallback callback,
                                   void* context);
// Appends a selector over copies of `count` texts (at least one).
VarItem* var_item_list_add_selector(VarItemList* list, const char* label,
                                    const char* const* choices, uint32_t count, uint32_t selected,
                                    VarItemChangeCallback callback, void* context);
// Sets the value (clamped to the range) and shows it, dimming an arrow at
// its end of the range (LV_STATE_DISABLED); calls the item's callback when
// it changed.
void var_item_set_value(VarItem* item, int32_t value);
// Text shown after a spin-box value (copied; null for none).
void var_item_set_suffix(VarItem* item, const char* suffix);

#ifdef __cplusplus
}
#endif
