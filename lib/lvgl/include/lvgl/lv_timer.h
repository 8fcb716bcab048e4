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

#define LV_ANIM_REPEAT_INFINITE 0xFFFFFFFFu

/** Changes a value from start to end over `duration` ms, calling exec_cb
 *  with each new value from the animation timer. One run: wait `delay`,
 *  go forward over `duration`; with a reverse duration, wait
 *  `reverse_delay` and come back over `reverse_duration`. It runs
 *  `repeat_cnt` times (1 by default, LV_ANIM_REPEAT_INFINITE for ever),
 *  waiting `repeat_delay` between runs. */
struct lv_anim_t {
    void *var;
    lv_anim_exec_xcb_t exec_cb;
    lv_anim_path_cb_t path_cb;
    lv_anim_completed_cb_t completed_cb;
    void *user_data;
    int32_t start_value;
    int32_t current_value;
    int32_t end_value;
    uint32_t duration; /* of the current direction while running */
    int32_t act_time;  /* ms into the current direction; negative while waiting */
    uint32_t delay;
    uint32_t reverse_duration; /* of the other direction while running */
    uint32_t reverse_delay;
    uint32_t repeat_delay;
    uint32_t repeat_cnt;
    uint8_t reverse_play_in_progress;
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
/** Waits this long after lv_anim_start before the value moves. */
void lv_anim_set_delay(lv_anim_t *a, uint32_t delay);
/** Plays back to the start value after each forward run (0: no playback). */
void lv_anim_set_reverse_duration(lv_anim_t *a, uint32_t duration);
void lv_anim_set_reverse_delay(lv_anim_t *a, uint32_t delay);
void lv_anim_set_repeat_count(lv_anim_t *a, uint32_t cnt);
void lv_anim_set_repeat_delay(lv_anim_t *a, uint32_t delay);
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
/** A duration given as a speed (units per second, up to 2047): lv_anim_start
 *  turns it into the time the distance from start to end takes, kept
 *  between min_time and max_time ms (up to 10230, in steps of 10). A
 *  reverse duration may be given the same way. */
uint32_t lv_anim_speed_clamped(uint32_t speed, uint32_t min_time, uint32_t max_time);
uint32_t lv_anim_speed(uint32_t speed);
/** The milliseconds a duration made by lv_anim_speed_clamped takes from
 *  start to end; a plain duration is returned unchanged. */
uint32_t lv_anim_resolve_speed(uint32_t speed, int32_t start, int32_t end);

#ifdef __cplusplus
}
#endif
