/*
 * Builds a list widget from two-part items, a cursor and a label, on the same shared list code as
 * the menu. The submenu owns a focus group that tracks the items, while the object tree owns the
 * items themselves. A key goes from the feed callback to the list code with that group, and an
 * activation ends in the focused item's callback.
 */
#include "modules/submenu/submenu.h"

#include "kelo/check.h"
#include "widget/widget_list.h"

namespace {

void submenu_item_activate(lv_obj_t* obj) {
    SubmenuItem* item = reinterpret_cast<SubmenuItem*>(obj);
    // The callback is optional. Nothing may use the item after the call, as the callback can free
    // the whole submenu.
    if (item->callback) {
        item->callback(item->index, item->context);
    }
}

bool submenu_input(Widget* widget, const InputEvent* event) {
    // The result tells the caller whether the key was consumed; one that was not passes on to the
    // layer's callbacks.
    return widget_list_input(reinterpret_cast<Submenu*>(widget)->group, event,
                             submenu_item_activate);
}

void submenu_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Submenu* submenu = reinterpret_cast<Submenu*>(obj);
    // The group must exist before submenu_add_item or any input uses it, so it is made with the
    // object.
    submenu->group = widget_list_construct(obj);
    submenu->base.input_feed_callback = submenu_input;
}

void submenu_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    // Deleting the submenu does not delete its group, which is no part of the object tree and has
    // to be released here.
    lv_group_delete(reinterpret_cast<Submenu*>(obj)->group);
}

void submenu_item_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    SubmenuItem* item = reinterpret_cast<SubmenuItem*>(obj);
    widget_list_item_construct(obj);
    item->cursor = widget_create_child(&submenu_cursor_lvgl_class, obj);
    lv_label_set_text(item->cursor, "\xe2\x96\xb9");  // U+25B9
    item->label = lv_label_create(obj);
    // Long text continues on further lines, and the item's content-sized height grows with them.
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_MODE_WRAP);
}

void submenu_item_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    // Stops if the base handler reports that the object did not survive the event.
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK) {
        return;
    }
    SubmenuItem* item = reinterpret_cast<SubmenuItem*>(lv_event_get_current_target_obj(e));
    // The single cursor pointer serves as an array of one part.
    widget_list_item_focus_parts(e, &item->cursor, 1);
}

}  // namespace

extern "C" {

const lv_obj_class_t submenu_lvgl_class = widget_class({
    .base_class = &widget_lvgl_class,
    .name = "widget-submenu",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .instance_size = sizeof(Submenu),
    .constructor_cb = submenu_constructor,
    .destructor_cb = submenu_destructor,
});

const lv_obj_class_t submenu_item_lvgl_class = widget_class({
    .base_class = &lv_obj_class,
    .name = "submenu-item",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(SubmenuItem),
    .constructor_cb = submenu_item_constructor,
    .event_cb = submenu_item_event,
});

WIDGET_STYLING_CLASS(submenu_cursor_lvgl_class, lv_label_class, "submenu-cursor")

Submenu* submenu_alloc(Widget* parent) {
    kelo_check(parent);
    return reinterpret_cast<Submenu*>(widget_create_child(&submenu_lvgl_class, &parent->base));
}

void submenu_free(Submenu* submenu) {
    kelo_check(submenu);
    // Takes the items along as children, so SubmenuItem pointers held by the caller end here too.
    lv_obj_delete(&submenu->base.base);
}

SubmenuItem* submenu_add_item(Submenu* submenu, const char* label, uint32_t index,
                              SubmenuItemCallback callback, void* context) {
    kelo_check(submenu && label);
    SubmenuItem* item = reinterpret_cast<SubmenuItem*>(
        widget_create_child(&submenu_item_lvgl_class, &submenu->base.base));
    // The text is copied by the library label; a temporary string is fine.
    lv_label_set_text(item->label, label);
    item->index = index;
    item->callback = callback;
    item->context = context;
    // Adding the first item focuses it and sends it an event immediately, so its fields are filled
    // in before this.
    lv_group_add_obj(submenu->group, &item->base);
    return item;
}

}  // extern "C"
