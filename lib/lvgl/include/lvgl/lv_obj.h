/* Objects, classes, events, flags, states, layout and scrolling. */
#pragma once

#include "lv_core.h"
#include "lv_style.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct lv_obj_t lv_obj_t;
typedef struct lv_obj_class_t lv_obj_class_t;
typedef struct lv_event_t lv_event_t;
typedef struct lv_display_t lv_display_t;
typedef struct lv_group_t lv_group_t;
typedef struct lv_layer_t lv_layer_t;
typedef struct lv_theme_t lv_theme_t;

/* ---- Events ----------------------------------------------------------- */

typedef enum {
    LV_EVENT_ALL = 0,
    LV_EVENT_PRESSED,
    LV_EVENT_RELEASED,
    LV_EVENT_CLICKED,
    LV_EVENT_SCROLL_BEGIN, /* param: the lv_anim_t of an animated scroll, else null */
    LV_EVENT_SCROLL_END,
    LV_EVENT_SCROLL,
    LV_EVENT_KEY,
    LV_EVENT_FOCUSED,
    LV_EVENT_DEFOCUSED,
    LV_EVENT_DRAW_MAIN_BEGIN, /* the draw events carry the layer: lv_event_get_layer */
    LV_EVENT_DRAW_MAIN,
    LV_EVENT_DRAW_MAIN_END,
    LV_EVENT_DRAW_POST_BEGIN,
    LV_EVENT_DRAW_POST,
    LV_EVENT_DRAW_POST_END,
    LV_EVENT_VALUE_CHANGED,
    LV_EVENT_CREATE,
    LV_EVENT_DELETE,
    LV_EVENT_CHILD_CHANGED, /* sent to the parent; param: the child */
    LV_EVENT_CHILD_CREATED, /* sent to the parent; param: the new child */
    LV_EVENT_CHILD_DELETED, /* sent to the parent; param: the child */
    LV_EVENT_SIZE_CHANGED,  /* param: the previous coordinates (lv_area_t) */
    LV_EVENT_STYLE_CHANGED,
    LV_EVENT_LAYOUT_CHANGED,
    LV_EVENT_GET_SELF_SIZE, /* param: lv_point_t to fill with the content size */
    LV_EVENT_LAST,
    LV_EVENT_PREPROCESS = 0x8000, /* flag: run the callback before the class's */
} lv_event_code_t;

typedef void (*lv_event_cb_t)(lv_event_t *e);

struct lv_event_t {
    void *current_target;
    void *original_target;
    lv_event_code_t code;
    void *user_data;
    void *param;
    lv_event_t *prev;
    uint8_t deleted : 1;
    uint8_t stop_processing : 1;
    uint8_t stop_bubbling : 1;
};

lv_event_code_t lv_event_get_code(lv_event_t *e);
/** The object the event was sent to first. */
void *lv_event_get_target(lv_event_t *e);
/** The object whose handlers run now (differs while bubbling). */
void *lv_event_get_current_target(lv_event_t *e);
lv_obj_t *lv_event_get_target_obj(lv_event_t *e);
lv_obj_t *lv_event_get_current_target_obj(lv_event_t *e);
void *lv_event_get_param(lv_event_t *e);
void *lv_event_get_user_data(lv_event_t *e);
/** The layer to draw into, in the draw events. */
lv_layer_t *lv_event_get_layer(lv_event_t *e);
void lv_event_stop_bubbling(lv_event_t *e);
void lv_event_stop_processing(lv_event_t *e);

/* ---- Classes ---------------------------------------------------------- */

typedef enum {
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_EDITABLE_TRUE,
    LV_OBJ_CLASS_EDITABLE_FALSE,
} lv_obj_class_editable_t;

typedef enum {
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_TRUE,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
} lv_obj_class_group_def_t;

typedef enum {
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    /* the theme also styles the object as an instance of its base class
     * (first), then as its own class */
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
} lv_obj_class_theme_inheritable_t;

/** A class descriptor. Constructors run base first, destructors derived
 *  first. instance_size 0 takes the base class's size. width_def and
 *  height_def (0: inherit) are the default width and height style values
 *  (pixels, lv_pct or LV_SIZE_CONTENT). event_cb handles the events of the
 *  class's objects; it calls lv_obj_event_base to run the base class's. */
struct lv_obj_class_t {
    const lv_obj_class_t *base_class;
    void (*constructor_cb)(const lv_obj_class_t *class_p, lv_obj_t *obj);
    void (*destructor_cb)(const lv_obj_class_t *class_p, lv_obj_t *obj);
    void (*event_cb)(const lv_obj_class_t *class_p, lv_event_t *e);
    void *user_data;
    const char *name;
    int32_t width_def;
    int32_t height_def;
    uint32_t editable : 2;
    uint32_t group_def : 2;
    uint32_t instance_size : 16;
    uint32_t theme_inheritable : 1;
};

/** Allocates a zeroed instance of class_p under parent (null: a new screen
 *  of the default display) and links it into the tree; call
 *  lv_obj_class_init_obj next. */
lv_obj_t *lv_obj_class_create_obj(const lv_obj_class_t *class_p, lv_obj_t *parent);
/** Applies the display's theme, runs the constructors (base first), then
 *  tells the parent (LV_EVENT_CHILD_CHANGED, LV_EVENT_CHILD_CREATED) and
 *  invalidates the object. */
void lv_obj_class_init_obj(lv_obj_t *obj);
/** Runs the event handler of the nearest base class of class_p that has
 *  one. LV_RESULT_INVALID when the object was deleted meanwhile. */
lv_result_t lv_obj_event_base(const lv_obj_class_t *class_p, lv_event_t *e);

/* ---- Objects ---------------------------------------------------------- */

typedef uint32_t lv_obj_flag_t;
#define LV_OBJ_FLAG_HIDDEN (1u << 0)
#define LV_OBJ_FLAG_CLICKABLE (1u << 1)
#define LV_OBJ_FLAG_CLICK_FOCUSABLE (1u << 2)
#define LV_OBJ_FLAG_CHECKABLE (1u << 3)
#define LV_OBJ_FLAG_SCROLLABLE (1u << 4)
#define LV_OBJ_FLAG_SCROLL_ELASTIC (1u << 5)
#define LV_OBJ_FLAG_SCROLL_MOMENTUM (1u << 6)
#define LV_OBJ_FLAG_SCROLL_ONE (1u << 7)
#define LV_OBJ_FLAG_SCROLL_CHAIN_HOR (1u << 8)
#define LV_OBJ_FLAG_SCROLL_CHAIN_VER (1u << 9)
#define LV_OBJ_FLAG_SCROLL_CHAIN (LV_OBJ_FLAG_SCROLL_CHAIN_HOR | LV_OBJ_FLAG_SCROLL_CHAIN_VER)
#define LV_OBJ_FLAG_SCROLL_ON_FOCUS (1u << 10)
#define LV_OBJ_FLAG_SCROLL_WITH_ARROW (1u << 11)
#define LV_OBJ_FLAG_SNAPPABLE (1u << 12)
#define LV_OBJ_FLAG_PRESS_LOCK (1u << 13)
#define LV_OBJ_FLAG_EVENT_BUBBLE (1u << 14)
#define LV_OBJ_FLAG_GESTURE_BUBBLE (1u << 15)
#define LV_OBJ_FLAG_ADV_HITTEST (1u << 16)
#define LV_OBJ_FLAG_IGNORE_LAYOUT (1u << 17)
#define LV_OBJ_FLAG_FLOATING (1u << 18)
#define LV_OBJ_FLAG_OVERFLOW_VISIBLE (1u << 20)
#define LV_OBJ_FLAG_FLEX_IN_NEW_TRACK (1u << 21)

typedef enum {
    LV_SCROLLBAR_MODE_OFF,
    LV_SCROLLBAR_MODE_ON,
    LV_SCROLLBAR_MODE_ACTIVE,
    LV_SCROLLBAR_MODE_AUTO,
} lv_scrollbar_mode_t;

typedef enum {
    LV_SCROLL_SNAP_NONE,
    LV_SCROLL_SNAP_START,
    LV_SCROLL_SNAP_END,
    LV_SCROLL_SNAP_CENTER,
} lv_scroll_snap_t;

typedef enum {
    LV_ANIM_OFF,
    LV_ANIM_ON,
} lv_anim_enable_t;

typedef struct {
    lv_style_t *style;
    lv_style_selector_t selector;
    uint8_t is_local;
} lv_obj_style_t;

typedef struct {
    lv_event_cb_t cb;
    lv_event_code_t filter;
    void *user_data;
} lv_event_dsc_t;

/** The object record. Derived classes embed it as their first field; its
 *  fields are the library's own and read through the functions below. */
struct lv_obj_t {
    const lv_obj_class_t *class_p;
    lv_obj_t *parent;
    lv_obj_t **children;
    uint32_t child_cnt;
    lv_display_t *display; /* set on screens */
    lv_group_t *group;
    void *user_data;
    lv_area_t coords;
    lv_point_t scroll; /* how far the content is scrolled (x, y >= 0 scrolls it left/up) */
    lv_obj_style_t *styles;
    uint32_t style_cnt;
    lv_event_dsc_t *events;
    uint32_t event_cnt;
    lv_obj_flag_t flags;
    lv_state_t state;
    uint8_t scrollbar_mode : 2;
    uint8_t scroll_snap_x : 2;
    uint8_t scroll_snap_y : 2;
    uint8_t scroll_dir : 4;
    uint8_t layout_inv : 1;
    uint8_t w_layout : 1; /* the width is set by the parent's layout (flex grow) */
    uint8_t h_layout : 1;
    uint8_t is_deleting : 1;
    uint8_t scrolling : 1;
};

/** A plain object under parent (null: a new screen). */
lv_obj_t *lv_obj_create(lv_obj_t *parent);
/** Sends LV_EVENT_DELETE, runs the destructors (derived first), deletes
 *  the remaining children, unlinks and frees the object. A destructor may
 *  delete child objects itself. Safe from the object's own event
 *  callback: the event reports LV_RESULT_INVALID and stops there. */
void lv_obj_delete(lv_obj_t *obj);
/** Deletes every child. */
void lv_obj_clean(lv_obj_t *obj);
/** Deletes the object from the next timer run. */
void lv_obj_delete_async(lv_obj_t *obj);
/** Whether obj is a live object of some display. */
bool lv_obj_is_valid(const lv_obj_t *obj);

void lv_obj_add_flag(lv_obj_t *obj, lv_obj_flag_t f);
void lv_obj_remove_flag(lv_obj_t *obj, lv_obj_flag_t f);
void lv_obj_set_flag(lv_obj_t *obj, lv_obj_flag_t f, bool v);
/** True when every bit of f is set. */
bool lv_obj_has_flag(const lv_obj_t *obj, lv_obj_flag_t f);
bool lv_obj_has_flag_any(const lv_obj_t *obj, lv_obj_flag_t f);

void lv_obj_add_state(lv_obj_t *obj, lv_state_t state);
void lv_obj_remove_state(lv_obj_t *obj, lv_state_t state);
void lv_obj_set_state(lv_obj_t *obj, lv_state_t state, bool v);
lv_state_t lv_obj_get_state(const lv_obj_t *obj);
bool lv_obj_has_state(const lv_obj_t *obj, lv_state_t state);

void lv_obj_set_user_data(lv_obj_t *obj, void *user_data);
void *lv_obj_get_user_data(lv_obj_t *obj);

lv_obj_t *lv_obj_get_parent(const lv_obj_t *obj);
lv_obj_t *lv_obj_get_screen(const lv_obj_t *obj);
lv_display_t *lv_obj_get_display(const lv_obj_t *obj);
/** Child by index in creation order; a negative index counts from the
 *  end (-1 is the last). Null when out of range. */
lv_obj_t *lv_obj_get_child(const lv_obj_t *obj, int32_t idx);
/** As lv_obj_get_child, counting only children of class_p (exactly). */
lv_obj_t *lv_obj_get_child_by_type(const lv_obj_t *obj, int32_t idx, const lv_obj_class_t *class_p);
uint32_t lv_obj_get_child_count(const lv_obj_t *obj);
/** Position among its parent's children (-1 for a screen). */
int32_t lv_obj_get_index(const lv_obj_t *obj);
/** Moves obj to the end of its parent's child list (drawn last). */
void lv_obj_move_foreground(lv_obj_t *obj);

const lv_obj_class_t *lv_obj_get_class(const lv_obj_t *obj);
/** True when obj's class is exactly class_p. */
bool lv_obj_check_type(const lv_obj_t *obj, const lv_obj_class_t *class_p);
/** True when obj's class is class_p or derives from it. */
bool lv_obj_has_class(const lv_obj_t *obj, const lv_obj_class_t *class_p);

/** Event callbacks run after the class's handler, in the order added,
 *  for events whose code is `filter` (LV_EVENT_ALL: every event). */
void lv_obj_add_event_cb(lv_obj_t *obj, lv_event_cb_t cb, lv_event_code_t filter, void *user_data);
/** Removes the first callback `cb`; true when one was found. */
bool lv_obj_remove_event_cb(lv_obj_t *obj, lv_event_cb_t cb);
/** Sends an event: the class handler, then the callbacks, then (with
 *  LV_OBJ_FLAG_EVENT_BUBBLE) the parent. LV_RESULT_INVALID when the
 *  object was deleted during it. */
lv_result_t lv_obj_send_event(lv_obj_t *obj, lv_event_code_t code, void *param);

/* Position and size: these set local style values of the main part. */
void lv_obj_set_pos(lv_obj_t *obj, int32_t x, int32_t y);
void lv_obj_set_x(lv_obj_t *obj, int32_t x);
void lv_obj_set_y(lv_obj_t *obj, int32_t y);
void lv_obj_set_size(lv_obj_t *obj, int32_t w, int32_t h);
void lv_obj_set_width(lv_obj_t *obj, int32_t w);
void lv_obj_set_height(lv_obj_t *obj, int32_t h);
void lv_obj_set_align(lv_obj_t *obj, lv_align_t align);
void lv_obj_align(lv_obj_t *obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs);
void lv_obj_center(lv_obj_t *obj);
/** Computes pending sizes and positions of obj's screen now. */
void lv_obj_update_layout(const lv_obj_t *obj);
/** Marks obj's screen for a layout pass before the next refresh. */
void lv_obj_mark_layout_as_dirty(lv_obj_t *obj);
/* The getters return the last computed layout (see lv_obj_update_layout). */
void lv_obj_get_coords(const lv_obj_t *obj, lv_area_t *coords);
int32_t lv_obj_get_x(const lv_obj_t *obj); /* relative to the parent's top left */
int32_t lv_obj_get_y(const lv_obj_t *obj);
int32_t lv_obj_get_width(const lv_obj_t *obj);
int32_t lv_obj_get_height(const lv_obj_t *obj);
int32_t lv_obj_get_content_width(const lv_obj_t *obj);
int32_t lv_obj_get_content_height(const lv_obj_t *obj);
void lv_obj_get_content_coords(const lv_obj_t *obj, lv_area_t *area);

/* Flex layout (sets local styles of the main part). */
void lv_obj_set_layout(lv_obj_t *obj, lv_layout_t layout);
/** Sets the flow and turns the flex layout on. */
void lv_obj_set_flex_flow(lv_obj_t *obj, lv_flex_flow_t flow);
void lv_obj_set_flex_align(lv_obj_t *obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_place);
/** Share of the free main-axis space a flex child takes (0: none). */
void lv_obj_set_flex_grow(lv_obj_t *obj, uint8_t grow);

/* Scrolling. scroll_y is how far the content is moved up (0 at rest). */
void lv_obj_set_scrollbar_mode(lv_obj_t *obj, lv_scrollbar_mode_t mode);
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t *obj);
void lv_obj_set_scroll_dir(lv_obj_t *obj, lv_dir_t dir);
lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t *obj);
void lv_obj_set_scroll_snap_x(lv_obj_t *obj, lv_scroll_snap_t align);
void lv_obj_set_scroll_snap_y(lv_obj_t *obj, lv_scroll_snap_t align);
lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t *obj);
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t *obj);
int32_t lv_obj_get_scroll_x(const lv_obj_t *obj);
int32_t lv_obj_get_scroll_y(const lv_obj_t *obj);
/** Pixels of content above the visible area (the current scroll_y). */
int32_t lv_obj_get_scroll_top(lv_obj_t *obj);
/** Pixels of content below the visible area (0 when it all shows). */
int32_t lv_obj_get_scroll_bottom(lv_obj_t *obj);
int32_t lv_obj_get_scroll_left(lv_obj_t *obj);
int32_t lv_obj_get_scroll_right(lv_obj_t *obj);
/** Moves the content by (dx, dy) pixels (dy > 0 moves it down, showing
 *  what is above). Sends LV_EVENT_SCROLL_BEGIN (with the animation as its
 *  parameter when animated; a handler may change its duration),
 *  LV_EVENT_SCROLL and LV_EVENT_SCROLL_END. */
void lv_obj_scroll_by(lv_obj_t *obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
/** As lv_obj_scroll_by, limited so that the content never scrolls past its
 *  edges (after a layout pass). */
void lv_obj_scroll_by_bounded(lv_obj_t *obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
void lv_obj_scroll_to(lv_obj_t *obj, int32_t x, int32_t y, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_x(lv_obj_t *obj, int32_t x, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_y(lv_obj_t *obj, int32_t y, lv_anim_enable_t anim_en);
/** Scrolls obj's parent so that obj shows (following the parent's scroll
 *  snapping); the recursive form does so up to the screen. */
void lv_obj_scroll_to_view(lv_obj_t *obj, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_view_recursive(lv_obj_t *obj, lv_anim_enable_t anim_en);
bool lv_obj_is_scrolling(const lv_obj_t *obj);

/* Styles. */
/** Adds a style for a part and state; later styles win over earlier ones
 *  of the same state. */
void lv_obj_add_style(lv_obj_t *obj, lv_style_t *style, lv_style_selector_t selector);
/** Removes `style` (null: every style) where its selector matches
 *  (LV_PART_ANY | LV_STATE_ANY matches every selector). */
void lv_obj_remove_style(lv_obj_t *obj, lv_style_t *style, lv_style_selector_t selector);
void lv_obj_remove_style_all(lv_obj_t *obj);
/** Re-reads styles after a shared style changed (null obj: every object). */
void lv_obj_report_style_change(lv_style_t *style);
void lv_obj_set_local_style_prop(lv_obj_t *obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector);
/** The value of a property for a part in the object's current state: the
 *  matching style with the most specific state wins, ties go to local
 *  values and then to the style added last; inherited properties fall
 *  back to the parent's main part, others to the default. */
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t *obj, lv_part_t part, lv_style_prop_t prop);

#define LV_OBJ_STYLE_ACCESSORS_(name, ID, type, field, inh, lay)                      \
    static inline void lv_obj_set_style_##name(lv_obj_t *obj, type value,             \
                                               lv_style_selector_t selector) {        \
        lv_style_value_t v;                                                           \
        v.num = 0;                                                                    \
        v.field = value;                                                              \
        lv_obj_set_local_style_prop(obj, LV_STYLE_##ID, v, selector);                 \
    }                                                                                 \
    static inline type lv_obj_get_style_##name(const lv_obj_t *obj, lv_part_t part) { \
        return (type)lv_obj_get_style_prop(obj, part, LV_STYLE_##ID).field;           \
    }
LV_STYLE_PROP_LIST(LV_OBJ_STYLE_ACCESSORS_)
#undef LV_OBJ_STYLE_ACCESSORS_

/* The shorthands of lv_style.h for an object's local style. */
#define LV_OBJ_STYLE_SHORTHAND_(name, ...)                                     \
    static inline void lv_obj_set_style_##name(lv_obj_t *obj, int32_t value,   \
                                               lv_style_selector_t selector) { \
        static const lv_style_prop_t props[] = {__VA_ARGS__};                  \
        lv_style_value_t v;                                                    \
        v.num = value;                                                         \
        for (size_t i = 0; i < sizeof(props) / sizeof(props[0]); i++)          \
            lv_obj_set_local_style_prop(obj, props[i], v, selector);           \
    }
LV_STYLE_SHORTHAND_LIST(LV_OBJ_STYLE_SHORTHAND_)
#undef LV_OBJ_STYLE_SHORTHAND_

/* Drawing. */
/** Marks the object's visible area for redrawing. */
void lv_obj_invalidate(const lv_obj_t *obj);
/** Marks an area (screen coordinates) of the object for redrawing. */
void lv_obj_invalidate_area(const lv_obj_t *obj, const lv_area_t *area);

/** The plain object class ("obj"). */
extern const lv_obj_class_t lv_obj_class;

#ifdef __cplusplus
}
#endif
