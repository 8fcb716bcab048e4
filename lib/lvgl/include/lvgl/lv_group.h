/* Focus groups. */
#pragma once

#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*lv_group_focus_cb_t)(lv_group_t *group);

/** An ordered set of objects of which one has the focus. Focusing adds
 *  LV_STATE_FOCUSED and sends LV_EVENT_FOCUSED to the new object (which
 *  scrolls into view with LV_OBJ_FLAG_SCROLL_ON_FOCUS), and removes the
 *  focused and edited states and sends LV_EVENT_DEFOCUSED to the old. */
struct lv_group_t {
    lv_obj_t **objs;
    uint32_t obj_cnt;
    lv_obj_t *focused;
    lv_group_focus_cb_t focus_cb;
    void *user_data;
    uint8_t wrap : 1;
    uint8_t editing : 1;
};

/** A new group; it wraps around at its ends until lv_group_set_wrap. */
lv_group_t *lv_group_create(void);
/** Removes every object (they lose focus) and frees the group. */
void lv_group_delete(lv_group_t *group);
void lv_group_set_default(lv_group_t *group);
lv_group_t *lv_group_get_default(void);
/** Appends obj (leaving a previous group); the first object gets focus. */
void lv_group_add_obj(lv_group_t *group, lv_obj_t *obj);
/** Removes obj from its group; the focus moves to the next object. */
void lv_group_remove_obj(lv_obj_t *obj);
void lv_group_remove_all_objs(lv_group_t *group);
void lv_group_focus_obj(lv_obj_t *obj);
/** Moves the focus to the next (previous) object; at an end it wraps
 *  around if the group wraps, otherwise stays. Hidden objects are
 *  skipped. */
void lv_group_focus_next(lv_group_t *group);
void lv_group_focus_prev(lv_group_t *group);
void lv_group_set_wrap(lv_group_t *group, bool en);
bool lv_group_get_wrap(lv_group_t *group);
/** Editing mode: the focused object gets LV_STATE_EDITED. */
void lv_group_set_editing(lv_group_t *group, bool edit);
bool lv_group_get_editing(const lv_group_t *group);
lv_obj_t *lv_group_get_focused(const lv_group_t *group);
uint32_t lv_group_get_obj_count(lv_group_t *group);
lv_obj_t *lv_group_get_obj_by_index(lv_group_t *group, uint32_t index);
void lv_group_set_focus_cb(lv_group_t *group, lv_group_focus_cb_t focus_cb);
void lv_group_set_user_data(lv_group_t *group, void *user_data);
void *lv_group_get_user_data(lv_group_t *group);
lv_group_t *lv_obj_get_group(const lv_obj_t *obj);

#ifdef __cplusplus
}
#endif
