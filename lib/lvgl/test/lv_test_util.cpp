/*
 * Runs the library without hardware: time is a counter that moves only through advance_ms, and
 * each display draws into a byte buffer that the tests read back. Constructing a TestDisplay
 * starts the library on first use. The display carries a pointer to its TestDisplay, through which
 * the static flush callback finds the log it appends to.
 */
#include "lv_test_util.h"

#include <string.h>

namespace lvtest {

namespace {
uint32_t g_tick;
uint32_t tick_cb() {
    return g_tick;
}
}  // namespace

void init() {
    // The initializer of a local static runs once, so later calls do nothing.
    static bool done = [] {
        lv_tick_set_cb(tick_cb);
        lv_init();
        return true;
    }();
    (void)done;
}

void advance_ms(uint32_t ms) {
    g_tick += ms;
}

TestDisplay::TestDisplay(int32_t w, int32_t h, lv_color_format_t cf) : w_(w) {
    init();
    disp_ = lv_display_create(w, h);
    lv_display_set_default(disp_);
    lv_display_set_user_data(disp_, this);
    lv_display_set_color_format(disp_, cf);
    buf_.assign(static_cast<size_t>(w * h * lv_color_format_get_size(cf)), 0);
    lv_display_set_flush_cb(disp_, flush_cb);
    lv_display_set_buffers(disp_, buf_.data(), nullptr, static_cast<uint32_t>(buf_.size()),
                           LV_DISPLAY_RENDER_MODE_DIRECT);
}

TestDisplay::~TestDisplay() {
    lv_display_delete(disp_);
}

void TestDisplay::poison(uint8_t v) {
    memset(buf_.data(), v, buf_.size());
}

lv_color_t TestDisplay::rgb(int32_t x, int32_t y) const {
    // With a width of 60, pixel (48, 20) starts at (20 * 60 + 48) * 3 = 3744. The bytes are stored
    // blue, green, red.
    const uint8_t *p = &buf_[static_cast<size_t>((y * w_ + x) * 3)];
    return lv_color_make(p[2], p[1], p[0]);
}

void TestDisplay::flush_cb(lv_display_t *disp, const lv_area_t *area, uint8_t *px_map) {
    auto *self = static_cast<TestDisplay *>(lv_display_get_user_data(disp));
    self->flushes_.push_back({*area, px_map});
    // The pixels are already in buf_, so the flush is complete at once.
    lv_display_flush_ready(disp);
}

lv_color_t buf_px(const lv_draw_buf_t *buf, int32_t x, int32_t y) {
    const uint8_t *p = static_cast<const uint8_t *>(
        lv_draw_buf_goto_xy(buf, static_cast<uint32_t>(x), static_cast<uint32_t>(y)));
    return lv_color_make(p[2], p[1], p[0]);
}

uint32_t hex(lv_color_t c) {
    return (static_cast<uint32_t>(c.red) << 16) | (c.green << 8) | c.blue;
}

}  // namespace lvtest
