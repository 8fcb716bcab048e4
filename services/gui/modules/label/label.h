// Label: a text widget that keeps its text in its own string and lets the
// library show it without a copy. All calls with the GUI lock held.
#pragma once

#include "kelo/string.h"
#include "widget/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    GuiFontArkNumeralsCondensed10 = 0,
    GuiFontArkNumeralsRegular10 = 1,
    GuiFontArkNumeralsSmall10 = 2,
    GuiFontArkRegular10 = 3,
    GuiFontArkRegular20 = 4,
    GuiFontBf4x5 = 5,
    GuiFontBf5x7CondensedNumerals = 6,
    GuiFontBf5x7 = 7,
    GuiFontBf7x10 = 8,
    GuiFontCubic12 = 9,
    GuiFontSomybmp7 = 10,
    GuiFontTiny6 = 11,
    GuiFontTiny5_8 = 12,
    GuiFontMax = 13,
} GuiFont;

typedef enum {
    TextAlignAuto = 0,
    TextAlignLeft = 1,
    TextAlignCenter = 2,
    TextAlignRight = 3,
    TextAlignMax = 4,
} TextAlign;

typedef enum {
    LabelLongContentModeWrap = 0,
    LabelLongContentModeDots = 1,
    LabelLongContentModeScroll = 2,
    LabelLongContentModeScrollCircular = 3,
    LabelLongContentModeClip = 4,
    LabelLongContentModeCount = 5,
} LabelLongContentMode;

typedef enum {
    LabelFontSizeSmall = 0,
    LabelFontSizeNormal = 1,
    LabelFontSizeLarge = 2,
} LabelFontSize;

typedef struct {
    Widget base;
    lv_obj_t* label;  // the library label, a child of the widget
    KeloString* text;
    GuiFont font;
} Label;

// "widget-label": content-sized, theme-inheritable (styled as a widget first).
extern const lv_obj_class_t label_lvgl_class;

// An empty label under parent. Null parent: fatal.
Label* label_alloc(Widget* parent);
void label_free(Label* label);
// Copies text into the label. Null label or text: fatal.
void label_set_text(Label* label, const char* text);
// printf-style. Null label or format: fatal.
void label_set_text_fmt(Label* label, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// What a text larger than the label does (the library's long modes): wrap
// (the default), end in dots, scroll back and forth or round, or be cut off.
// Only a label given a width (or height) has a text larger than itself. Null
// label or a mode not below LabelLongContentModeCount: fatal.
void label_set_long_mode(Label* label, LabelLongContentMode mode);
// The text shown.
const char* label_get_text(const Label* label);

#ifdef __cplusplus
}
#endif
