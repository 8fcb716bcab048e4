// Host time to render the updater's screens: a full refresh of the back
// (160 x 80 L8) and front (72 x 16 RGB888) displays, and a refresh where
// nothing is invalid, which must draw nothing. Each figure is printed as
// frames per host-second and as a ratio to a reference pass measured in the
// same run (one luminance conversion of the frame: the least per-pixel work
// any renderer does), so the figures compare across machines.
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <vector>

#include "lv_test_util.h"
#include "lvgl.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs fn until `budget` passed; returns seconds per call.
template <typename Fn>
double per_call(Fn fn, double budget = 0.4) {
    uint64_t n = 0;
    auto start = Clock::now();
    double elapsed = 0;
    do {
        for (int i = 0; i < 16; i++)
            fn();
        n += 16;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < budget);
    return elapsed / static_cast<double>(n);
}

volatile uint8_t g_sink;

// Reference: the frame's pixels converted to grey once.
double reference_pass(int32_t w, int32_t h) {
    std::vector<uint8_t> rgb(static_cast<size_t>(w * h * 3));
    for (size_t i = 0; i < rgb.size(); i++)
        rgb[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> grey(static_cast<size_t>(w * h));
    return per_call([&] {
        for (size_t i = 0; i < grey.size(); i++) {
            grey[i] = lv_color_luminance(lv_color_make(rgb[3 * i + 2], rgb[3 * i + 1], rgb[3 * i]));
        }
        g_sink = grey[static_cast<size_t>(rgb[0]) % grey.size()];
    });
}

void back_screen(lvtest::TestDisplay &d) {
    lv_obj_set_style_bg_opa(d.screen(), LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(d.screen(), lv_color_black(), 0);
    lv_obj_set_style_text_color(d.screen(), lv_color_hex(0xAAAAAA), 0);
    lv_obj_t *root = lv_obj_create(d.screen());
    lv_obj_set_size(root, 148, lv_pct(100));
    lv_obj_remove_flag(root, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(root, LV_FLEX_FLOW_COLUMN);
    const char *texts[] = {"Radio firmware transfer", "Update progress: 57%"};
    for (const char *t : texts) {
        lv_obj_t *w = lv_obj_create(root);
        lv_obj_set_size(w, lv_pct(100), LV_SIZE_CONTENT);
        lv_obj_t *l = lv_label_create(w);
        lv_obj_set_width(l, lv_pct(100));
        lv_obj_set_style_text_color(l, lv_color_white(), 0);
        lv_label_set_text(l, t);
    }
}

lv_draw_buf_t *front_screen(lvtest::TestDisplay &d) {
    lv_obj_set_style_bg_opa(d.screen(), LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(d.screen(), lv_color_black(), 0);
    lv_obj_t *canvas = lv_canvas_create(d.screen());
    lv_draw_buf_t *buf = lv_draw_buf_create(72, 16, LV_COLOR_FORMAT_RGB888, 0);
    lv_canvas_set_draw_buf(canvas, buf);
    lv_layer_t layer;
    lv_canvas_init_layer(canvas, &layer);
    lv_draw_rect_dsc_t r;
    lv_draw_rect_dsc_init(&r);
    r.bg_color = lv_color_make(0, 140, 20);
    r.border_color = r.bg_color;
    r.border_width = 1;
    lv_area_t a1 = {2, 7, 39, 14};
    lv_area_t a2 = {1, 8, 40, 13};
    lv_draw_rect(&layer, &r, &a1);
    lv_draw_rect(&layer, &r, &a2);
    lv_draw_label_dsc_t t;
    lv_draw_label_dsc_init(&t);
    t.text = "57%";
    t.font = &lv_font_tiny5_8;
    t.color = lv_color_white();
    lv_area_t ta = {16, 0, 71, 15};
    lv_draw_label(&layer, &t, &ta);
    lv_canvas_finish_layer(canvas, &layer);
    return buf;
}

struct Result {
    double full_s;
    double idle_s;
    bool idle_drew;
};

Result measure(lvtest::TestDisplay &d) {
    d.refresh();
    Result r;
    r.full_s = per_call([&] {
        lv_display_invalidate_area(d.disp(), nullptr);
        d.refresh();
    });
    d.clear_flushes();
    d.poison();
    std::vector<uint8_t> before = d.buf();
    r.idle_s = per_call([&] { d.refresh(); });
    r.idle_drew = !d.flushes().empty() || before != d.buf();
    return r;
}

}  // namespace

int main() {
    lvtest::init();
    bool ok = true;
    struct Screen {
        const char *name;
        int32_t w, h;
        lv_color_format_t cf;
    } screens[] = {{"back 160x80 L8", 160, 80, LV_COLOR_FORMAT_L8},
                   {"front 72x16 RGB888", 72, 16, LV_COLOR_FORMAT_RGB888}};
    for (const Screen &s : screens) {
        lvtest::TestDisplay d(s.w, s.h, s.cf);
        lv_draw_buf_t *canvas_buf = nullptr;
        if (s.cf == LV_COLOR_FORMAT_L8) {
            back_screen(d);
        } else {
            canvas_buf = front_screen(d);
        }
        double ref = reference_pass(s.w, s.h);
        Result r = measure(d);
        printf(
            "lvgl bench: %s: full refresh %.0f frames/host-s (%.1f x a frame conversion pass); "
            "nothing invalid %.0f refreshes/host-s, %s\n",
            s.name, 1.0 / r.full_s, r.full_s / ref, 1.0 / r.idle_s,
            r.idle_drew ? "DREW SOMETHING" : "drew nothing");
        ok &= !r.idle_drew;
        lv_obj_clean(d.screen());
        lv_draw_buf_destroy(canvas_buf);
    }
    return ok ? 0 : 1;
}
