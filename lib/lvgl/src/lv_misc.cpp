// Areas, colours, memory, logging, tick, text decoding, start-up and the
// global lock.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lv_private.h"

// Holds the library's global state and the basic services around it: rectangle arithmetic, colour
// helpers, allocation, logging, time, UTF-8 decoding, start-up and the lock. The log, tick and
// delay callbacks live outside lv_global, so the reset in lv_init does not clear those registered
// earlier. Logging and delays both take their time from lv_tick_get. lv_init has to run before
// lv_lock, since it creates the mutex.
LvGlobals lv_global;

namespace {
lv_log_print_g_cb_t g_log_cb;
lv_tick_get_cb_t g_tick_cb;
// Used only while no tick callback is set; it wraps around at 32 bits.
uint32_t g_tick_count;
lv_delay_cb_t g_delay_cb;
}  // namespace

extern "C" {

/* ---- Areas ---- */

void lv_area_set(lv_area_t *area, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    area->x1 = x1;
    area->y1 = y1;
    area->x2 = x2;
    area->y2 = y2;
}
// Both edges belong to the area, so 0 to 9 is 10 wide; an inverted area gives zero or less.
int32_t lv_area_get_width(const lv_area_t *a) {
    return a->x2 - a->x1 + 1;
}
int32_t lv_area_get_height(const lv_area_t *a) {
    return a->y2 - a->y1 + 1;
}
uint32_t lv_area_get_size(const lv_area_t *a) {
    int32_t w = lv_area_get_width(a);
    int32_t h = lv_area_get_height(a);
    // Both sides are tested, since two negative ones would multiply to a positive size.
    return (w > 0 && h > 0) ? static_cast<uint32_t>(w) * static_cast<uint32_t>(h) : 0;
}
bool lv_area_intersect(lv_area_t *res, const lv_area_t *a1, const lv_area_t *a2) {
    // Built in a local first, so res may be the same area as a1 or a2.
    lv_area_t r = {lv::max(a1->x1, a2->x1), lv::max(a1->y1, a2->y1), lv::min(a1->x2, a2->x2),
                   lv::min(a1->y2, a2->y2)};
    *res = r;
    // With no overlap the result is false, yet res has already been overwritten with an inverted
    // area.
    return r.x1 <= r.x2 && r.y1 <= r.y2;
}
// Gives the bounding box, including any gap between the two areas.
void lv_area_join(lv_area_t *res, const lv_area_t *a1, const lv_area_t *a2) {
    lv_area_t r = {lv::min(a1->x1, a2->x1), lv::min(a1->y1, a2->y1), lv::max(a1->x2, a2->x2),
                   lv::max(a1->y2, a2->y2)};
    *res = r;
}
bool lv_area_is_in(const lv_area_t *in, const lv_area_t *holder, int32_t radius) {
    (void)radius;
    return in->x1 >= holder->x1 && in->y1 >= holder->y1 && in->x2 <= holder->x2 &&
           in->y2 <= holder->y2;
}
// Sharing one edge pixel counts: 0 to 9 meets 9 to 12, but not 10 to 12.
bool lv_area_is_on(const lv_area_t *a1, const lv_area_t *a2) {
    return a1->x1 <= a2->x2 && a1->x2 >= a2->x1 && a1->y1 <= a2->y2 && a1->y2 >= a2->y1;
}
void lv_area_move(lv_area_t *area, int32_t dx, int32_t dy) {
    area->x1 += dx;
    area->x2 += dx;
    area->y1 += dy;
    area->y2 += dy;
}
void lv_area_copy(lv_area_t *dest, const lv_area_t *src) {
    *dest = *src;
}

/* ---- Colours ---- */

lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix) {
    return lv_color_make(lv::mix8(c1.red, c2.red, mix), lv::mix8(c1.green, c2.green, mix),
                         lv::mix8(c1.blue, c2.blue, mix));
}

uint8_t lv_color_luminance(lv_color_t c) {
    // The weights add up to 256, so the shift brings white back to exactly 255.
    return static_cast<uint8_t>((c.red * 77 + c.green * 150 + c.blue * 29) >> 8);
}

// Bytes per pixel; 0 marks a format not listed here.
uint8_t lv_color_format_get_size(lv_color_format_t cf) {
    switch (cf) {
        case LV_COLOR_FORMAT_L8:
        case LV_COLOR_FORMAT_A8:
            return 1;
        case LV_COLOR_FORMAT_RGB888:
            return 3;
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_XRGB8888:
            return 4;
        default:
            return 0;
    }
}

/* ---- Memory ---- */

/* The C library unless the system supplies its own. */
__attribute__((weak)) void *lv_malloc_core(size_t size) {
    // A strong definition elsewhere replaces this at link time. The three core functions belong
    // together, as blocks from one are passed to the others.
    return malloc(size);
}
__attribute__((weak)) void *lv_realloc_core(void *p, size_t new_size) {
    return realloc(p, new_size);
}
__attribute__((weak)) void lv_free_core(void *p) {
    free(p);
}

void *lv_malloc(size_t size) {
    // A request for 0 bytes becomes 1, so a null result can only mean failure.
    void *p = lv_malloc_core(size == 0 ? 1 : size);
    LV_ASSERT_MALLOC(p);
    return p;
}
void *lv_malloc_zeroed(size_t size) {
    void *p = lv_malloc(size);
    memset(p, 0, size);
    return p;
}
void *lv_realloc(void *ptr, size_t new_size) {
    // Resizing to 0 asks for 1 byte, because the C library may otherwise free the block.
    void *p = lv_realloc_core(ptr, new_size == 0 ? 1 : new_size);
    LV_ASSERT_MALLOC(p);
    return p;
}
void lv_free(void *ptr) {
    if (ptr != nullptr)
        lv_free_core(ptr);
}
// The caller owns the copy and releases it with lv_free.
char *lv_strdup(const char *str) {
    size_t n = strlen(str) + 1;
    char *p = static_cast<char *>(lv_malloc(n));
    memcpy(p, str, n);
    return p;
}

/* ---- Logging ---- */

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb) {
    g_log_cb = print_cb;
}

void lv_log_add(lv_log_level_t level, const char *file, int line, const char *func,
                const char *format, ...) {
    (void)file;
    (void)line;
    // The upper bound also keeps the level a valid index into kNames.
    if (level < LV_LOG_LEVEL || level >= LV_LOG_LEVEL_NONE || g_log_cb == nullptr)
        return;
    static const char *const kNames[] = {"Trace", "Info", "Warn", "Error", "User"};
    // Shared by all callers, so the + figure is the time since the last message printed; filtered
    // ones do not count.
    static uint32_t last_tick;
    uint32_t now = lv_tick_get();
    char msg[160];
    va_list args;
    va_start(args, format);
    vsnprintf(msg, sizeof(msg), format, args);
    va_end(args);
    char buf[224];
    // A tick of 12345 after one of 12000 prints as 12.345, +345. Overlong text is cut to fit the
    // buffers.
    snprintf(buf, sizeof(buf), "[%s]\t(%u.%03u, +%u)\t %s: %s\n", kNames[level],
             static_cast<unsigned>(now / 1000), static_cast<unsigned>(now % 1000),
             static_cast<unsigned>(now - last_tick), func, msg);
    last_tick = now;
    g_log_cb(level, buf);
}

/* ---- Tick and delay ---- */

void lv_tick_set_cb(lv_tick_get_cb_t cb) {
    g_tick_cb = cb;
}
void lv_tick_inc(uint32_t tick_period) {
    g_tick_count += tick_period;
}
uint32_t lv_tick_get(void) {
    return g_tick_cb != nullptr ? g_tick_cb() : g_tick_count;
}
uint32_t lv_tick_elaps(uint32_t prev_tick) {
    // Unsigned subtraction survives the wrap: from 0xFFFFFFF0 to 0x10 is 32.
    return lv_tick_get() - prev_tick;
}
void lv_delay_set_cb(lv_delay_cb_t cb) {
    g_delay_cb = cb;
}
void lv_delay_ms(uint32_t ms) {
    // A registered callback takes over the whole wait; the tick loop runs only without one.
    if (g_delay_cb != nullptr) {
        g_delay_cb(ms);
        return;
    }
    uint32_t start = lv_tick_get();
    while (lv_tick_elaps(start) < ms) {
    }
}

/* ---- Text ---- */

uint32_t lv_text_encoded_next(const char *txt, uint32_t *i) {
    // Unsigned bytes are needed for the comparisons, as plain char may be signed.
    const uint8_t *s = reinterpret_cast<const uint8_t *>(txt);
    uint32_t pos = *i;
    uint8_t c = s[pos];
    int extra = 0;
    uint32_t cp = c;
    if (c >= 0xF0 && c < 0xF8) {
        extra = 3;
        cp = c & 0x07;
    } else if (c >= 0xE0) {
        // Bytes from 0xF8 up start no sequence and are returned as they are.
        extra = c < 0xF0 ? 2 : 0;
        cp = c & 0x0F;
    } else if (c >= 0xC0) {
        extra = 1;
        cp = c & 0x1F;
    }
    for (int k = 1; k <= extra; k++) {
        // A broken sequence yields its lead byte and advances by one, so decoding resumes at the
        // next byte. The terminating zero also fails this test, which stops reads past the end.
        if ((s[pos + k] & 0xC0) != 0x80) {
            *i = pos + 1;
            return c;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
        cp = (cp << 6) | (s[pos + k] & 0x3F);
    }
    if (extra == 0)
        cp = c;
    *i = pos + 1 + extra;
    return cp;
}

/* ---- Start-up and lock ---- */

void lv_init(void) {
    // Repeated calls do nothing, which keeps live state and the mutex intact.
    if (lv_global.initialized)
        return;
    // The reset comes before the mutex is created, as it would overwrite the lock.
    lv_global = LvGlobals{};
    lv_mutex_init(&lv_global.lock);
    lv::timer_core_init();
    lv::anim_core_init();
    lv::draw_sw_init();
    lv_global.initialized = true;
}

bool lv_is_initialized(void) {
    return lv_global.initialized;
}

void lv_lock(void) {
    lv_mutex_lock(&lv_global.lock);
}
void lv_unlock(void) {
    lv_mutex_unlock(&lv_global.lock);
}

}  // extern "C"
