/* Basic types of the display library: results, coordinates, areas, colours,
 * memory, logging, assertions, tick and the operating-system layer. */
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LVGL_VERSION_MAJOR 9
#define LVGL_VERSION_MINOR 3
#define LVGL_VERSION_PATCH 0

/* ---- Results ---------------------------------------------------------- */

typedef enum {
    LV_RESULT_INVALID = 0, /* the object was deleted (or the call failed) */
    LV_RESULT_OK = 1,
} lv_result_t;

/* ---- Coordinates ------------------------------------------------------ */

/* Coordinates are plain pixels unless tagged as special values: a
 * percentage (lv_pct) or the content size (LV_SIZE_CONTENT). */
#define LV_COORD_TYPE_SHIFT 29
#define LV_COORD_TYPE_MASK (3 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE_SPEC (1 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_MAX ((1 << LV_COORD_TYPE_SHIFT) - 1)
#define LV_COORD_MIN (-LV_COORD_MAX)
#define LV_COORD_SET_SPEC(x) ((x) | LV_COORD_TYPE_SPEC)
#define LV_COORD_PLAIN(x) ((x) & ~LV_COORD_TYPE_MASK)
#define LV_COORD_IS_SPEC(x) ((((x)&LV_COORD_TYPE_MASK) == LV_COORD_TYPE_SPEC))
#define LV_PCT_STORED_MAX 1000
#define LV_PCT_POS_MAX 1000
#define LV_SIZE_CONTENT LV_COORD_SET_SPEC(LV_PCT_POS_MAX * 2 + 1)
#define LV_COORD_IS_PCT(x) (LV_COORD_IS_SPEC(x) && LV_COORD_PLAIN(x) <= LV_PCT_POS_MAX * 2)
#define LV_COORD_GET_PCT(x) \
    (LV_COORD_PLAIN(x) > LV_PCT_POS_MAX ? LV_PCT_POS_MAX - LV_COORD_PLAIN(x) : LV_COORD_PLAIN(x))
#define LV_RADIUS_CIRCLE 0x7FFF

/** A percentage of the parent's content size (or of the object's own size
 *  where a property says so), usable wherever a size or position is; the
 *  macro form serves static initialisers. */
#define LV_PCT(x) ((x) < 0 ? LV_COORD_SET_SPEC(LV_PCT_POS_MAX - (x)) : LV_COORD_SET_SPEC(x))
static inline int32_t lv_pct(int32_t x) {
    return LV_PCT(x);
}
/** Resolves `v` against `base` when it is a percentage; plain values pass. */
static inline int32_t lv_pct_to_px(int32_t v, int32_t base) {
    return LV_COORD_IS_PCT(v) ? (base * LV_COORD_GET_PCT(v)) / 100 : v;
}

typedef struct {
    int32_t x;
    int32_t y;
} lv_point_t;

/** A rectangle with both corners included: (x1, y1) to (x2, y2). */
typedef struct {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
} lv_area_t;

void lv_area_set(lv_area_t *area, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
int32_t lv_area_get_width(const lv_area_t *area);
int32_t lv_area_get_height(const lv_area_t *area);
uint32_t lv_area_get_size(const lv_area_t *area);
/** Intersection of a1 and a2 into res; false (res undefined) when empty. */
bool lv_area_intersect(lv_area_t *res, const lv_area_t *a1, const lv_area_t *a2);
/** The smallest area holding both. */
void lv_area_join(lv_area_t *res, const lv_area_t *a1, const lv_area_t *a2);
/** True when `in` lies entirely inside `holder`. */
bool lv_area_is_in(const lv_area_t *in, const lv_area_t *holder, int32_t radius);
bool lv_area_is_on(const lv_area_t *a1, const lv_area_t *a2);
void lv_area_move(lv_area_t *area, int32_t dx, int32_t dy);
void lv_area_copy(lv_area_t *dest, const lv_area_t *src);

typedef enum {
    LV_DIR_NONE = 0x00,
    LV_DIR_LEFT = 1 << 0,
    LV_DIR_RIGHT = 1 << 1,
    LV_DIR_TOP = 1 << 2,
    LV_DIR_BOTTOM = 1 << 3,
    LV_DIR_HOR = LV_DIR_LEFT | LV_DIR_RIGHT,
    LV_DIR_VER = LV_DIR_TOP | LV_DIR_BOTTOM,
    LV_DIR_ALL = LV_DIR_HOR | LV_DIR_VER,
} lv_dir_t;

typedef enum {
    LV_ALIGN_DEFAULT = 0,
    LV_ALIGN_TOP_LEFT,
    LV_ALIGN_TOP_MID,
    LV_ALIGN_TOP_RIGHT,
    LV_ALIGN_BOTTOM_LEFT,
    LV_ALIGN_BOTTOM_MID,
    LV_ALIGN_BOTTOM_RIGHT,
    LV_ALIGN_LEFT_MID,
    LV_ALIGN_RIGHT_MID,
    LV_ALIGN_CENTER,
} lv_align_t;

/* ---- Colours and opacity ---------------------------------------------- */

/** 24-bit colour; its memory order (blue, green, red) is that of
 *  LV_COLOR_FORMAT_RGB888 pixels. */
typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
} lv_color_t;

typedef uint8_t lv_opa_t;
enum {
    LV_OPA_TRANSP = 0,
    LV_OPA_0 = 0,
    LV_OPA_10 = 25,
    LV_OPA_20 = 51,
    LV_OPA_30 = 76,
    LV_OPA_40 = 102,
    LV_OPA_50 = 127,
    LV_OPA_60 = 153,
    LV_OPA_70 = 178,
    LV_OPA_80 = 204,
    LV_OPA_90 = 229,
    LV_OPA_100 = 255,
    LV_OPA_COVER = 255,
};

typedef enum {
    LV_COLOR_FORMAT_UNKNOWN = 0x00,
    LV_COLOR_FORMAT_L8 = 0x06,       /* 8-bit grey level */
    LV_COLOR_FORMAT_A8 = 0x0E,       /* 8-bit alpha only */
    LV_COLOR_FORMAT_RGB888 = 0x0F,   /* bytes blue, green, red */
    LV_COLOR_FORMAT_ARGB8888 = 0x10, /* bytes blue, green, red, alpha */
    LV_COLOR_FORMAT_XRGB8888 = 0x11, /* bytes blue, green, red, unused */
} lv_color_format_t;

static inline lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b) {
    lv_color_t c;
    c.red = r;
    c.green = g;
    c.blue = b;
    return c;
}
static inline lv_color_t lv_color_hex(uint32_t c) {
    return lv_color_make((uint8_t)(c >> 16), (uint8_t)(c >> 8), (uint8_t)c);
}
static inline lv_color_t lv_color_white(void) {
    return lv_color_make(0xFF, 0xFF, 0xFF);
}
static inline lv_color_t lv_color_black(void) {
    return lv_color_make(0, 0, 0);
}
static inline uint32_t lv_color_to_u32(lv_color_t c) {
    return 0xFF000000u | ((uint32_t)c.red << 16) | ((uint32_t)c.green << 8) | c.blue;
}
static inline bool lv_color_eq(lv_color_t a, lv_color_t b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}
/** Mixes c1 over c2: c1 × mix / 255 + c2 × (255 − mix) / 255, rounded to
 *  the nearest integer (mix 255 gives c1, 0 gives c2). */
lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix);
/** Grey level of a colour: (77 R + 150 G + 29 B) / 256. */
uint8_t lv_color_luminance(lv_color_t c);
/** Bytes per pixel of a colour format (0 for unknown formats). */
uint8_t lv_color_format_get_size(lv_color_format_t cf);

/* ---- Memory ------------------------------------------------------------ */

/* Every allocation of the library goes through these, and they through the
 * three core calls below (LVGL's custom standard-library hooks). The
 * library's defaults use the C library's malloc family; a system that
 * defines the core calls itself puts the library on its own heap. The
 * front calls never return null: a failed allocation ends in
 * lv_assert_handler. lv_free ignores null. */
void *lv_malloc_core(size_t size);
void *lv_realloc_core(void *p, size_t new_size);
void lv_free_core(void *p);
void *lv_malloc(size_t size);
void *lv_malloc_zeroed(size_t size);
void *lv_realloc(void *ptr, size_t new_size);
void lv_free(void *ptr);
char *lv_strdup(const char *str);

/* ---- Assertions ------------------------------------------------------- */

/** Supplied by the system: called when an assertion of the library fails;
 *  must not return. */
void lv_assert_handler(const char *file, int line, const char *expr);

#define LV_ASSERT(expr)                                   \
    do {                                                  \
        if (!(expr))                                      \
            lv_assert_handler(__FILE__, __LINE__, #expr); \
    } while (0)
#define LV_ASSERT_NULL(p) LV_ASSERT((p) != NULL)
#define LV_ASSERT_MALLOC(p) LV_ASSERT((p) != NULL)

/* ---- Logging ---------------------------------------------------------- */

typedef int8_t lv_log_level_t;
#define LV_LOG_LEVEL_TRACE 0
#define LV_LOG_LEVEL_INFO 1
#define LV_LOG_LEVEL_WARN 2
#define LV_LOG_LEVEL_ERROR 3
#define LV_LOG_LEVEL_USER 4
#define LV_LOG_LEVEL_NONE 5
/* Lines below this level are dropped. */
#ifndef LV_LOG_LEVEL
#define LV_LOG_LEVEL LV_LOG_LEVEL_WARN
#endif

/** Receives one complete log line, ending in a line feed. */
typedef void (*lv_log_print_g_cb_t)(lv_log_level_t level, const char *buf);
/** Routes the library's log lines to `print_cb` (null: drop them). */
void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb);
/** Formats one line "[Level]\t(t.ttt, +d)\t func: message\n" and hands it
 *  to the print callback, when the level reaches LV_LOG_LEVEL. */
void lv_log_add(lv_log_level_t level, const char *file, int line, const char *func,
                const char *format, ...) __attribute__((format(printf, 5, 6)));

#define LV_LOG_TRACE(...) lv_log_add(LV_LOG_LEVEL_TRACE, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_INFO(...) lv_log_add(LV_LOG_LEVEL_INFO, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_WARN(...) lv_log_add(LV_LOG_LEVEL_WARN, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_ERROR(...) lv_log_add(LV_LOG_LEVEL_ERROR, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_USER(...) lv_log_add(LV_LOG_LEVEL_USER, __FILE__, __LINE__, __func__, __VA_ARGS__)

/* ---- Tick and delay --------------------------------------------------- */

typedef uint32_t (*lv_tick_get_cb_t)(void);
typedef void (*lv_delay_cb_t)(uint32_t ms);

/** Milliseconds source; without one the count advances by lv_tick_inc. */
void lv_tick_set_cb(lv_tick_get_cb_t cb);
void lv_tick_inc(uint32_t tick_period);
uint32_t lv_tick_get(void);
/** Milliseconds since `prev_tick`, correct across the 32-bit wrap. */
uint32_t lv_tick_elaps(uint32_t prev_tick);
void lv_delay_set_cb(lv_delay_cb_t cb);
/** Waits through the delay callback; without one it spins on the tick. */
void lv_delay_ms(uint32_t ms);

/* ---- Operating-system layer (implemented by the system) --------------- */

typedef enum {
    LV_THREAD_PRIO_LOWEST,
    LV_THREAD_PRIO_LOW,
    LV_THREAD_PRIO_MID,
    LV_THREAD_PRIO_HIGH,
    LV_THREAD_PRIO_HIGHEST,
} lv_thread_prio_t;

/* The records are filled by the system's layer: `thread`, `mutex` and
 * `sync_thread` hold its own objects. */
typedef struct {
    void *thread;
    void (*callback)(void *);
    void *user_data;
} lv_thread_t;

typedef struct {
    void *mutex;
} lv_mutex_t;

typedef struct {
    void *sync_thread;
    bool sync_pending;
} lv_thread_sync_t;

/** Starts a thread running callback(user_data). LV_RESULT_OK on success. */
lv_result_t lv_thread_init(lv_thread_t *thread, const char *name, lv_thread_prio_t prio,
                           void (*callback)(void *), size_t stack_size, void *user_data);
lv_result_t lv_thread_delete(lv_thread_t *thread);
/** A non-recursive mutex. */
lv_result_t lv_mutex_init(lv_mutex_t *mutex);
lv_result_t lv_mutex_lock(lv_mutex_t *mutex);
lv_result_t lv_mutex_lock_isr(lv_mutex_t *mutex);
lv_result_t lv_mutex_unlock(lv_mutex_t *mutex);
lv_result_t lv_mutex_delete(lv_mutex_t *mutex);
/** One waiter, one signaller: a signal given before the wait is kept, so
 *  the next wait returns at once. */
lv_result_t lv_thread_sync_init(lv_thread_sync_t *sync);
lv_result_t lv_thread_sync_wait(lv_thread_sync_t *sync);
lv_result_t lv_thread_sync_signal(lv_thread_sync_t *sync);
lv_result_t lv_thread_sync_signal_isr(lv_thread_sync_t *sync);
lv_result_t lv_thread_sync_delete(lv_thread_sync_t *sync);

/* ---- Library start and global lock ------------------------------------ */

/** Initialises the library: the global lock, the timers and the software
 *  renderer with its thread "swdraw". Called once; a second call does
 *  nothing. */
void lv_init(void);
bool lv_is_initialized(void);
/** The library's global lock. Not recursive. lv_timer_handler takes it
 *  itself; every other thread that changes objects holds it meanwhile. */
void lv_lock(void);
void lv_unlock(void);

/* ---- Text ------------------------------------------------------------- */

/** Decodes the UTF-8 character at *i and advances *i past it (an invalid
 *  byte decodes as itself). */
uint32_t lv_text_encoded_next(const char *txt, uint32_t *i);

#ifdef __cplusplus
}
#endif
