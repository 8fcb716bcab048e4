// Focus groups.
#include "lv_private.h"

namespace {

// Returns the position in focus order, or -1 when the object is not in the group.
int32_t index_of(const lv_group_t *g, const lv_obj_t *obj) {
    for (uint32_t i = 0; i < g->obj_cnt; i++) {
        if (g->objs[i] == obj)
            return static_cast<int32_t>(i);
    }
    return -1;
}

void focus(lv_group_t *g, lv_obj_t *obj) {
    if (g->focused == obj)
        return;
    lv_obj_t *old = g->focused;
    // The new focus is stored before any event goes out, so a handler that asks the group sees the
    // new object, and a nested focus change is not overwritten later.
    g->focused = obj;
    if (old != nullptr) {
        lv_obj_remove_state(old, LV_STATE_FOCUSED | LV_STATE_EDITED);
        lv_obj_send_event(old, LV_EVENT_DEFOCUSED, nullptr);
    }
    // The defocused object's handler may have moved the focus on.
    if (g->focused != obj || obj == nullptr)
        return;
    // Edit mode belongs to the group, so it moves along with the focus to the new object.
    lv_obj_add_state(obj, g->editing ? (LV_STATE_FOCUSED | LV_STATE_EDITED) : LV_STATE_FOCUSED);
    // An invalid result means the object was deleted by its handler, so the group callback is not
    // told about it.
    if (lv_obj_send_event(obj, LV_EVENT_FOCUSED, nullptr) == LV_RESULT_INVALID)
        return;
    if (g->focus_cb != nullptr)
        g->focus_cb(g);
}

// Steps from the focused object in one direction, skipping hidden objects.
void focus_step(lv_group_t *g, int32_t step) {
    if (g->obj_cnt == 0)
        return;
    int32_t n = static_cast<int32_t>(g->obj_cnt);
    // Without a focus the walk starts just outside the list: stepping forward from -1 lands on 0,
    // stepping back from n lands on n - 1.
    int32_t cur = g->focused != nullptr ? index_of(g, g->focused) : (step > 0 ? -1 : n);
    int32_t i = cur;
    for (int32_t tries = 0; tries < n; tries++) {
        i += step;
        if (i < 0 || i >= n) {
            if (!g->wrap)
                return;
            // Adding n keeps the remainder positive: with n = 3, index -1 becomes 2 and index 3
            // becomes 0.
            i = (i + n) % n;
        }
        // Back at the start, so all other objects are hidden and the focus stays. When nothing was
        // focused this cannot match, and the limit of n tries ends the loop.
        if (i == cur)
            return;
        if (!lv_obj_has_flag(g->objs[i], LV_OBJ_FLAG_HIDDEN)) {
            focus(g, g->objs[i]);
            return;
        }
    }
}

}  // namespace

extern "C" {

lv_group_t *lv_group_create(void) {
    lv_group_t *g = static_cast<lv_group_t *>(lv_malloc_zeroed(sizeof(lv_group_t)));
    // Stepping wraps around by default. The zeroed rest means no objects, no focus and no edit
    // mode.
    g->wrap = 1;
    return g;
}

void lv_group_delete(lv_group_t *group) {
    if (group == nullptr)
        return;
    // The objects outlive the group; they are detached first so that none keeps a pointer to freed
    // memory.
    lv_group_remove_all_objs(group);
    if (lv_global.group_default == group)
        lv_global.group_default = nullptr;
    lv_free(group);
}

void lv_group_set_default(lv_group_t *group) {
    lv_global.group_default = group;
}
lv_group_t *lv_group_get_default(void) {
    return lv_global.group_default;
}

void lv_group_add_obj(lv_group_t *group, lv_obj_t *obj) {
    LV_ASSERT_NULL(group);
    LV_ASSERT_NULL(obj);
    // Adding an object again changes nothing, so it cannot appear in the list twice.
    if (obj->group == group)
        return;
    // An object is in one group at a time. Leaving the old group can move that group's focus and
    // send events.
    if (obj->group != nullptr)
        lv_group_remove_obj(obj);
    obj->group = group;
    lv::array_append(group->objs, group->obj_cnt, obj);
    // The first object of a group without a focus gets it at once. It is in the list by now, so
    // its handlers find a complete group.
    if (group->focused == nullptr)
        focus(group, obj);
}

void lv_group_remove_obj(lv_obj_t *obj) {
    lv_group_t *g = obj->group;
    if (g == nullptr)
        return;
    if (g->focused == obj) {
        int32_t i = index_of(g, obj);
        lv_obj_t *next = nullptr;
        // The next object takes over, or the previous one when the last is removed: of three
        // objects, index 1 hands over to 2, and index 2 to 1. Hidden objects are not skipped here.
        if (g->obj_cnt > 1)
            next = g->objs[i + 1 < static_cast<int32_t>(g->obj_cnt) ? i + 1 : i - 1];
        // An object under deletion must not get a state change or an event, so it is dropped
        // before focus() could treat it as the old focus.
        if (obj->is_deleting) {
            g->focused = nullptr;
        }
        focus(g, next);
    }
    // Removed after the focus change, because the neighbour was looked up by its place in the full
    // list.
    lv::array_remove(g->objs, g->obj_cnt, obj);
    obj->group = nullptr;
}

void lv_group_remove_all_objs(lv_group_t *group) {
    // Here the focus is given up and not passed on, so one object at most gets an event. An object
    // being deleted gets none.
    if (group->focused != nullptr && !group->focused->is_deleting) {
        lv_obj_remove_state(group->focused, LV_STATE_FOCUSED | LV_STATE_EDITED);
        lv_obj_send_event(group->focused, LV_EVENT_DEFOCUSED, nullptr);
    }
    group->focused = nullptr;
    for (uint32_t i = 0; i < group->obj_cnt; i++)
        group->objs[i]->group = nullptr;
    lv_free(group->objs);
    group->objs = nullptr;
    group->obj_cnt = 0;
}

void lv_group_focus_obj(lv_obj_t *obj) {
    if (obj == nullptr || obj->group == nullptr)
        return;
    focus(obj->group, obj);
}

void lv_group_focus_next(lv_group_t *group) {
    focus_step(group, 1);
}
void lv_group_focus_prev(lv_group_t *group) {
    focus_step(group, -1);
}
void lv_group_set_wrap(lv_group_t *group, bool en) {
    group->wrap = en ? 1 : 0;
}
bool lv_group_get_wrap(lv_group_t *group) {
    return group->wrap != 0;
}

void lv_group_set_editing(lv_group_t *group, bool edit) {
    // Stored even without a focused object; focus() applies it to the next one.
    group->editing = edit ? 1 : 0;
    if (group->focused == nullptr)
        return;
    lv_obj_set_state(group->focused, LV_STATE_EDITED, edit);
}

bool lv_group_get_editing(const lv_group_t *group) {
    return group->editing != 0;
}
lv_obj_t *lv_group_get_focused(const lv_group_t *group) {
    return group->focused;
}
uint32_t lv_group_get_obj_count(lv_group_t *group) {
    return group->obj_cnt;
}
lv_obj_t *lv_group_get_obj_by_index(lv_group_t *group, uint32_t index) {
    // An index past the end gives null.
    return index < group->obj_cnt ? group->objs[index] : nullptr;
}
void lv_group_set_focus_cb(lv_group_t *group, lv_group_focus_cb_t focus_cb) {
    group->focus_cb = focus_cb;
}
void lv_group_set_user_data(lv_group_t *group, void *user_data) {
    group->user_data = user_data;
}
void *lv_group_get_user_data(lv_group_t *group) {
    return group->user_data;
}
lv_group_t *lv_obj_get_group(const lv_obj_t *obj) {
    return obj->group;
}

}  // extern "C"
