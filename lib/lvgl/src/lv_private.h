// Internal state and helpers shared by the library's sources.
#pragma once

#include "lvgl.h"

// Defines the state that the library's sources share: the record of a display, the record of a
// drawing task, and the single lv_global that holds the list heads, the defaults and the events in
// delivery. A display ties together its frame buffer, its layers and screens, and the areas
// waiting to be redrawn. The functions declared in namespace lv let one module call into another,
// as scrolling does to move an object's children.
struct lv_display_t {
    int32_t hor_res;
    int32_t ver_res;
    lv_color_format_t color_format;
    lv_draw_buf_t buf;  // describes the frame buffer handed over by set_buffers
    bool has_buf;
    lv_display_render_mode_t render_mode;
    lv_display_flush_cb_t flush_cb;
    // volatile forces a fresh read each time, so a loop waiting on it can notice a change made by
    // an interrupt handler. It does not order accesses to other memory.
    volatile bool flushing;
    bool rendering;
    lv_obj_t *bottom_layer;
    lv_obj_t *act_scr;
    lv_obj_t *top_layer;
    lv_obj_t *sys_layer;
    lv_obj_t **screens;  // every screen (parentless object) of the display
    uint32_t screen_cnt;
    // Has a fixed capacity, so inv_cnt must never exceed LV_INV_BUF_SIZE.
    lv_area_t inv_areas[LV_INV_BUF_SIZE];
    uint32_t inv_cnt;
    bool layout_dirty;
    lv_timer_t *refr_timer;
    lv_theme_t *theme;
    void *user_data;
    lv_display_t *next;
};

struct lv_draw_task_t {
    lv_draw_task_t *next;
    lv_draw_task_type_t type;
    lv_area_t area;
    lv_area_t clip_area;
    lv_draw_rect_dsc_t rect;
    lv_draw_label_dsc_t label;  // label.text is a copy owned by the task
    lv_draw_image_dsc_t image;
};

struct LvGlobals {
    bool initialized;
    lv_mutex_t lock;
    lv_display_t *disp_head;
    lv_display_t *disp_default;
    lv_display_t *disp_refreshing;
    lv_timer_t *timer_head;
    bool timer_list_changed;
    lv_timer_t *anim_timer;
    lv_anim_t *anim_head;
    bool anim_list_changed;
    lv_group_t *group_default;
    lv_event_t *event_stack;  // events being delivered, innermost first
};

extern LvGlobals lv_global;

namespace lv {

// Memory helpers for growable arrays of pointers.
template <typename T>
void array_append(T **&items, uint32_t &count, T *item) {
    // Grows by one slot per call and may move the block, so earlier copies of the array pointer
    // become stale. An empty array is a null pointer with count 0.
    items = static_cast<T **>(lv_realloc(items, sizeof(T *) * (count + 1)));
    items[count++] = item;
}
template <typename T>
bool array_remove(T **&items, uint32_t &count, T *item) {
    // Removes the first match and keeps the order of the rest: taking b out of a, b, c leaves a,
    // c. The block is not shrunk, but the last removal frees it and resets the pointer to null,
    // ready for array_append.
    for (uint32_t i = 0; i < count; i++) {
        if (items[i] == item) {
            for (uint32_t j = i + 1; j < count; j++)
                items[j - 1] = items[j];
            count--;
            if (count == 0) {
                lv_free(items);
                items = nullptr;
            }
            return true;
        }
    }
    return false;
}

inline int32_t min(int32_t a, int32_t b) {
    return a < b ? a : b;
}
inline int32_t max(int32_t a, int32_t b) {
    return a > b ? a : b;
}
// Expects lo to be no greater than hi.
inline int32_t clamp(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}
// (a × m + b × (255 − m)) / 255 rounded to nearest.
inline uint8_t mix8(uint8_t a, uint8_t b, uint8_t m) {
    // Adding 127 before the division does the rounding: a = 1, b = 0, m = 128 gives 255 / 255 = 1,
    // where plain division would give 0. The sum is computed as int and stays below 65536.
    return static_cast<uint8_t>((a * m + b * (255 - m) + 127) / 255);
}

// Objects.
bool obj_is_drawn(const lv_obj_t *obj);
lv_display_t *display_of(const lv_obj_t *obj);
void obj_move_children_by(lv_obj_t *obj, int32_t dx, int32_t dy);
void obj_style_changed(lv_obj_t *obj, lv_style_prop_t prop);
bool style_prop_affects_layout(lv_style_prop_t prop);
int32_t obj_border_width(const lv_obj_t *obj);
void obj_init_draw_rect_dsc(lv_obj_t *obj, lv_part_t part, lv_draw_rect_dsc_t *dsc);
void obj_init_draw_label_dsc(lv_obj_t *obj, lv_part_t part, lv_draw_label_dsc_t *dsc);
void obj_init_draw_image_dsc(lv_obj_t *obj, lv_part_t part, lv_draw_image_dsc_t *dsc);
void obj_delete_event_mark(lv_obj_t *obj);
void obj_scrollbar_area(lv_obj_t *obj, lv_area_t *hor, lv_area_t *ver, bool *has_hor,
                        bool *has_ver);

// Layout.
void display_update_layout(lv_display_t *disp);

// Displays.
void display_add_screen(lv_display_t *disp, lv_obj_t *scr);
void display_remove_screen(lv_display_t *disp, lv_obj_t *scr);
void display_refresh(lv_display_t *disp);

// Drawing.
void draw_sw_init();
void draw_sw_execute(lv_layer_t *layer, lv_draw_task_t *task);
void draw_task_free(lv_draw_task_t *task);

// Timers and animations.
void timer_core_init();
void anim_core_init();

}  // namespace lv
