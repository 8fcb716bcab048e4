// Timers, the timer handler and animations.
#include <string.h>

#include "lv_private.h"

namespace {

void timer_run(lv_timer_t *t) {
    // Stamped before the callback, so the period counts from the start of the run and a reset or
    // ready call made inside the callback stays in force.
    t->last_run = lv_tick_get();
    // A negative count means no limit and is left alone. A count of 1 is already 0 when the
    // callback runs, and the callback can still raise it to keep the timer alive.
    if (t->repeat_count > 0)
        t->repeat_count--;
    if (t->timer_cb != nullptr)
        t->timer_cb(t);
    // The callback may have deleted the timer; look it up before touching it.
    for (lv_timer_t *p = lv_global.timer_head; p != nullptr; p = p->next) {
        if (p == t) {
            if (t->repeat_count == 0)
                lv_timer_delete(t);
            return;
        }
    }
}

// Swaps the directions: playback runs from the end value to the start.
void reverse(lv_anim_t *a) {
    // Calling this twice restores the original values, which advance_phases() relies on to begin
    // the next run forwards.
    int32_t v = a->start_value;
    a->start_value = a->end_value;
    a->end_value = v;
    uint32_t d = a->duration;
    a->duration = a->reverse_duration;
    a->reverse_duration = d;
}

// Marks a duration field as a packed speed instead of milliseconds; lv_anim_start() resolves it
// before the animation runs.
constexpr uint32_t kSpeedFlag = 0x80000000u;

bool timer_due(const lv_timer_t *t) {
    return !t->paused && lv_tick_elaps(t->last_run) >= t->period;
}

// Turns to play back or starts the next run for every phase end that
// act_time passed. True when the last run has ended.
bool advance_phases(lv_anim_t *a) {
    while (a->act_time >= static_cast<int32_t>(a->duration)) {
        // Kept because reverse() swaps the durations. With duration 100, reverse_delay 20 and
        // act_time 130, the turn leaves act_time at 10, which is 10 ms into the playback.
        uint32_t elapsed = a->duration;
        if (a->reverse_duration > 0 && !a->reverse_play_in_progress) {
            a->act_time -= static_cast<int32_t>(elapsed + a->reverse_delay);
            reverse(a);
            a->reverse_play_in_progress = 1;
            continue;
        }
        // Reached only when a whole run is over: the turn to playback above continues the loop
        // without counting.
        if (a->repeat_cnt != LV_ANIM_REPEAT_INFINITE)
            a->repeat_cnt--;
        if (a->repeat_cnt == 0)
            return true;
        a->act_time -= static_cast<int32_t>(elapsed + a->repeat_delay);
        // Undoes the swap for the next run. After the last run the function has already returned,
        // so end_value is then the value where the playback stopped.
        if (a->reverse_play_in_progress) {
            reverse(a);
            a->reverse_play_in_progress = 0;
        }
        // A run that takes no time at all repeats once per timer run.
        uint32_t run = a->duration + a->repeat_delay +
                       (a->reverse_duration > 0 ? a->reverse_delay + a->reverse_duration : 0);
        // Nothing was subtracted from act_time in this case, so without the break an endless
        // repeat would never leave the loop.
        if (run == 0)
            break;
    }
    return false;
}

void anim_timer_cb(lv_timer_t *t) {
    (void)t;
    uint32_t now = lv_tick_get();
    lv_global.anim_list_changed = false;
    lv_anim_t *a = lv_global.anim_head;
    while (a != nullptr) {
        lv_anim_t *next = a->next;
        // act_time is negative while a delay runs; the built-in paths clamp it to 0 and yield the
        // start value, so exec_cb stays silent until the value moves.
        a->act_time += static_cast<int32_t>(now - a->last_timer_run);
        a->last_timer_run = now;
        bool done = advance_phases(a);
        int32_t v = done ? a->end_value : a->path_cb(a);
        if (v != a->current_value) {
            a->current_value = v;
            if (a->exec_cb != nullptr)
                a->exec_cb(a->var, v);
        }
        // An exec callback may start or stop animations (even this one):
        // finish this one if it is still there and leave the rest for the
        // next run.
        bool changed = lv_global.anim_list_changed;
        // Without a list change the animation must still be linked. Otherwise the list is searched
        // by address, so a freed node is not read.
        bool present = !changed;
        for (lv_anim_t *p = lv_global.anim_head; changed && p != nullptr; p = p->next)
            present |= p == a;
        if (done && present) {
            // The delete frees the node, so the completed callback gets a copy. It runs after the
            // unlinking and may start the same animation again.
            lv_anim_t copy = *a;
            lv_anim_delete(a->var, a->exec_cb);
            if (copy.completed_cb != nullptr)
                copy.completed_cb(&copy);
            changed = true;
        }
        // The saved next pointer may be freed by now. Animations skipped here lose no time, since
        // each keeps its own last_timer_run and catches up at the next run.
        if (changed)
            break;
        a = next;
    }
    // An empty list needs no timer; lv_anim_start() resumes it.
    if (lv_global.anim_head == nullptr)
        lv_timer_pause(lv_global.anim_timer);
}

}  // namespace

namespace lv {

void timer_core_init() {
    lv_global.timer_head = nullptr;
}

// Must follow timer_core_init(), which empties the list that the animation timer is linked into.
void anim_core_init() {
    lv_global.anim_head = nullptr;
    lv_global.anim_timer = lv_timer_create(anim_timer_cb, LV_DEF_REFR_PERIOD, nullptr);
    lv_timer_pause(lv_global.anim_timer);
}

}  // namespace lv

extern "C" {

lv_timer_t *lv_timer_create(lv_timer_cb_t timer_cb, uint32_t period, void *user_data) {
    lv_timer_t *t = static_cast<lv_timer_t *>(lv_malloc_zeroed(sizeof(lv_timer_t)));
    t->period = period;
    t->timer_cb = timer_cb;
    t->user_data = user_data;
    t->repeat_count = -1;
    // The first run comes one full period after creation, unless lv_timer_ready() is called.
    t->last_run = lv_tick_get();
    t->next = lv_global.timer_head;
    lv_global.timer_head = t;
    lv_global.timer_list_changed = true;
    return t;
}

void lv_timer_delete(lv_timer_t *timer) {
    // Walks the links rather than the nodes, so the head needs no special case. A timer that is
    // not in the list is ignored without being read.
    for (lv_timer_t **pp = &lv_global.timer_head; *pp != nullptr; pp = &(*pp)->next) {
        if (*pp == timer) {
            *pp = timer->next;
            lv_free(timer);
            lv_global.timer_list_changed = true;
            return;
        }
    }
}

void lv_timer_pause(lv_timer_t *timer) {
    timer->paused = 1;
}
void lv_timer_resume(lv_timer_t *timer) {
    timer->paused = 0;
}
void lv_timer_set_period(lv_timer_t *timer, uint32_t period) {
    timer->period = period;
}
void lv_timer_ready(lv_timer_t *timer) {
    // Places the last run just over one period back: at tick 1000 with period 30 it becomes 969,
    // so 31 ms have elapsed. A paused timer still waits for its resume.
    timer->last_run = lv_tick_get() - timer->period - 1;
}
void lv_timer_reset(lv_timer_t *timer) {
    timer->last_run = lv_tick_get();
}
void lv_timer_set_repeat_count(lv_timer_t *timer, int32_t repeat_count) {
    // With 0 the timer runs once more and is then deleted; a negative count has no end.
    timer->repeat_count = repeat_count;
}
void *lv_timer_get_user_data(lv_timer_t *timer) {
    return timer->user_data;
}

// Runs the due timers under the library lock, then returns the milliseconds until the next one is
// due, or UINT32_MAX when no timer is active.
uint32_t lv_timer_handler(void) {
    lv_lock();
    // Timers created or deleted by a callback restart the walk; the ones
    // that ran are not due again.
    bool again = true;
    // The limit of 64 walks stops a timer with period 0 that changes the list on each run from
    // holding the handler forever.
    for (int guard = 0; again && guard < 64; guard++) {
        again = false;
        lv_global.timer_list_changed = false;
        for (lv_timer_t *t = lv_global.timer_head; t != nullptr;) {
            // Read before the callback, and used only if the list did not change, because the
            // callback may free either node.
            lv_timer_t *next = t->next;
            if (timer_due(t)) {
                timer_run(t);
                if (lv_global.timer_list_changed) {
                    again = true;
                    break;
                }
            }
            t = next;
        }
    }
    uint32_t wait = UINT32_MAX;
    for (lv_timer_t *t = lv_global.timer_head; t != nullptr; t = t->next) {
        if (t->paused)
            continue;
        uint32_t elapsed = lv_tick_elaps(t->last_run);
        // An overdue timer gives 0 instead of wrapping below zero; with period 30 and 12 ms
        // elapsed, 18 are left.
        uint32_t left = elapsed >= t->period ? 0 : t->period - elapsed;
        if (left < wait)
            wait = left;
    }
    lv_unlock();
    return wait;
}

void lv_timer_periodic_handler(void) {
    static bool ran;
    static uint32_t last;
    // Lets the handler run at most once per tick. The ran flag lets the first call through, when
    // last holds no real time yet.
    if (ran && lv_tick_elaps(last) < 1)
        return;
    ran = true;
    last = lv_tick_get();
    lv_timer_handler();
}

/* ---- Animations ---- */

void lv_anim_init(lv_anim_t *a) {
    // Clears the whole descriptor, so this call has to come before the setters.
    memset(a, 0, sizeof(*a));
    a->path_cb = lv_anim_path_linear;
    a->duration = 500;
    a->repeat_cnt = 1;
}
void lv_anim_set_var(lv_anim_t *a, void *var) {
    a->var = var;
}
void lv_anim_set_exec_cb(lv_anim_t *a, lv_anim_exec_xcb_t exec_cb) {
    a->exec_cb = exec_cb;
}
void lv_anim_set_values(lv_anim_t *a, int32_t start, int32_t end) {
    a->start_value = start;
    a->current_value = start;
    a->end_value = end;
}
void lv_anim_set_duration(lv_anim_t *a, uint32_t duration) {
    a->duration = duration;
}
void lv_anim_set_time(lv_anim_t *a, uint32_t duration) {
    a->duration = duration;
}
void lv_anim_set_path_cb(lv_anim_t *a, lv_anim_path_cb_t path_cb) {
    a->path_cb = path_cb;
}
void lv_anim_set_completed_cb(lv_anim_t *a, lv_anim_completed_cb_t completed_cb) {
    a->completed_cb = completed_cb;
}
void lv_anim_set_user_data(lv_anim_t *a, void *user_data) {
    a->user_data = user_data;
}
void lv_anim_set_delay(lv_anim_t *a, uint32_t delay) {
    a->delay = delay;
}
void lv_anim_set_reverse_duration(lv_anim_t *a, uint32_t duration) {
    a->reverse_duration = duration;
}
void lv_anim_set_reverse_delay(lv_anim_t *a, uint32_t delay) {
    a->reverse_delay = delay;
}
void lv_anim_set_repeat_count(lv_anim_t *a, uint32_t cnt) {
    // lv_anim_start() turns 0 into 1.
    a->repeat_cnt = cnt;
}
void lv_anim_set_repeat_delay(lv_anim_t *a, uint32_t delay) {
    a->repeat_delay = delay;
}

lv_anim_t *lv_anim_start(const lv_anim_t *anim) {
    // Works on a copy, so the caller's descriptor stays unchanged and can be a local or be reused.
    lv_anim_t resolved = *anim;
    lv_anim_t *a = &resolved;
    a->duration = lv_anim_resolve_speed(a->duration, a->start_value, a->end_value);
    a->reverse_duration = lv_anim_resolve_speed(a->reverse_duration, a->end_value, a->start_value);
    a->reverse_play_in_progress = 0;
    if (a->repeat_cnt == 0)
        a->repeat_cnt = 1;
    // A new animation replaces the one with the same variable and callback. A null exec_cb removes
    // every animation of that variable.
    lv_anim_delete(a->var, a->exec_cb);
    // With no time to pass, the end value is applied and completion reported inside this call.
    // Nothing is linked, hence the null result.
    if (a->duration == 0 && a->delay == 0 && a->reverse_duration == 0 && a->repeat_cnt <= 1) {
        lv_anim_t copy = *a;
        copy.current_value = a->end_value;
        if (copy.exec_cb != nullptr)
            copy.exec_cb(copy.var, copy.end_value);
        if (copy.completed_cb != nullptr)
            copy.completed_cb(&copy);
        return nullptr;
    }
    lv_anim_t *n = static_cast<lv_anim_t *>(lv_malloc(sizeof(lv_anim_t)));
    *n = *a;
    if (n->path_cb == nullptr)
        n->path_cb = lv_anim_path_linear;
    // The delay is a negative start time: with 200 ms, act_time climbs from -200 and the motion
    // begins at 0.
    n->act_time = -static_cast<int32_t>(a->delay);
    n->current_value = a->start_value;
    n->last_timer_run = lv_tick_get();
    n->next = lv_global.anim_head;
    lv_global.anim_head = n;
    // Tells a walk in anim_timer_cb() that its saved pointers are stale.
    lv_global.anim_list_changed = true;
    lv_timer_resume(lv_global.anim_timer);
    return n;
}

bool lv_anim_delete(void *var, lv_anim_exec_xcb_t exec_cb) {
    bool found = false;
    lv_anim_t **pp = &lv_global.anim_head;
    while (*pp != nullptr) {
        lv_anim_t *a = *pp;
        if (a->var == var && (exec_cb == nullptr || a->exec_cb == exec_cb)) {
            *pp = a->next;
            lv_free(a);
            found = true;
            lv_global.anim_list_changed = true;
        } else {
            // Moves on only when nothing was unlinked; after a removal *pp already names the next
            // node.
            pp = &a->next;
        }
    }
    return found;
}

lv_anim_t *lv_anim_get(void *var, lv_anim_exec_xcb_t exec_cb) {
    for (lv_anim_t *a = lv_global.anim_head; a != nullptr; a = a->next) {
        if (a->var == var && (exec_cb == nullptr || a->exec_cb == exec_cb))
            return a;
    }
    return nullptr;
}

uint32_t lv_anim_count_running(void) {
    uint32_t n = 0;
    for (lv_anim_t *a = lv_global.anim_head; a != nullptr; a = a->next)
        n++;
    return n;
}

int32_t lv_anim_path_linear(const lv_anim_t *a) {
    if (a->duration == 0)
        return a->end_value;
    // The 64-bit product cannot overflow for a wide value range. From 0 to 100 with act_time 250
    // of 1000, the result is 25.
    int64_t t = lv::clamp(a->act_time, 0, static_cast<int32_t>(a->duration));
    return a->start_value +
           static_cast<int32_t>((static_cast<int64_t>(a->end_value) - a->start_value) * t /
                                a->duration);
}

int32_t lv_anim_path_ease_out(const lv_anim_t *a) {
    if (a->duration == 0)
        return a->end_value;
    // 1 − (1 − t)² on a 1024 scale.
    int64_t t = lv::clamp(a->act_time, 0, static_cast<int32_t>(a->duration)) * 1024 / a->duration;
    // Halfway, t is 512, inv is 512 and p is 1024 - 256 = 768, so three quarters of the distance
    // are already covered.
    int64_t inv = 1024 - t;
    int64_t p = 1024 - inv * inv / 1024;
    return a->start_value +
           static_cast<int32_t>((static_cast<int64_t>(a->end_value) - a->start_value) * p / 1024);
}

uint32_t lv_anim_speed_to_time(uint32_t speed, int32_t start, int32_t end) {
    int32_t d = end - start;
    if (d < 0)
        d = -d;
    if (speed == 0)
        return 0;
    // Speed is in units per second: 200 units at 100 take 2000 ms. The result is at least 1, so a
    // tiny distance does not read as no duration.
    uint32_t t = static_cast<uint32_t>(d) * 1000 / speed;
    return t == 0 ? 1 : t;
}

// Packs speed into bits 20 to 30, and the two time limits into ten bits each in steps of 10 ms.
// Limits of 200 and 1000 ms are stored as 20 and 100; larger inputs saturate at 2047 and 10230 ms.
uint32_t lv_anim_speed_clamped(uint32_t speed, uint32_t min_time, uint32_t max_time) {
    speed = lv::min(static_cast<int32_t>(speed), 0x7FF);
    min_time = lv::min(static_cast<int32_t>(min_time / 10), 0x3FF);
    max_time = lv::min(static_cast<int32_t>(max_time / 10), 0x3FF);
    return kSpeedFlag | speed << 20 | min_time << 10 | max_time;
}

uint32_t lv_anim_speed(uint32_t speed) {
    return lv_anim_speed_clamped(speed, 0, 10230);
}

// A value without the flag is already a duration and passes through. lv_anim_speed(100) gives 500
// ms for 50 units, while 2000 units would need 20000 ms and are held to 10230.
uint32_t lv_anim_resolve_speed(uint32_t speed, int32_t start, int32_t end) {
    if (!(speed & kSpeedFlag))
        return speed;
    uint32_t min_time = ((speed >> 10) & 0x3FF) * 10;
    uint32_t max_time = (speed & 0x3FF) * 10;
    uint32_t t = lv_anim_speed_to_time((speed >> 20) & 0x7FF, start, end);
    return t < min_time ? min_time : (t > max_time ? max_time : t);
}

}  // extern "C"
