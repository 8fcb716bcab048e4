/* Timers, the timer handler and animations. */
#pragma once

#include "lv_core.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct lv_timer_t lv_timer_t;
typedef void (*lv_timer_cb_t)(lv_timer_t *timer);

struct lv_timer_t {
    uint32_t period;
    uint32_t last_run;
    lv_timer_cb_t timer_cb;
    void *user_data;
    int32_t repeat_count; /* -1: for ever */
    uint32_t paused : 1;
    uint32_t auto_delete : 1;
    lv_timer_t *next;
};

/** A timer calling timer_cb every `period` ms from lv_timer_handler. */
lv_timer_t *lv_timer_create(lv_timer_cb_t timer_cb, uint32_t period, void *user_data);
void lv_timer_delete(lv_timer_t *timer);
void lv_timer_pause(lv_timer_t *timer);
void lv_timer_resume(lv_timer_t *timer);
void lv_timer_set_period(lv_timer_t *timer, uint32_t period);
/** Makes the timer run at the next lv_timer_handler. */
void lv_timer_ready(lv_timer_t *timer);
void lv_timer_reset(lv_timer_t *timer);
/** Runs that many more times, then deletes itself (-1: for ever). */
void lv_timer_set_repeat_count(lv_timer_t *timer, int32_t repeat_count);
void *lv_timer_get_user_data(lv_timer_t *timer);
/** Runs every due timer (display refreshes among them) under the global
 *  lock; returns the milliseconds until the next one is due. */
uint32_t lv_timer_handler(void);
/** For periodic calls (the system calls it every few ticks): runs
 *  lv_timer_handler when at least a millisecond passed since its last run. */
void lv_timer_periodic_handler(void);

/* ---- Animations ------------------------------------------------------- */

typedef struct lv_anim_t lv_anim_t;
typedef void (*lv_anim_exec_xcb_t)(void *var, int32_t value);
typedef void (*lv_anim_completed_cb_t)(lv_anim_t *a);
typedef int32_t (*lv_anim_path_cb_t)(const lv_anim_t *a);

/** Changes a value from start to end over `duration` ms, calling exec_cb
 *  with each new value from the animation timer. */
struct lv_anim_t {
    void *var;
    lv_anim_exec_xcb_t exec_cb;
    lv_anim_path_cb_t path_cb;
    lv_anim_completed_cb_t completed_cb;
    void *user_data;
    int32_t start_value;
    int32_t current_value;
    int32_t end_value;
    uint32_t duration;
    int32_t act_time;
    uint32_t last_timer_run;
    lv_anim_t *next;
};

void lv_anim_init(lv_anim_t *a);
void lv_anim_set_var(lv_anim_t *a, void *var);
void lv_anim_set_exec_cb(lv_anim_t *a, lv_anim_exec_xcb_t exec_cb);
void lv_anim_set_values(lv_anim_t *a, int32_t start, int32_t end);
void lv_anim_set_duration(lv_anim_t *a, uint32_t duration);
void lv_anim_set_time(lv_anim_t *a, uint32_t duration);
void lv_anim_set_path_cb(lv_anim_t *a, lv_anim_path_cb_t path_cb);
void lv_anim_set_completed_cb(lv_anim_t *a, lv_anim_completed_cb_t completed_cb);
void lv_anim_set_user_data(lv_anim_t *a, void *user_data);
/** Starts a copy of `a` (replacing a running one with the same variable
 *  and exec_cb). A zero duration applies the end value at once. Returns
 *  the running copy, or null when it already completed. */
lv_anim_t *lv_anim_start(const lv_anim_t *a);
/** Stops the animations of var with exec_cb (null: any); true if any. */
bool lv_anim_delete(void *var, lv_anim_exec_xcb_t exec_cb);
lv_anim_t *lv_anim_get(void *var, lv_anim_exec_xcb_t exec_cb);
uint32_t lv_anim_count_running(void);
int32_t lv_anim_path_linear(const lv_anim_t *a);
int32_t lv_anim_path_ease_out(const lv_anim_t *a);
/** Milliseconds to move `distance` pixels at `speed` pixels per second. */
uint32_t lv_anim_speed_to_time(uint32_t speed, int32_t start, int32_t end);

#ifdef __cplusplus
}
#endif
