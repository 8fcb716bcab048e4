// Shared helpers of the library's tests: one-time start-up, a display with
// its own frame buffer and flush log, and pixel access.
#pragma once

#include <stdint.h>

#include <vector>

#include "lvgl.h"

namespace lvtest {

// Starts the library once per test program, with a tick the tests drive.
void init();
// Advances the library's tick.
void advance_ms(uint32_t ms);

struct Flush {
    lv_area_t area;
    uint8_t *px_map;
};

// A display in direct mode over its own buffer; deleted with the object.
class TestDisplay {
  public:
    TestDisplay(int32_t w, int32_t h, lv_color_format_t cf);
    ~TestDisplay();
    TestDisplay(const TestDisplay &) = delete;
    TestDisplay &operator=(const TestDisplay &) = delete;

    lv_display_t *disp() const { return disp_; }
    lv_obj_t *screen() const { return lv_display_get_screen_active(disp_); }
    std::vector<uint8_t> &buf() { return buf_; }
    const std::vector<Flush> &flushes() const { return flushes_; }
    void clear_flushes() { flushes_.clear(); }
    // Fills the frame buffer with a byte that no drawing in the tests makes.
    void poison(uint8_t v = 0x5A);
    // Refreshes now (layout, drawing, flush).
    void refresh() { lv_refr_now(disp_); }
    uint8_t grey(int32_t x, int32_t y) const { return buf_[static_cast<size_t>(y * w_ + x)]; }
    lv_color_t rgb(int32_t x, int32_t y) const;

  private:
    static void flush_cb(lv_display_t *disp, const lv_area_t *area, uint8_t *px_map);
    lv_display_t *disp_;
    std::vector<uint8_t> buf_;
    std::vector<Flush> flushes_;
    int32_t w_;
};

// RGB888 pixel of a draw buffer.
lv_color_t buf_px(const lv_draw_buf_t *buf, int32_t x, int32_t y);
uint32_t hex(lv_color_t c);

}  // namespace lvtest
