#include "lv_theme_back.h"

#include <initializer_list>

#include "lv_theme_classes.h"

namespace {

struct ThemeBack {
    lv_theme_t base;
    lv_style_t screen, normal, focused, disabled, inverted, transparent, scrollbar, menu, menu_item,
        menu_icon, menu_arrow, submenu_item, var_item, submenu_cursor, var_item_editor, timer_card,
        title_card, title_card_label, qr_code_card, slider_view, slider_view_bar,
        slider_view_text_container, progress_bar, progress_bar_fill, status_view_icon,
        status_view_header, status_view_additional_text;
};

void item_padding(lv_style_t* s) {
    lv_style_set_pad_hor(s, 3);
    lv_style_set_pad_top(s, 2);
    lv_style_set_pad_bottom(s, 1);
    lv_style_set_radius(s, 4);
}

void styles_init(ThemeBack* t) {
    const lv_font_t* normal = t->base.font_normal;
    lv_style_t* s;

    lv_style_init(s = &t->screen);
    lv_style_set_bg_color(s, lv_color_black());
    lv_style_set_bg_opa(s, LV_OPA_COVER);

    lv_style_init(s = &t->normal);
    lv_style_set_text_color(s, lv_color_hex(0xAAAAAA));
    lv_style_set_text_opa(s, LV_OPA_COVER);
    lv_style_set_text_font(s, normal);

    lv_style_init(s = &t->focused);
    lv_style_set_text_color(s, lv_color_white());
    lv_style_set_text_opa(s, LV_OPA_COVER);

    lv_style_init(s = &t->disabled);
    lv_style_set_text_color(s, lv_color_hex(0x444444));
    lv_style_set_text_opa(s, LV_OPA_COVER);

    lv_style_init(s = &t->inverted);
    lv_style_set_bg_color(s, lv_color_white());
    lv_style_set_bg_opa(s, LV_OPA_COVER);
    lv_style_set_text_color(s, lv_color_black());
    lv_style_set_text_opa(s, LV_OPA_COVER);
    lv_style_set_image_recolor(s, lv_color_black());

    lv_style_init(s = &t->transparent);
    lv_style_set_bg_opa(s, LV_OPA_TRANSP);
    lv_style_set_text_opa(s, LV_OPA_TRANSP);

    lv_style_init(s = &t->scrollbar);
    lv_style_set_bg_color(s, lv_color_white());
    lv_style_set_bg_opa(s, LV_OPA_COVER);
    lv_style_set_width(s, 3);

    lv_style_init(s = &t->menu);
    lv_style_set_pad_left(s, 2);
    lv_style_set_pad_top(s, 2);
    lv_style_set_pad_right(s, 8);
    lv_style_set_pad_row(s, 2);

    lv_style_init(s = &t->menu_item);
    item_padding(s);
    lv_style_set_flex_cross_place(s, LV_FLEX_ALIGN_CENTER);

    lv_style_init(s = &t->menu_icon);
    lv_style_set_margin_right(s, 6);
    lv_style_set_image_recolor(s, lv_color_hex(0xAAAAAA));
    lv_style_set_image_recolor_opa(s, LV_OPA_COVER);

    lv_style_init(s = &t->menu_arrow);
    lv_style_set_pad_top(s, 1);
    lv_style_set_pad_left(s, 1);
    lv_style_set_text_font(s, t->base.font_small);

    for (lv_style_t* item : {&t->submenu_item, &t->var_item}) {
        lv_style_init(item);
        item_padding(item);
        lv_style_set_pad_column(item, 3);
    }

    lv_style_init(s = &t->submenu_cursor);
    lv_style_set_width(s, 0);
    lv_style_set_margin_right(s, -3);

    lv_style_init(s = &t->var_item_editor);
    lv_style_set_pad_column(s, 4);
    lv_style_set_margin_left(s, -3);
    lv_style_set_margin_right(s, -3);
    lv_style_set_margin_top(s, -2);
    lv_style_set_margin_bottom(s, -1);

    lv_style_init(s = &t->timer_card);
    lv_style_set_bg_color(s, lv_color_white());
    lv_style_set_bg_opa(s, LV_OPA_COVER);
    lv_style_set_pad_row(s, 8);
    lv_style_set_pad_ver(s, 4);
    lv_style_set_translate_y(s, 2);
    lv_style_set_radius(s, 4);

    lv_style_init(s = &t->title_card);
    lv_style_set_pad_column(s, 6);
    lv_style_set_text_font(s, &lv_font_ark_regular_20);

    lv_style_init(s = &t->title_card_label);
    lv_style_set_translate_y(s, 2);

    lv_style_init(s = &t->qr_code_card);
    lv_style_set_radius(s, 4);
    lv_style_set_pad_all(s, 4);
    lv_style_set_bg_color(s, lv_color_white());
    lv_style_set_bg_opa(s, LV_OPA_COVER);

    lv_style_init(s = &t->slider_view);
    lv_style_set_margin_right(s, 4);
    lv_style_set_pad_row(s, 6);
    lv_style_set_layout(s, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(s, LV_FLEX_FLOW_COLUMN_REVERSE);
    lv_style_set_flex_main_place(s, LV_FLEX_ALIGN_START);
    lv_style_set_flex_cross_place(s, LV_FLEX_ALIGN_CENTER);

    lv_style_init(s = &t->slider_view_bar);
    lv_style_set_margin_left(s, 4);
    lv_style_set_margin_right(s, 4);
    lv_style_set_margin_top(s, -2);
    lv_style_set_radius(s, 4);
    lv_style_set_height(s, 12);
    lv_style_set_bg_color(s, lv_color_hex(0x444444));
    lv_style_set_bg_opa(s, LV_OPA_COVER);

    lv_style_init(s = &t->slider_view_text_container);
    lv_style_set_pad_column(s, 3);
    lv_style_set_text_font(s, normal);

    lv_style_init(s = &t->progress_bar);
    lv_style_set_bg_opa(s, 51);
    lv_style_set_radius(s, 3);

    lv_style_init(s = &t->progress_bar_fill);
    lv_style_set_bg_color(s, lv_color_white());
    lv_style_set_bg_opa(s, LV_OPA_COVER);
    lv_style_set_radius(s, 3);

    lv_style_init(s = &t->status_view_icon);
    lv_style_set_align(s, LV_ALIGN_CENTER);
    lv_style_set_y(s, -15);

    lv_style_init(s = &t->status_view_header);
    lv_style_set_align(s, LV_ALIGN_CENTER);
    lv_style_set_y(s, 2);
    lv_style_set_text_color(s, lv_color_white());

    lv_style_init(s = &t->status_view_additional_text);
    lv_style_set_align(s, LV_ALIGN_CENTER);
    lv_style_set_y(s, 15);
    lv_style_set_text_color(s, lv_color_hex(0xAAAAAA));
}

void apply(lv_theme_t* theme, lv_obj_t* obj) {
    ThemeBack* t = reinterpret_cast<ThemeBack*>(theme);
    const lv_style_selector_t main = LV_PART_MAIN | LV_STATE_DEFAULT;
    const lv_style_selector_t focused = LV_PART_MAIN | LV_STATE_FOCUSED;
    const lv_style_selector_t scrollbar = LV_PART_SCROLLBAR;
    auto is = [obj](const lv_obj_class_t& c) { return lv_obj_check_type(obj, &c); };

    if (lv_obj_get_parent(obj) == NULL) {
        lv_obj_add_style(obj, &t->screen, main);
        lv_obj_add_style(obj, &t->scrollbar, scrollbar);
    } else if (is(lv_obj_class) || is(widget_lvgl_class)) {
        lv_obj_add_style(obj, &t->normal, main);
        lv_obj_add_style(obj, &t->scrollbar, scrollbar);
    } else if (is(lv_bar_class)) {
        lv_obj_add_style(obj, &t->normal, main);
        lv_obj_add_style(obj, &t->focused, LV_PART_INDICATOR);
    } else if (is(label_lvgl_class)) {
        lv_obj_add_style(obj, &t->focused, main);
        lv_obj_add_style(obj, &t->scrollbar, scrollbar);
    } else if (is(menu_lvgl_class) || is(submenu_lvgl_class) || is(var_item_list_lvgl_class)) {
        lv_obj_add_style(obj, &t->menu, main);
        lv_obj_add_style(obj, &t->scrollbar, scrollbar);
    } else if (is(menu_item_lvgl_class)) {
        lv_obj_add_style(obj, &t->normal, main);
        lv_obj_add_style(obj, &t->inverted, focused);
        lv_obj_add_style(obj, &t->menu_item, main);
    } else if (is(menu_icon_lvgl_class)) {
        lv_obj_add_style(obj, &t->menu_icon, main);
        lv_obj_add_style(obj, &t->inverted, focused);
    } else if (is(menu_sublabel_lvgl_class)) {
        lv_obj_add_style(obj, &t->transparent, main);
        lv_obj_add_style(obj, &t->inverted, focused);
    } else if (is(menu_arrow_lvgl_class)) {
        lv_obj_add_style(obj, &t->menu_arrow, main);
        lv_obj_add_style(obj, &t->transparent, main);
        lv_obj_add_style(obj, &t->inverted, focused);
    } else if (is(submenu_item_lvgl_class)) {
        lv_obj_add_style(obj, &t->normal, main);
        lv_obj_add_style(obj, &t->inverted, focused);
        lv_obj_add_style(obj, &t->submenu_item, main);
    } else if (is(submenu_cursor_lvgl_class) || is(var_item_cursor_lvgl_class)) {
        lv_obj_add_style(obj, &t->submenu_cursor, main);
    } else if (is(var_item_lvgl_class)) {
        lv_obj_add_style(obj, &t->normal, main);
        lv_obj_add_style(obj, &t->inverted, focused);
        lv_obj_add_style(obj, &t->var_item, main);
    } else if (is(var_item_editor_lvgl_class)) {
        lv_obj_add_style(obj, &t->var_item, main);
        lv_obj_add_style(obj, &t->var_item_editor, main);
        lv_obj_add_style(obj, &t->inverted, LV_PART_MAIN | LV_STATE_EDITED);
    } else if (is(var_item_arrow_lvgl_class)) {
        lv_obj_add_style(obj, &t->normal, LV_PART_MAIN | LV_STATE_DISABLED);
        lv_obj_add_style(obj, &t->menu_arrow, main);
        lv_obj_add_style(obj, &t->menu_arrow, LV_PART_MAIN | LV_STATE_DISABLED);
    }
}

}  // namespace

extern "C" lv_theme_t* lv_theme_back_alloc(lv_display_t* display) {
    ThemeBack* theme = static_cast<ThemeBack*>(lv_malloc_zeroed(sizeof(ThemeBack)));
    lv_theme_bind(&theme->base, display, &lv_font_tiny5_8, &lv_font_ark_regular_10,
                  &lv_font_ark_regular_10, apply);
    styles_init(theme);
    return &theme->base;
}
