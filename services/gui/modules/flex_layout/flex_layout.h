// Flex layout: a widget that places its children in a row or a column, each
// child filling the cross axis. All calls with the GUI lock held.
#pragma once

#include "widget/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef Widget FlexLayout;

typedef enum {
    FlexLayoutTypeRow = 0,
    FlexLayoutTypeColumn = 1,
    FlexLayoutTypeMax = 2,
} FlexLayoutType;

typedef enum {
    FlexLayoutAlignStart = 0,
    FlexLayoutAlignEnd = 1,
    FlexLayoutAlignCenter = 2,
    FlexLayoutAlignSpaceEvenly = 3,
    FlexLayoutAlignSpaceAround = 4,
    FlexLayoutAlignSpaceBetween = 5,
} FlexLayoutAlign;

// "widget-flex-layout": 100 % x 100 %.
extern const lv_obj_class_t flex_layout_lvgl_class;

// Null parent or an unknown type: fatal.
FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type);
// Frees the layout and its children. Null: fatal.
void flex_layout_free(FlexLayout* layout);
// The layout as the parent of its children. Null: fatal.
Widget* flex_layout_get_base(FlexLayout* layout);

#ifdef __cplusplus
}
#endif
