// Themes: applying a display's theme to new objects, and its fonts.
#include "lv_private.h"

namespace {

// Parents run first, so a derived theme's callback comes last and can override what its parent
// set. The chain must not loop back on itself, or the recursion would not end.
void apply_chain(lv_theme_t *th, lv_obj_t *obj) {
    if (th->parent != nullptr)
        apply_chain(th->parent, obj);
    if (th->apply_cb != nullptr)
        th->apply_cb(th, obj);
}

// A theme-inheritable class is styled as its base class first.
void apply_with_base(lv_theme_t *th, lv_obj_t *obj) {
    const lv_obj_class_t *cls = obj->class_p;
    if (cls->base_class != nullptr &&
        cls->theme_inheritable == LV_OBJ_CLASS_THEME_INHERITABLE_TRUE) {
        // The callbacks see the base class in class_p while the recursion runs. For C based on B
        // based on A, with C and B inheritable, the chain runs as A, then B, then C; each level
        // restores class_p before its own turn.
        obj->class_p = cls->base_class;
        apply_with_base(th, obj);
        obj->class_p = cls;
    }
    apply_chain(th, obj);
}

}  // namespace

extern "C" {

// A null object selects the default display. The result is null when there is no display or it has
// no theme.
lv_theme_t *lv_theme_get_from_obj(lv_obj_t *obj) {
    lv_display_t *disp = obj != nullptr ? lv_obj_get_display(obj) : lv_display_get_default();
    return disp != nullptr ? disp->theme : nullptr;
}

void lv_theme_apply(lv_obj_t *obj) {
    lv_theme_t *th = lv_theme_get_from_obj(obj);
    if (th == nullptr)
        return;
    apply_with_base(th, obj);
}

void lv_theme_set_parent(lv_theme_t *new_theme, lv_theme_t *parent) {
    new_theme->parent = parent;
}
void lv_theme_set_apply_cb(lv_theme_t *theme, lv_theme_apply_cb_t apply_cb) {
    theme->apply_cb = apply_cb;
}

const lv_font_t *lv_theme_get_font_small(lv_obj_t *obj) {
    lv_theme_t *th = lv_theme_get_from_obj(obj);
    // The default font covers both a missing theme and a theme that leaves this font unset.
    return th != nullptr && th->font_small != nullptr ? th->font_small : LV_FONT_DEFAULT;
}
const lv_font_t *lv_theme_get_font_normal(lv_obj_t *obj) {
    lv_theme_t *th = lv_theme_get_from_obj(obj);
    return th != nullptr && th->font_normal != nullptr ? th->font_normal : LV_FONT_DEFAULT;
}
const lv_font_t *lv_theme_get_font_large(lv_obj_t *obj) {
    lv_theme_t *th = lv_theme_get_from_obj(obj);
    return th != nullptr && th->font_large != nullptr ? th->font_large : LV_FONT_DEFAULT;
}
lv_color_t lv_theme_get_color_primary(lv_obj_t *obj) {
    lv_theme_t *th = lv_theme_get_from_obj(obj);
    // Black is returned only when there is no theme; a theme's colour is used as it stands.
    return th != nullptr ? th->color_primary : lv_color_black();
}
lv_color_t lv_theme_get_color_secondary(lv_obj_t *obj) {
    lv_theme_t *th = lv_theme_get_from_obj(obj);
    return th != nullptr ? th->color_secondary : lv_color_black();
}

}  // extern "C"
