// The table-driven theme that both display themes are made of, and the GUI's
// classes they style.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

#include "lvgl.h"
#include "modules/label/label.h"
#include "modules/menu/menu.h"
#include "modules/submenu/submenu.h"
#include "modules/var_item_list/var_item_list.h"
#include "widget/widget.h"

namespace lv_theme_table {

// One style property with a number (size, opacity, alignment, flex setting).
constexpr lv_style_const_prop_t num(lv_style_prop_t prop, int32_t value) {
    return {prop, {.num = value}};
}

// One colour property from 0xRRGGBB.
constexpr lv_style_const_prop_t color(lv_style_prop_t prop, uint32_t rgb) {
    return {prop,
            {.color = {.blue = static_cast<uint8_t>(rgb),
                       .green = static_cast<uint8_t>(rgb >> 8),
                       .red = static_cast<uint8_t>(rgb >> 16)}}};
}

// The text font property.
constexpr lv_style_const_prop_t font(const lv_font_t* text_font) {
    return {LV_STYLE_TEXT_FONT, {.ptr = text_font}};
}

// A style of the theme: its index and its properties, set in this order after
// `shared`, a list that several styles begin with.
struct StyleDef {
    uint8_t id;
    std::initializer_list<lv_style_const_prop_t> props;
    std::span<const lv_style_const_prop_t> shared = {};
};

// The parts and states the themes style.
constexpr lv_style_selector_t kMain = LV_PART_MAIN | LV_STATE_DEFAULT;
constexpr lv_style_selector_t kFocused = LV_PART_MAIN | LV_STATE_FOCUSED;
constexpr lv_style_selector_t kEdited = LV_PART_MAIN | LV_STATE_EDITED;
constexpr lv_style_selector_t kDisabled = LV_PART_MAIN | LV_STATE_DISABLED;

// A style added to an object for a part and state.
struct StyleUse {
    uint8_t style;
    lv_style_selector_t selector;
};

// What an object of one of `classes` (exact class) gets: `snap_y` first unless
// it is LV_SCROLL_SNAP_NONE (then the object's own stays), then `uses` in order.
struct ClassRule {
    std::initializer_list<const lv_obj_class_t*> classes;
    std::initializer_list<StyleUse> uses;
    lv_scroll_snap_t snap_y = LV_SCROLL_SNAP_NONE;
};

// A whole theme as data. Styles carry their fonts themselves, so the fonts
// here are only what the theme reports (lv_theme_get_font_*).
struct ThemeDef {
    const lv_font_t* font_small;
    const lv_font_t* font_normal;
    const lv_font_t* font_large;
    uint8_t style_count;                     // every StyleDef id is below it
    std::span<const StyleDef> styles;        // styles left out stay empty
    std::initializer_list<StyleUse> screen;  // objects without a parent
    std::span<const ClassRule> rules;        // the first rule naming the class wins
};

// A theme for `display` made from `def` (which must outlive it): every style
// initialised and the rules as apply callback. Lives as long as the display.
lv_theme_t* alloc(lv_display_t* display, const ThemeDef& def);

}  // namespace lv_theme_table
