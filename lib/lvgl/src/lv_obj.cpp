// Objects: classes, creation and deletion, the tree, flags, states, events
// and styles on objects, invalidation, and the plain object's drawing.
#include <string.h>

#include "lv_private.h"

namespace {

// Zero means the class adds no fields of its own, so the nearest base with a size decides. A class
// with a larger struct must state its size, or its objects are allocated too small.
uint32_t instance_size(const lv_obj_class_t *c) {
    for (; c != nullptr; c = c->base_class) {
        if (c->instance_size != 0)
            return c->instance_size;
    }
    return sizeof(lv_obj_t);
}

// Constructors base first, with class_p showing the class being built.
void construct(lv_obj_t *obj) {
    const lv_obj_class_t *cls = obj->class_p;
    if (cls->base_class != nullptr) {
        // Events sent during a base constructor start at obj->class_p, so they can't reach a
        // derived handler whose own constructor hasn't run yet. The recursion restores each class
        // on its way back.
        obj->class_p = cls->base_class;
        construct(obj);
    }
    obj->class_p = cls;
    if (cls->constructor_cb != nullptr)
        cls->constructor_cb(cls, obj);
}

lv_result_t run_user_cbs(lv_obj_t *obj, lv_event_t *e, bool preprocess) {
    for (uint32_t i = 0; i < obj->event_cnt; i++) {
        // Copied, because the callback may add another one and so move the array.
        lv_event_dsc_t dsc = obj->events[i];
        bool pre = (dsc.filter & LV_EVENT_PREPROCESS) != 0;
        lv_event_code_t filter = static_cast<lv_event_code_t>(dsc.filter & ~LV_EVENT_PREPROCESS);
        if (pre != preprocess || dsc.cb == nullptr)
            continue;
        if (filter != LV_EVENT_ALL && filter != e->code)
            continue;
        e->user_data = dsc.user_data;
        dsc.cb(e);
        // Checked before the loop reads obj again: after a deletion obj is freed memory.
        if (e->deleted)
            return LV_RESULT_INVALID;
        if (e->stop_processing)
            break;
    }
    return LV_RESULT_OK;
}

// Runs one event on one object in a fixed order: preprocess callbacks, class handlers, ordinary
// callbacks. It then repeats on the parent if the object bubbles events. The result is invalid
// when a target was deleted on the way, and in that case obj is not touched again.
lv_result_t event_send_core(lv_event_t *e) {
    lv_obj_t *obj = static_cast<lv_obj_t *>(e->current_target);
    // The stack links events that are still being handled, nested ones included, so that a
    // deletion can find and mark them.
    e->prev = lv_global.event_stack;
    lv_global.event_stack = e;
    // Reset for each object, so stopping the processing at a child doesn't keep the parent from
    // handling a bubbled event. Only stop_bubbling does that.
    e->stop_processing = 0;
    lv_result_t res = run_user_cbs(obj, e, true);
    if (res == LV_RESULT_OK && !e->stop_processing)
        res = lv_obj_event_base(nullptr, e);
    if (res == LV_RESULT_OK && !e->stop_processing)
        res = run_user_cbs(obj, e, false);
    lv_global.event_stack = e->prev;
    if (res == LV_RESULT_OK && !e->stop_bubbling &&
        lv_obj_has_flag(obj, LV_OBJ_FLAG_EVENT_BUBBLE) && obj->parent != nullptr) {
        // Only the current target moves up; the original target stays the object the event was
        // sent to.
        e->current_target = obj->parent;
        return event_send_core(e);
    }
    return res;
}

void unlink(lv_obj_t *obj) {
    // An object without a parent is a screen, and is listed by its display instead.
    if (obj->parent != nullptr) {
        lv::array_remove(obj->parent->children, obj->parent->child_cnt, obj);
    } else if (obj->display != nullptr) {
        lv::display_remove_screen(obj->display, obj);
    }
}

void free_styles(lv_obj_t *obj) {
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        // Only local styles belong to the object. Styles from lv_obj_add_style() are the caller's
        // and may be in use elsewhere.
        if (obj->styles[i].is_local) {
            lv_style_reset(obj->styles[i].style);
            lv_free(obj->styles[i].style);
        }
    }
    lv_free(obj->styles);
    obj->styles = nullptr;
    obj->style_cnt = 0;
}

// Takes down a whole subtree. The order matters: handlers and destructors run while the object is
// complete and still has its children, then the children go, then the links to group, animations,
// events and parent are cut, and memory is freed last.
void delete_core(lv_obj_t *obj) {
    obj->is_deleting = 1;
    // An invalid result means the object was already freed while the handlers ran, for instance
    // because one deleted an ancestor.
    if (lv_obj_send_event(obj, LV_EVENT_DELETE, nullptr) == LV_RESULT_INVALID)
        return;
    // Derived class first, the reverse of construction, so that a destructor can still rely on
    // what its bases set up.
    for (const lv_obj_class_t *c = obj->class_p; c != nullptr; c = c->base_class) {
        if (c->destructor_cb != nullptr)
            c->destructor_cb(c, obj);
    }
    // Each child removes itself from the array through unlink(), so index 0 is a new child every
    // time.
    while (obj->child_cnt > 0)
        delete_core(obj->children[0]);
    if (obj->group != nullptr)
        lv_group_remove_obj(obj);
    lv_anim_delete(obj, nullptr);
    // Must happen before the memory is freed: event handlers further up the call stack learn only
    // from this mark that their target is gone.
    lv::obj_delete_event_mark(obj);
    unlink(obj);
    free_styles(obj);
    lv_free(obj->events);
    lv_free(obj->children);
    lv_free(obj);
}

// Picks the value from the object's own styles for one part; out is written only when the result
// is true. The state bits serve as a priority. With object state 0x3, selectors for states 0, 1
// and 2 all apply and the one for 2 wins.
bool find_prop(const lv_obj_t *obj, lv_part_t part, lv_style_prop_t prop, lv_style_value_t *out) {
    int32_t best_weight = -1;
    bool best_local = false;
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        const lv_obj_style_t &s = obj->styles[i];
        if ((s.selector & LV_PART_ANY) != part)
            continue;
        lv_state_t state = static_cast<lv_state_t>(s.selector & 0xFFFF);
        // A style applies only if every state it names is set on the object.
        if ((state & ~obj->state) != 0)
            continue;
        lv_style_value_t v;
        if (lv_style_get_prop(s.style, prop, &v) != LV_RESULT_OK)
            continue;
        int32_t weight = state;
        // On equal states a local style beats an added one, and among styles of the same kind the
        // later entry wins.
        if (weight > best_weight || (weight == best_weight && (s.is_local || !best_local))) {
            best_weight = weight;
            best_local = s.is_local;
            *out = v;
        }
    }
    return best_weight >= 0;
}

void remove_style_at(lv_obj_t *obj, uint32_t i) {
    if (obj->styles[i].is_local) {
        lv_style_reset(obj->styles[i].style);
        lv_free(obj->styles[i].style);
    }
    // Entries move down instead of swapping with the last one, because their order decides between
    // styles of equal weight.
    for (uint32_t j = i + 1; j < obj->style_cnt; j++)
        obj->styles[j - 1] = obj->styles[j];
    obj->style_cnt--;
}

void draw_scrollbars(lv_obj_t *obj, lv_layer_t *layer) {
    lv_area_t hor;
    lv_area_t ver;
    bool has_hor = false;
    bool has_ver = false;
    lv::obj_scrollbar_area(obj, &hor, &ver, &has_hor, &has_ver);
    // Returns before the style lookups, since most of the work would be wasted without a bar to
    // draw.
    if (!has_hor && !has_ver)
        return;
    lv_draw_rect_dsc_t dsc;
    lv::obj_init_draw_rect_dsc(obj, LV_PART_SCROLLBAR, &dsc);
    if (has_ver)
        lv_draw_rect(layer, &dsc, &ver);
    if (has_hor)
        lv_draw_rect(layer, &dsc, &hor);
}

// Root of every class handler chain: it draws the background and scrollbars and keeps the layout
// current. A derived class gets this behaviour only if its handler calls lv_obj_event_base().
void obj_event(const lv_obj_class_t *class_p, lv_event_t *e) {
    (void)class_p;
    lv_obj_t *obj = lv_event_get_current_target_obj(e);
    switch (lv_event_get_code(e)) {
        case LV_EVENT_DRAW_MAIN: {
            lv_draw_rect_dsc_t dsc;
            lv::obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &dsc);
            lv_draw_rect(lv_event_get_layer(e), &dsc, &obj->coords);
            break;
        }
        case LV_EVENT_DRAW_POST:
            draw_scrollbars(obj, lv_event_get_layer(e));
            break;
        case LV_EVENT_FOCUSED:
            if (lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS)) {
                lv_obj_scroll_to_view_recursive(obj, LV_ANIM_ON);
            }
            break;
        // These two arrive from lv_obj_class_init_obj() and lv_obj_delete(). A changed set of
        // children can alter both their placement and a content-based size.
        case LV_EVENT_CHILD_CHANGED:
        case LV_EVENT_CHILD_DELETED:
            lv_obj_mark_layout_as_dirty(obj);
            break;
        default:
            break;
    }
}

void obj_constructor(const lv_obj_class_t *class_p, lv_obj_t *obj) {
    (void)class_p;
    // Assigns rather than adds, so flags set between creation and initialisation are lost. Derived
    // constructors run later and can adjust the result.
    obj->flags = LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_CLICK_FOCUSABLE | LV_OBJ_FLAG_SCROLLABLE |
                 LV_OBJ_FLAG_SCROLL_ELASTIC | LV_OBJ_FLAG_SCROLL_MOMENTUM |
                 LV_OBJ_FLAG_SCROLL_WITH_ARROW | LV_OBJ_FLAG_SNAPPABLE;
    // Screens have no parent to pass scrolling or gestures on to.
    if (obj->parent != nullptr) {
        obj->flags |=
            LV_OBJ_FLAG_PRESS_LOCK | LV_OBJ_FLAG_SCROLL_CHAIN | LV_OBJ_FLAG_GESTURE_BUBBLE;
    }
}

}  // namespace

extern "C" {

// End of the base chain. Its 100 by 50 size applies when neither a style nor a more derived class
// gives one.
const lv_obj_class_t lv_obj_class = {
    nullptr,
    obj_constructor,
    nullptr,
    obj_event,
    nullptr,
    "obj",
    100,
    50,
    LV_OBJ_CLASS_EDITABLE_FALSE,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
    sizeof(lv_obj_t),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

/* ---- Events ---- */

lv_event_code_t lv_event_get_code(lv_event_t *e) {
    // Strips the preprocess marker, so that handlers can compare with plain codes.
    return static_cast<lv_event_code_t>(e->code & ~LV_EVENT_PREPROCESS);
}
void *lv_event_get_target(lv_event_t *e) {
    // The object the event was first sent to. While bubbling it differs from the current target,
    // which is the object whose handlers are running.
    return e->original_target;
}
void *lv_event_get_current_target(lv_event_t *e) {
    return e->current_target;
}
lv_obj_t *lv_event_get_target_obj(lv_event_t *e) {
    return static_cast<lv_obj_t *>(e->original_target);
}
lv_obj_t *lv_event_get_current_target_obj(lv_event_t *e) {
    return static_cast<lv_obj_t *>(e->current_target);
}
void *lv_event_get_param(lv_event_t *e) {
    return e->param;
}
void *lv_event_get_user_data(lv_event_t *e) {
    return e->user_data;
}
lv_layer_t *lv_event_get_layer(lv_event_t *e) {
    // Draw events carry their layer as the parameter; for other events this cast has no meaning.
    return static_cast<lv_layer_t *>(e->param);
}
void lv_event_stop_bubbling(lv_event_t *e) {
    e->stop_bubbling = 1;
}
void lv_event_stop_processing(lv_event_t *e) {
    e->stop_processing = 1;
}

lv_result_t lv_obj_send_event(lv_obj_t *obj, lv_event_code_t code, void *param) {
    LV_ASSERT_NULL(obj);
    // The event lives on this stack frame, so a handler must not keep the pointer after it
    // returns.
    lv_event_t e;
    memset(&e, 0, sizeof(e));
    e.current_target = obj;
    e.original_target = obj;
    e.code = code;
    e.param = param;
    return event_send_core(&e);
}

// Passes the event to the next handler up the class chain. With a null class it starts at the
// object's own class, as event_send_core() does; a handler passes its own class to continue at the
// base.
lv_result_t lv_obj_event_base(const lv_obj_class_t *class_p, lv_event_t *e) {
    lv_obj_t *obj = lv_event_get_current_target_obj(e);
    const lv_obj_class_t *base = class_p == nullptr ? obj->class_p : class_p->base_class;
    // Classes without a handler are skipped. In a chain flex, widget, obj where widget has none,
    // the flex handler's call lands directly in that of obj.
    while (base != nullptr && base->event_cb == nullptr)
        base = base->base_class;
    if (base == nullptr)
        return LV_RESULT_OK;
    base->event_cb(base, e);
    // After an invalid result the caller must leave the object alone.
    return e->deleted ? LV_RESULT_INVALID : LV_RESULT_OK;
}

void lv_obj_add_event_cb(lv_obj_t *obj, lv_event_cb_t cb, lv_event_code_t filter, void *user_data) {
    LV_ASSERT_NULL(obj);
    // Callbacks are appended, so they run in the order they were added. Adding the same one twice
    // makes it run twice.
    obj->events = static_cast<lv_event_dsc_t *>(
        lv_realloc(obj->events, sizeof(lv_event_dsc_t) * (obj->event_cnt + 1)));
    obj->events[obj->event_cnt].cb = cb;
    obj->events[obj->event_cnt].filter = filter;
    obj->events[obj->event_cnt].user_data = user_data;
    obj->event_cnt++;
}

bool lv_obj_remove_event_cb(lv_obj_t *obj, lv_event_cb_t cb) {
    for (uint32_t i = 0; i < obj->event_cnt; i++) {
        if (obj->events[i].cb == cb) {
            // Removes the first match only and keeps the order of the others. The array isn't
            // shrunk, as the next add sizes it from the count.
            for (uint32_t j = i + 1; j < obj->event_cnt; j++)
                obj->events[j - 1] = obj->events[j];
            obj->event_cnt--;
            return true;
        }
    }
    return false;
}

/* ---- Classes, creation and deletion ---- */

lv_obj_t *lv_obj_class_create_obj(const lv_obj_class_t *class_p, lv_obj_t *parent) {
    LV_ASSERT_NULL(class_p);
    // Zeroed memory gives the defaults: no state, no styles, no children, no callbacks.
    lv_obj_t *obj = static_cast<lv_obj_t *>(lv_malloc_zeroed(instance_size(class_p)));
    obj->class_p = class_p;
    obj->parent = parent;
    obj->scrollbar_mode = LV_SCROLLBAR_MODE_AUTO;
    obj->scroll_dir = LV_DIR_ALL;
    if (parent == nullptr) {
        lv_display_t *disp = lv_display_get_default();
        LV_ASSERT_NULL(disp);
        obj->display = disp;
        // Both corners are inside an area, hence the - 1: a display 160 wide spans 0 to 159.
        lv_area_set(&obj->coords, 0, 0, disp->hor_res - 1, disp->ver_res - 1);
        lv::display_add_screen(disp, obj);
    } else {
        lv_area_t content;
        lv_obj_get_content_coords(parent, &content);
        // Starts empty at the parent's content corner. Ending one pixel before the start means a
        // width and height of 0 until the layout runs.
        lv_area_set(&obj->coords, content.x1, content.y1, content.x1 - 1, content.y1 - 1);
        lv::array_append(parent->children, parent->child_cnt, obj);
    }
    return obj;
}

// Second half of creation, to be called once after lv_obj_class_create_obj(). Without it no
// constructor runs and the parent gets no event about the child.
void lv_obj_class_init_obj(lv_obj_t *obj) {
    LV_ASSERT_NULL(obj);
    lv_obj_mark_layout_as_dirty(obj);
    lv_theme_apply(obj);
    construct(obj);
    lv_group_t *def = lv_group_get_default();
    const lv_obj_class_t *c = obj->class_p;
    // Looks for the first class that makes a decision about the default group; plain objects
    // decide against it.
    while (c != nullptr && c->group_def == LV_OBJ_CLASS_GROUP_DEF_INHERIT)
        c = c->base_class;
    if (def != nullptr && c != nullptr && c->group_def == LV_OBJ_CLASS_GROUP_DEF_TRUE) {
        lv_group_add_obj(def, obj);
    }
    lv_obj_t *parent = obj->parent;
    if (parent != nullptr) {
        // A handler may delete the parent, and this object with it. Nothing after that may use
        // either.
        if (lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj) == LV_RESULT_INVALID)
            return;
        // Sent after construction, so a parent's handler can already size or style the complete
        // child.
        if (lv_obj_send_event(parent, LV_EVENT_CHILD_CREATED, obj) == LV_RESULT_INVALID)
            return;
        lv_obj_invalidate(obj);
    }
}

lv_obj_t *lv_obj_create(lv_obj_t *parent) {
    lv_obj_t *obj = lv_obj_class_create_obj(&lv_obj_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_obj_delete(lv_obj_t *obj) {
    LV_ASSERT_NULL(obj);
    // Makes it harmless for a delete handler to delete the same object again.
    if (obj->is_deleting)
        return;
    lv_obj_t *parent = obj->parent;
    // A parent that is itself being deleted needs no layout, redraw or news about its children.
    bool notify = parent != nullptr && !parent->is_deleting;
    if (notify) {
        // Done first, because the area to redraw can't be found once the object is gone.
        lv_obj_invalidate(obj);
        lv_obj_mark_layout_as_dirty(parent);
    }
    delete_core(obj);
    if (notify) {
        // The parameter is null since the child no longer exists; on creation the same event
        // carries the new child.
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, nullptr);
        lv_obj_send_event(parent, LV_EVENT_CHILD_DELETED, nullptr);
    }
}

void lv_obj_clean(lv_obj_t *obj) {
    while (obj->child_cnt > 0)
        lv_obj_delete(obj->children[0]);
}

static void delete_async_cb(lv_timer_t *t) {
    lv_obj_t *obj = static_cast<lv_obj_t *>(lv_timer_get_user_data(t));
    // Anything may happen before the timer fires, including the deletion of the object, so the
    // pointer is looked up first.
    if (lv_obj_is_valid(obj))
        lv_obj_delete(obj);
}

void lv_obj_delete_async(lv_obj_t *obj) {
    // Lets a handler get rid of its own object without freeing it in the middle of the event.
    // Period 0 and a repeat count of 1 run the deletion once, at the next timer handling.
    lv_timer_t *t = lv_timer_create(delete_async_cb, 0, obj);
    lv_timer_set_repeat_count(t, 1);
}

static bool contains(const lv_obj_t *root, const lv_obj_t *obj) {
    if (root == obj)
        return true;
    for (uint32_t i = 0; i < root->child_cnt; i++) {
        if (contains(root->children[i], obj))
            return true;
    }
    return false;
}

// Only compares addresses while walking the trees of all displays, and never reads through obj, so
// a stale pointer can be passed. The cost grows with the number of objects.
bool lv_obj_is_valid(const lv_obj_t *obj) {
    for (lv_display_t *d = lv_global.disp_head; d != nullptr; d = d->next) {
        for (uint32_t i = 0; i < d->screen_cnt; i++) {
            if (contains(d->screens[i], obj))
                return true;
        }
    }
    return false;
}

/* ---- Flags and states ---- */

void lv_obj_add_flag(lv_obj_t *obj, lv_obj_flag_t f) {
    LV_ASSERT_NULL(obj);
    // Must precede the flag change, because invalidation ignores hidden objects and the old
    // picture would stay on the display.
    if ((f & LV_OBJ_FLAG_HIDDEN) && !(obj->flags & LV_OBJ_FLAG_HIDDEN))
        lv_obj_invalidate(obj);
    obj->flags |= f;
    if (f & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING |
             LV_OBJ_FLAG_FLEX_IN_NEW_TRACK)) {
        lv_obj_mark_layout_as_dirty(obj);
    }
}

void lv_obj_remove_flag(lv_obj_t *obj, lv_obj_flag_t f) {
    LV_ASSERT_NULL(obj);
    bool was_hidden = (obj->flags & LV_OBJ_FLAG_HIDDEN) != 0;
    obj->flags &= ~f;
    // The other way round from adding: the object has to be visible again before its area can be
    // invalidated.
    if ((f & LV_OBJ_FLAG_HIDDEN) && was_hidden)
        lv_obj_invalidate(obj);
    if (f & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING |
             LV_OBJ_FLAG_FLEX_IN_NEW_TRACK | LV_OBJ_FLAG_SCROLLABLE)) {
        lv_obj_mark_layout_as_dirty(obj);
        lv_obj_invalidate(obj);
    }
}

void lv_obj_set_flag(lv_obj_t *obj, lv_obj_flag_t f, bool v) {
    if (v) {
        lv_obj_add_flag(obj, f);
    } else {
        lv_obj_remove_flag(obj, f);
    }
}

bool lv_obj_has_flag(const lv_obj_t *obj, lv_obj_flag_t f) {
    // True only if all the given bits are set; lv_obj_has_flag_any() accepts a single one.
    return (obj->flags & f) == f;
}
bool lv_obj_has_flag_any(const lv_obj_t *obj, lv_obj_flag_t f) {
    return (obj->flags & f) != 0;
}

static void set_state(lv_obj_t *obj, lv_state_t state) {
    // Repeating a state costs nothing. A real change can switch any property to another style, so
    // it is reported as a change of all properties.
    if (obj->state == state)
        return;
    obj->state = state;
    lv::obj_style_changed(obj, LV_STYLE_PROP_ANY);
}

void lv_obj_add_state(lv_obj_t *obj, lv_state_t state) {
    LV_ASSERT_NULL(obj);
    set_state(obj, static_cast<lv_state_t>(obj->state | state));
}
void lv_obj_remove_state(lv_obj_t *obj, lv_state_t state) {
    LV_ASSERT_NULL(obj);
    set_state(obj, static_cast<lv_state_t>(obj->state & ~state));
}
void lv_obj_set_state(lv_obj_t *obj, lv_state_t state, bool v) {
    if (v) {
        lv_obj_add_state(obj, state);
    } else {
        lv_obj_remove_state(obj, state);
    }
}
lv_state_t lv_obj_get_state(const lv_obj_t *obj) {
    return obj->state;
}
bool lv_obj_has_state(const lv_obj_t *obj, lv_state_t state) {
    // One matching bit is enough, unlike lv_obj_has_flag().
    return (obj->state & state) != 0;
}

void lv_obj_set_user_data(lv_obj_t *obj, void *user_data) {
    obj->user_data = user_data;
}
void *lv_obj_get_user_data(lv_obj_t *obj) {
    return obj->user_data;
}

/* ---- Tree ---- */

lv_obj_t *lv_obj_get_parent(const lv_obj_t *obj) {
    return obj->parent;
}

lv_obj_t *lv_obj_get_screen(const lv_obj_t *obj) {
    const lv_obj_t *o = obj;
    while (o->parent != nullptr)
        o = o->parent;
    return const_cast<lv_obj_t *>(o);
}

lv_display_t *lv_obj_get_display(const lv_obj_t *obj) {
    return lv_obj_get_screen(obj)->display;
}

lv_obj_t *lv_obj_get_child(const lv_obj_t *obj, int32_t idx) {
    int32_t cnt = static_cast<int32_t>(obj->child_cnt);
    // Negative indexes count from the end: with 3 children, -1 becomes 2, while -4 becomes -1 and
    // gives null.
    if (idx < 0)
        idx += cnt;
    if (idx < 0 || idx >= cnt)
        return nullptr;
    return obj->children[idx];
}

lv_obj_t *lv_obj_get_child_by_type(const lv_obj_t *obj, int32_t idx,
                                   const lv_obj_class_t *class_p) {
    int32_t cnt = static_cast<int32_t>(obj->child_cnt);
    if (idx >= 0) {
        for (int32_t i = 0; i < cnt; i++) {
            // The index moves only on a match, thanks to the short-circuit. Index 1 returns the
            // second child of exactly this class; derived classes don't count.
            if (obj->children[i]->class_p == class_p && idx-- == 0)
                return obj->children[i];
        }
    } else {
        for (int32_t i = cnt - 1; i >= 0; i--) {
            // Same from the end: -1 is the last match, -2 the one before.
            if (obj->children[i]->class_p == class_p && ++idx == 0)
                return obj->children[i];
        }
    }
    return nullptr;
}

uint32_t lv_obj_get_child_count(const lv_obj_t *obj) {
    return obj->child_cnt;
}

int32_t lv_obj_get_index(const lv_obj_t *obj) {
    if (obj->parent == nullptr)
        return -1;
    for (uint32_t i = 0; i < obj->parent->child_cnt; i++) {
        if (obj->parent->children[i] == obj)
            return static_cast<int32_t>(i);
    }
    // Screens also give -1, since they have no parent to be counted in.
    return -1;
}

void lv_obj_move_foreground(lv_obj_t *obj) {
    lv_obj_t *parent = obj->parent;
    if (parent == nullptr)
        return;
    // Becoming the last child also changes the object's index and its place in a flex flow, so the
    // layout is redone as well.
    lv::array_remove(parent->children, parent->child_cnt, obj);
    lv::array_append(parent->children, parent->child_cnt, obj);
    lv_obj_mark_layout_as_dirty(parent);
    lv_obj_invalidate(parent);
}

const lv_obj_class_t *lv_obj_get_class(const lv_obj_t *obj) {
    return obj->class_p;
}
bool lv_obj_check_type(const lv_obj_t *obj, const lv_obj_class_t *class_p) {
    // Exact class only, and null is allowed. lv_obj_has_class() also accepts base classes but
    // needs a real object.
    return obj != nullptr && obj->class_p == class_p;
}
bool lv_obj_has_class(const lv_obj_t *obj, const lv_obj_class_t *class_p) {
    for (const lv_obj_class_t *c = obj->class_p; c != nullptr; c = c->base_class) {
        if (c == class_p)
            return true;
    }
    return false;
}

/* ---- Styles ---- */

void lv_obj_add_style(lv_obj_t *obj, lv_style_t *style, lv_style_selector_t selector) {
    LV_ASSERT_NULL(obj);
    LV_ASSERT_NULL(style);
    obj->styles = static_cast<lv_obj_style_t *>(
        lv_realloc(obj->styles, sizeof(lv_obj_style_t) * (obj->style_cnt + 1)));
    // Only the pointer is stored, so the style must outlive its use here. Later edits to it need
    // lv_obj_report_style_change() to show up.
    obj->styles[obj->style_cnt].style = style;
    obj->styles[obj->style_cnt].selector = selector;
    obj->styles[obj->style_cnt].is_local = 0;
    obj->style_cnt++;
    lv::obj_style_changed(obj, LV_STYLE_PROP_ANY);
}

static bool selector_matches(lv_style_selector_t have, lv_style_selector_t want) {
    bool part_ok =
        (want & LV_PART_ANY) == LV_PART_ANY || (have & LV_PART_ANY) == (want & LV_PART_ANY);
    bool state_ok = (want & 0xFFFF) == LV_STATE_ANY || (have & 0xFFFF) == (want & 0xFFFF);
    return part_ok && state_ok;
}

void lv_obj_remove_style(lv_obj_t *obj, lv_style_t *style, lv_style_selector_t selector) {
    LV_ASSERT_NULL(obj);
    bool changed = false;
    uint32_t i = 0;
    while (i < obj->style_cnt) {
        const lv_obj_style_t &s = obj->styles[i];
        // A null style matches all of them, local ones included.
        if ((style == nullptr || s.style == style) && selector_matches(s.selector, selector)) {
            // The index stays put because the next entry has just moved into this place.
            remove_style_at(obj, i);
            changed = true;
        } else {
            i++;
        }
    }
    if (changed)
        lv::obj_style_changed(obj, LV_STYLE_PROP_ANY);
}

void lv_obj_remove_style_all(lv_obj_t *obj) {
    lv_obj_remove_style(obj, nullptr, LV_PART_ANY | LV_STATE_ANY);
}

static void report_style_change(lv_obj_t *obj, lv_style_t *style) {
    // Null counts as a change to every object. Children are visited even when their parent doesn't
    // use the style.
    bool uses = style == nullptr;
    for (uint32_t i = 0; i < obj->style_cnt && !uses; i++)
        uses = obj->styles[i].style == style;
    if (uses)
        lv::obj_style_changed(obj, LV_STYLE_PROP_ANY);
    for (uint32_t i = 0; i < obj->child_cnt; i++)
        report_style_change(obj->children[i], style);
}

void lv_obj_report_style_change(lv_style_t *style) {
    for (lv_display_t *d = lv_global.disp_head; d != nullptr; d = d->next) {
        for (uint32_t i = 0; i < d->screen_cnt; i++)
            report_style_change(d->screens[i], style);
    }
}

void lv_obj_set_local_style_prop(lv_obj_t *obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector) {
    LV_ASSERT_NULL(obj);
    lv_style_t *local = nullptr;
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        // There is at most one local style per selector, and all properties set for that selector
        // collect in it.
        if (obj->styles[i].is_local && obj->styles[i].selector == selector) {
            local = obj->styles[i].style;
            break;
        }
    }
    if (local == nullptr) {
        local = static_cast<lv_style_t *>(lv_malloc(sizeof(lv_style_t)));
        lv_style_init(local);
        obj->styles = static_cast<lv_obj_style_t *>(
            lv_realloc(obj->styles, sizeof(lv_obj_style_t) * (obj->style_cnt + 1)));
        obj->styles[obj->style_cnt].style = local;
        obj->styles[obj->style_cnt].selector = selector;
        obj->styles[obj->style_cnt].is_local = 1;
        obj->style_cnt++;
    } else {
        lv_style_value_t old;
        // Setting the same value again causes neither a redraw nor a new layout, so handlers may
        // repeat it freely.
        if (lv_style_get_prop(local, prop, &old) == LV_RESULT_OK &&
            memcmp(&old, &value, sizeof(old)) == 0) {
            return;
        }
    }
    lv_style_set_prop(local, prop, value);
    lv::obj_style_changed(obj, prop);
}

// Looks in four places: the object's own styles, the ancestors for inherited properties, the class
// defaults for width and height, and last the property's default.
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t *obj, lv_part_t part, lv_style_prop_t prop) {
    LV_ASSERT_NULL(obj);
    bool inherit = lv_style_prop_is_inherited(prop);
    lv_style_value_t v;
    for (const lv_obj_t *o = obj; o != nullptr; o = o->parent) {
        // Ancestors are asked for their main part, whichever part was requested. For another part
        // the object's own main part is not consulted.
        if (find_prop(o, o == obj ? part : LV_PART_MAIN, prop, &v))
            return v;
        if (!inherit)
            break;
    }
    if ((prop == LV_STYLE_WIDTH || prop == LV_STYLE_HEIGHT) && part == LV_PART_MAIN) {
        for (const lv_obj_class_t *c = obj->class_p; c != nullptr; c = c->base_class) {
            int32_t def = prop == LV_STYLE_WIDTH ? c->width_def : c->height_def;
            // Zero means the class leaves the size open, so the search goes on to its base.
            if (def != 0) {
                v.num = def;
                return v;
            }
        }
    }
    return lv_style_prop_get_default(prop);
}

/* ---- Invalidation ---- */

void lv_obj_invalidate_area(const lv_obj_t *obj, const lv_area_t *area) {
    lv_display_t *disp = lv::display_of(obj);
    // Changes during rendering are dropped here, as are those to objects that aren't on show.
    if (disp == nullptr || disp->rendering || !lv::obj_is_drawn(obj))
        return;
    lv_area_t a = *area;
    for (const lv_obj_t *p = obj->parent; p != nullptr; p = p->parent) {
        if (lv_obj_has_flag(p, LV_OBJ_FLAG_OVERFLOW_VISIBLE))
            continue;
        // Children are clipped to their ancestors, so only the visible rest needs a redraw. An
        // area from x = 90 to 120 inside a parent ending at 99 shrinks to 90 to 99, and with no
        // overlap nothing is redrawn.
        if (!lv_area_intersect(&a, &a, &p->coords))
            return;
    }
    lv_display_invalidate_area(disp, &a);
}

void lv_obj_invalidate(const lv_obj_t *obj) {
    LV_ASSERT_NULL(obj);
    lv_obj_invalidate_area(obj, &obj->coords);
}

}  // extern "C"

namespace lv {

lv_display_t *display_of(const lv_obj_t *obj) {
    return lv_obj_get_screen(obj)->display;
}

// One hidden ancestor is enough to hide an object. Its screen must also be the active one or one
// of the display's layers; a loaded but inactive screen isn't drawn.
bool obj_is_drawn(const lv_obj_t *obj) {
    const lv_obj_t *o = obj;
    for (; o->parent != nullptr; o = o->parent) {
        if (o->flags & LV_OBJ_FLAG_HIDDEN)
            return false;
    }
    if (o->flags & LV_OBJ_FLAG_HIDDEN)
        return false;
    const lv_display_t *d = o->display;
    return d != nullptr &&
           (o == d->act_scr || o == d->top_layer || o == d->sys_layer || o == d->bottom_layer);
}

// Coordinates are absolute on the display, so moving an object means shifting its whole subtree.
// The object itself and the redraw are left to the caller.
void obj_move_children_by(lv_obj_t *obj, int32_t dx, int32_t dy) {
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t *c = obj->children[i];
        lv_area_move(&c->coords, dx, dy);
        obj_move_children_by(c, dx, dy);
    }
}

void obj_style_changed(lv_obj_t *obj, lv_style_prop_t prop) {
    // Covers the area the object has now. If the property affects size or position, the layout is
    // marked too, so that new coordinates are worked out later.
    lv_obj_invalidate(obj);
    if (style_prop_affects_layout(prop) || prop == LV_STYLE_PROP_ANY)
        lv_obj_mark_layout_as_dirty(obj);
}

// The width that counts in practice: a fully transparent border or one without sides takes no
// space, whatever its width says.
int32_t obj_border_width(const lv_obj_t *obj) {
    if (lv_obj_get_style_border_opa(obj, LV_PART_MAIN) == 0)
        return 0;
    if (lv_obj_get_style_border_side(obj, LV_PART_MAIN) == LV_BORDER_SIDE_NONE)
        return 0;
    return lv_obj_get_style_border_width(obj, LV_PART_MAIN);
}

void obj_delete_event_mark(lv_obj_t *obj) {
    for (lv_event_t *e = lv_global.event_stack; e != nullptr; e = e->prev) {
        // The original target matters as well: if a bubbled event's first object is deleted, the
        // event ends, even though the parent now handling it still exists.
        if (e->current_target == obj || e->original_target == obj)
            e->deleted = 1;
    }
}

void obj_init_draw_rect_dsc(lv_obj_t *obj, lv_part_t part, lv_draw_rect_dsc_t *dsc) {
    lv_draw_rect_dsc_init(dsc);
    dsc->base.obj = obj;
    dsc->base.part = part;
    dsc->radius = lv_obj_get_style_radius(obj, part);
    dsc->bg_opa = lv_obj_get_style_bg_opa(obj, part);
    dsc->bg_color = lv_obj_get_style_bg_color(obj, part);
    lv_grad_dir_t dir = lv_obj_get_style_bg_grad_dir(obj, part);
    // Two stops run from the background colour at 0 to the gradient colour at 255, both with the
    // background's opacity. Without a direction the descriptor keeps its initial gradient.
    if (dir != LV_GRAD_DIR_NONE) {
        dsc->bg_grad.dir = dir;
        dsc->bg_grad.stops_count = 2;
        dsc->bg_grad.stops[0].color = dsc->bg_color;
        dsc->bg_grad.stops[0].opa = dsc->bg_opa;
        dsc->bg_grad.stops[0].frac = 0;
        dsc->bg_grad.stops[1].color = lv_obj_get_style_bg_grad_color(obj, part);
        dsc->bg_grad.stops[1].opa = dsc->bg_opa;
        dsc->bg_grad.stops[1].frac = 255;
    }
    dsc->border_width = lv_obj_get_style_border_width(obj, part);
    dsc->border_opa = lv_obj_get_style_border_opa(obj, part);
    dsc->border_color = lv_obj_get_style_border_color(obj, part);
    dsc->border_side = lv_obj_get_style_border_side(obj, part);
}

// The text properties come through lv_obj_get_style_prop()'s rules, so an inherited colour or font
// set on a container reaches the labels inside it.
void obj_init_draw_label_dsc(lv_obj_t *obj, lv_part_t part, lv_draw_label_dsc_t *dsc) {
    lv_draw_label_dsc_init(dsc);
    dsc->base.obj = obj;
    dsc->base.part = part;
    dsc->color = lv_obj_get_style_text_color(obj, part);
    dsc->opa = lv_obj_get_style_text_opa(obj, part);
    dsc->font = lv_obj_get_style_text_font(obj, part);
    dsc->letter_space = lv_obj_get_style_text_letter_space(obj, part);
    dsc->line_space = lv_obj_get_style_text_line_space(obj, part);
    dsc->align = lv_obj_get_style_text_align(obj, part);
}

void obj_init_draw_image_dsc(lv_obj_t *obj, lv_part_t part, lv_draw_image_dsc_t *dsc) {
    lv_draw_image_dsc_init(dsc);
    dsc->base.obj = obj;
    dsc->base.part = part;
    dsc->opa = lv_obj_get_style_image_opa(obj, part);
    dsc->recolor = lv_obj_get_style_image_recolor(obj, part);
    dsc->recolor_opa = lv_obj_get_style_image_recolor_opa(obj, part);
}

}  // namespace lv
