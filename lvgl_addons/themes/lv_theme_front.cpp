#include "lv_theme_front.h"

#include "lv_theme_classes.h"

namespace {

struct ThemeFront {
    lv_theme_t base;
    lv_style_t screen, normal, focused, disabled, transparent, scrollbar, menu_item, menu_icon,
        menu_sublabel, menu_arrow, submenu, submenu_cursor, var_item_editor, timer_label,
        margin_right, title_card, slider_view, slider_view_image, slider_view_text_container,
        progress_bar, progress_bar_fill, status_view_icon, status_view_header,
        status_view_additional_text;
};

void styles_init(ThemeFront* t) {
    lv_style_t* s;

    lv_style_init(s = &t->screen);
    lv_style_set_bg_color(s, lv_color_black());
    lv_style_set_bg_opa(s, LV_OPA_COVER);

    lv_style_init(s = &t->normal);
    lv_style_set_text_color(s, lv_color_hex(0x666666));
    lv_style_set_text_opa(s, LV_OPA_COVER);
    lv_style_set_text_font(s, t->base.font_normal);

    lv_style_init(s = &t->focused);
    lv_style_set_text_color(s, lv_color_white());
    lv_style_set_text_opa(s, LV_OPA_COVER);

    lv_style_init(s = &t->disabled);
    lv_style_set_text_opa(s, 127);
    lv_style_set_image_opa(s, 127);

    lv_style_init(s = &t->transparent);
    lv_style_set_bg_opa(s, LV_OPA_TRANSP);
    lv_style_set_text_opa(s, LV_OPA_TRANSP);
    lv_style_set_image_opa(s, LV_OPA_TRANSP);

    lv_style_init(s = &t->scrollbar);
    lv_style_set_bg_color(s, lv_color_white());
    lv_style_set_bg_opa(s, LV_OPA_COVER);
    lv_style_set_width(s, 0);

    lv_style_init(s = &t->menu_item);
    lv_style_set_pad_all(s, 0);

    lv_style_init(s = &t->menu_icon);
    lv_style_set_image_opa(s, LV_OPA_COVER);

    lv_style_init(s = &t->menu_sublabel);
    lv_style_set_max_width(s, 26);

    lv_style_init(s = &t->menu_arrow);
    lv_style_set_pad_left(s, 1);

    lv_style_init(s = &t->submenu);
    lv_style_set_pad_row(s, 1);

    lv_style_init(s = &t->submenu_cursor);
    lv_style_set_pad_left(s, 2);
    lv_style_set_pad_right(s, 1);

    lv_style_init(s = &t->var_item_editor);
    lv_style_set_pad_column(s, 2);

    lv_style_init(s = &t->timer_label);
    lv_style_set_pad_row(s, 1);
    lv_style_set_text_color(s, lv_color_white());

    lv_style_init(s = &t->margin_right);
    lv_style_set_margin_right(s, 2);

    lv_style_init(s = &t->title_card);
    lv_style_set_pad_column(s, 2);
    lv_style_set_text_font(s, &lv_font_ark_regular_10);

    lv_style_init(s = &t->slider_view);
    lv_style_set_pad_all(s, 1);

    lv_style_init(s = &t->slider_view_image);
    lv_style_set_align(s, LV_ALIGN_LEFT_MID);
    lv_style_set_translate_x(s, 1);
    lv_style_set_translate_y(s, -1);

    lv_style_init(s = &t->slider_view_text_container);
    lv_style_set_pad_column(s, 3);
    lv_style_set_align(s, LV_ALIGN_RIGHT_MID);
    lv_style_set_translate_x(s, -1);
    lv_style_set_text_font(s, &lv_font_ark_regular_10);

    lv_style_init(s = &t->progress_bar);
    lv_style_set_bg_color(s, lv_color_hex(0x333333));
    lv_style_set_bg_opa(s, LV_OPA_COVER);

    lv_style_init(s = &t->progress_bar_fill);
    lv_style_set_bg_opa(s, LV_OPA_COVER);
    lv_style_set_bg_color(s, lv_color_hex(0x104224));
    lv_style_set_bg_grad_color(s, lv_color_hex(0x16A34A));
    lv_style_set_bg_grad_dir(s, LV_GRAD_DIR_HOR);

    lv_style_init(s = &t->status_view_icon);
    lv_style_set_align(s, LV_ALIGN_LEFT_MID);

    lv_style_init(s = &t->status_view_header);
    lv_style_set_align(s, LV_ALIGN_LEFT_MID);
    lv_style_set_x(s, 10);
    lv_style_set_text_color(s, lv_color_white());

    lv_style_init(s = &t->status_view_additional_text);
    lv_style_set_align(s, LV_ALIGN_LEFT_MID);
    lv_style_set_x(s, 10);
    lv_style_set_text_color(s, lv_color_hex(0x666666));
}

void apply(lv_theme_t* theme, lv_obj_t* obj) {
    ThemeFront* t = reinterpret_cast<ThemeFront*>(theme);
    const lv_style_selector_t main = LV_PART_MAIN | LV_STATE_DEFAULT;
    const lv_style_selector_t focused = LV_PART_MAIN | LV_STATE_FOCUSED;
    const lv_style_selector_t scrollbar = LV_PART_SCROLLBAR;
    auto is = [obj](const lv_obj_class_t& c) { return lv_obj_check_type(obj, &c); };

    if (lv_obj_get_parent(obj) == NULL) {
        lv_obj_add_style(obj, &t->screen, main);
        lv_obj_add_style(obj, &t->scrollbar, scrollbar);
    } else if (is(lv_obj_class)) {
        lv_obj_add_style(obj, &t->normal, main);
        lv_obj_add_style(obj, &t->scrollbar, scrollbar);
    } else if (is(lv_bar_class)) {
        lv_obj_add_style(obj, &t->normal, main);
        lv_obj_add_style(obj, &t->focused, LV_PART_INDICATOR);
    } else if (is(widget_lvgl_class)) {
        lv_obj_add_style(obj, &t->normal, main);
    } else if (is(label_lvgl_class)) {
        lv_obj_add_style(obj, &t->focused, main);
    } else if (is(menu_lvgl_class)) {
        lv_obj_set_scroll_snap_y(obj, LV_SCROLL_SNAP_CENTER);
    } else if (is(menu_item_lvgl_class)) {
        lv_obj_add_style(obj, &t->normal, main);
        lv_obj_add_style(obj, &t->menu_item, main);
        lv_obj_add_style(obj, &t->focused, focused);
    } else if (is(menu_icon_lvgl_class)) {
        lv_obj_add_style(obj, &t->menu_icon, focused);
        lv_obj_add_style(obj, &t->transparent, main);
        lv_obj_add_style(obj, &t->margin_right, main);
        lv_obj_add_style(obj, &t->margin_right, focused);
    } else if (is(menu_sublabel_lvgl_class)) {
        lv_obj_add_style(obj, &t->menu_sublabel, main);
        lv_obj_add_style(obj, &t->transparent, main);
        lv_obj_add_style(obj, &t->focused, focused);
    } else if (is(menu_arrow_lvgl_class)) {
        lv_obj_add_style(obj, &t->menu_arrow, main);
        lv_obj_add_style(obj, &t->transparent, main);
        lv_obj_add_style(obj, &t->focused, focused);
    } else if (is(submenu_lvgl_class)) {
        lv_obj_set_scroll_snap_y(obj, LV_SCROLL_SNAP_CENTER);
        lv_obj_add_style(obj, &t->normal, main);
        lv_obj_add_style(obj, &t->submenu, main);
        lv_obj_add_style(obj, &t->scrollbar, scrollbar);
    } else if (is(submenu_item_lvgl_class)) {
        lv_obj_add_style(obj, &t->focused, focused);
    } else if (is(submenu_cursor_lvgl_class)) {
        lv_obj_add_style(obj, &t->transparent, main);
        lv_obj_add_style(obj, &t->focused, focused);
        lv_obj_add_style(obj, &t->submenu_cursor, main);
    } else if (is(var_item_list_lvgl_class)) {
        lv_obj_set_scroll_snap_y(obj, LV_SCROLL_SNAP_CENTER);
        lv_obj_add_style(obj, &t->normal, main);
        lv_obj_add_style(obj, &t->scrollbar, scrollbar);
    } else if (is(var_item_lvgl_class)) {
        lv_obj_add_style(obj, &t->normal, main);
        lv_obj_add_style(obj, &t->focused, focused);
    } else if (is(var_item_editor_lvgl_class)) {
        lv_obj_add_style(obj, &t->normal, main);
        lv_obj_add_style(obj, &t->focused, LV_PART_MAIN | LV_STATE_EDITED);
        lv_obj_add_style(obj, &t->var_item_editor, main);
    }
}

}  // namespace

extern "C" lv_theme_t* lv_theme_front_alloc(lv_display_t* display) {
    ThemeFront* theme = static_cast<ThemeFront*>(lv_malloc_zeroed(sizeof(ThemeFront)));
    lv_theme_bind(&theme->base, display, &lv_font_tiny_6, &lv_font_tiny5_8,
                  &lv_font_ark_numerals_regular_10, apply);
    styles_init(theme);
    return &theme->base;
}
