/*
 * Builds a list widget whose items are child objects and also members of one focus group. Input
 * reaches the menu through its feed callback, which passes the group and the activation function
 * to the shared list code; that leads to the focused item's callback. Items derive from the plain
 * library object, not from the widget class, so the menu takes input on their behalf.
 */
#include "modules/menu/menu.h"

#include "kelo/check.h"
#include "widget/widget_list.h"

namespace {

void menu_item_activate(lv_obj_t* obj) {
    MenuItem* item = reinterpret_cast<MenuItem*>(obj);
    // A null callback is allowed and makes the item do nothing. The call comes last because the
    // callback may free the menu, and this item with it.
    if (item->callback) {
        item->callback(item->index, item->context);
    }
}

bool menu_input(Widget* widget, const InputEvent* event) {
    return widget_list_input(reinterpret_cast<Menu*>(widget)->group, event, menu_item_activate);
}

void menu_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Menu* menu = reinterpret_cast<Menu*>(obj);
    menu->group = widget_list_construct(obj);
    menu->base.input_feed_callback = menu_input;
}

void menu_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    // The library deletes children before their parent's destructor runs, so the items have
    // already left the group when it goes.
    lv_group_delete(reinterpret_cast<Menu*>(obj)->group);
}

void menu_item_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    MenuItem* item = reinterpret_cast<MenuItem*>(obj);
    widget_list_item_construct(obj);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
    // Creation order is display order: icon, label, sub-label, arrow.
    item->icon = widget_create_child(&menu_icon_lvgl_class, obj);
    item->label = lv_label_create(obj);
    // The label takes the free width of the row, which pushes the sub-label and arrow to the far
    // end.
    lv_obj_set_flex_grow(item->label, 1);
    item->sub_label = widget_create_child(&menu_sublabel_lvgl_class, obj);
    lv_label_set_long_mode(item->sub_label, LV_LABEL_LONG_MODE_CLIP);
    item->arrow = widget_create_child(&menu_arrow_lvgl_class, obj);
}

void menu_item_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK) {
        return;
    }
    MenuItem* item = reinterpret_cast<MenuItem*>(lv_event_get_current_target_obj(e));
    // The main label is not among the parts handed on with the event.
    lv_obj_t* const parts[] = {item->icon, item->sub_label, item->arrow};
    widget_list_item_focus_parts(e, parts, 3);
}

}  // namespace

extern "C" {

const lv_obj_class_t menu_lvgl_class = widget_class({
    .base_class = &widget_lvgl_class,
    .name = "widget-menu",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .instance_size = sizeof(Menu),
    .constructor_cb = menu_constructor,
    .destructor_cb = menu_destructor,
});

const lv_obj_class_t menu_item_lvgl_class = widget_class({
    .base_class = &lv_obj_class,
    .name = "menu-item",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(MenuItem),
    .constructor_cb = menu_item_constructor,
    .event_cb = menu_item_event,
});

WIDGET_STYLING_CLASS(menu_icon_lvgl_class, lv_image_class, "menu-icon")
WIDGET_STYLING_CLASS(menu_sublabel_lvgl_class, lv_label_class, "menu-sublabel")
WIDGET_STYLING_CLASS(menu_arrow_lvgl_class, lv_label_class, "menu-arrow")

Menu* menu_alloc(Widget* parent) {
    kelo_check(parent);
    return reinterpret_cast<Menu*>(widget_create_child(&menu_lvgl_class, &parent->base));
}

void menu_free(Menu* menu) {
    kelo_check(menu);
    lv_obj_delete(&menu->base.base);
}

MenuItem* menu_add_item(Menu* menu, const char* label, uint32_t index, MenuItemCallback callback,
                        void* context) {
    kelo_check(menu && label);
    MenuItem* item =
        reinterpret_cast<MenuItem*>(widget_create_child(&menu_item_lvgl_class, &menu->base.base));
    // The library copies the text, so the caller's string need not outlive this call.
    lv_label_set_text(item->label, label);
    // The caller's own number, passed back as given: it is neither checked for duplicates nor tied
    // to the item's position.
    item->index = index;
    item->callback = callback;
    item->context = context;
    // Joins the group last, since the first item takes the focus at once and should be complete by
    // then.
    lv_group_add_obj(menu->group, &item->base);
    return item;
}

}  // extern "C"
