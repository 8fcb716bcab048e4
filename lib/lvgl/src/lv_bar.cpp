// The bar: a track (main part) and an indicator showing the value.
#include "lv_private.h"

namespace {

// Keeps a value within a range and draws it as a filled share of the track. Creation goes through
// lv_bar_class, whose constructor sets the range to 0..100; the setters then keep min <= value <=
// max and invalidate the object, and the draw event turns the three numbers into an indicator
// rectangle.
struct lv_bar_t {
    // Must stay the first member: the casts between lv_obj_t * and lv_bar_t * rely on both having
    // the same address.
    lv_obj_t obj;
    int32_t min;
    int32_t max;
    int32_t value;
};

// Drops const so that the getters and setters can share one checked cast; the getters only read
// through it.
lv_bar_t *as_bar(const lv_obj_t *obj) {
    LV_ASSERT(lv_obj_has_class(obj, &lv_bar_class));
    return reinterpret_cast<lv_bar_t *>(const_cast<lv_obj_t *>(obj));
}

void bar_constructor(const lv_obj_class_t *class_p, lv_obj_t *obj) {
    (void)class_p;
    lv_bar_t *b = reinterpret_cast<lv_bar_t *>(obj);
    b->min = 0;
    b->max = 100;
    b->value = 0;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CHECKABLE | LV_OBJ_FLAG_SCROLLABLE);
}

void bar_event(const lv_obj_class_t *class_p, lv_event_t *e) {
    // The base class handles the event first, so its drawing lies beneath the indicator. Any
    // result but OK ends the handling before obj is used.
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK)
        return;
    if (lv_event_get_code(e) != LV_EVENT_DRAW_MAIN)
        return;
    lv_obj_t *obj = lv_event_get_current_target_obj(e);
    lv_bar_t *b = reinterpret_cast<lv_bar_t *>(obj);
    lv_area_t ind;
    lv_obj_get_content_coords(obj, &ind);
    int32_t w = lv_area_get_width(&ind);
    int32_t range = b->max - b->min;
    // Widens to 64 bits before multiplying by the width, then rounds down: value 25 in 0..100 on
    // 200 pixels gives 25 * 200 / 100 = 50. An empty range (min equal to max) gives 0 instead of
    // dividing by zero.
    int32_t len =
        range > 0 ? static_cast<int32_t>(static_cast<int64_t>(b->value - b->min) * w / range) : 0;
    // Also reached by small values: 1 in 0..1000 on 200 pixels rounds down to 0, and nothing is
    // drawn.
    if (len <= 0)
        return;
    // x2 is inclusive, hence the -1: 50 pixels from x1 = 10 end at 59.
    ind.x2 = ind.x1 + len - 1;
    lv_draw_rect_dsc_t d;
    lv::obj_init_draw_rect_dsc(obj, LV_PART_INDICATOR, &d);
    lv_draw_rect(lv_event_get_layer(e), &d, &ind);
}

}  // namespace

extern "C" {

const lv_obj_class_t lv_bar_class = {
    &lv_obj_class,
    bar_constructor,
    nullptr,
    bar_event,
    nullptr,
    "bar",
    100,
    10,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
    sizeof(lv_bar_t),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t *lv_bar_create(lv_obj_t *parent) {
    lv_obj_t *obj = lv_obj_class_create_obj(&lv_bar_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// Compares after clamping, so setting 150 on a 0..100 bar already at 100 causes no redraw.
void lv_bar_set_value(lv_obj_t *obj, int32_t value, lv_anim_enable_t anim) {
    (void)anim;  // shown at once
    lv_bar_t *b = as_bar(obj);
    value = lv::clamp(value, b->min, b->max);
    if (value == b->value)
        return;
    b->value = value;
    lv_obj_invalidate(obj);
}

void lv_bar_set_range(lv_obj_t *obj, int32_t min, int32_t max) {
    lv_bar_t *b = as_bar(obj);
    LV_ASSERT(min <= max);
    b->min = min;
    b->max = max;
    // Restores the invariant for the new bounds: a value of 80 becomes 50 under 0..50. The redraw
    // follows even if the value stays, since its share of the range may differ.
    b->value = lv::clamp(b->value, min, max);
    lv_obj_invalidate(obj);
}

int32_t lv_bar_get_value(const lv_obj_t *obj) {
    return as_bar(obj)->value;
}
int32_t lv_bar_get_min_value(const lv_obj_t *obj) {
    return as_bar(obj)->min;
}
int32_t lv_bar_get_max_value(const lv_obj_t *obj) {
    return as_bar(obj)->max;
}

}  // extern "C"
