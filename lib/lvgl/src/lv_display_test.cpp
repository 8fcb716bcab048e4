// Displays, the refresh in direct mode, layers, canvas, label modes,
// timers, the global lock and the log.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "lv_test_util.h"
#include "lvgl.h"

namespace {

using lvtest::hex;

// Drives the library through a display held in memory and compares pixels, flushes and callback
// counts with expected values. Time moves by lvtest::advance_ms, and due work runs when
// lv_timer_handler is called, which makes timers, scrolling and animations repeatable. The helpers
// build opaque boxes and white labels, while plain callbacks record into globals at namespace
// scope, so a test that uses one must reset it first. One test starts a second thread to check the
// global lock.
lv_obj_t *rect(lv_obj_t *parent, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color) {
    lv_obj_t *o = lv_obj_create(parent);
    lv_obj_set_pos(o, x, y);
    lv_obj_set_size(o, w, h);
    lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(o, lv_color_hex(color), 0);
    return o;
}

// Follows one box through a first full draw, an idle refresh, a colour change and a move, checking
// both the flushed area and the pixels left alone.
TEST(Display, DirectModeFlushesItsOwnBufferOncePerRefreshRedrawingOnlyInvalidAreas) {
    lvtest::TestDisplay d(160, 80, LV_COLOR_FORMAT_L8);
    lv_obj_set_style_bg_opa(d.screen(), LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(d.screen(), lv_color_black(), 0);
    // Covers x 10 to 29 and y 10 to 19, since area ends are inclusive; the flush after the colour
    // change must report exactly this.
    lv_obj_t *box = rect(d.screen(), 10, 10, 20, 10, 0xFFFFFF);
    d.refresh();
    ASSERT_EQ(d.flushes().size(), 1u);
    // Direct mode passes on the buffer it was given, without a copy.
    EXPECT_EQ(d.flushes()[0].px_map, d.buf().data());
    EXPECT_EQ(d.flushes()[0].area.x1, 0);
    EXPECT_EQ(d.flushes()[0].area.x2, 159);
    EXPECT_EQ(d.flushes()[0].area.y2, 79);
    EXPECT_EQ(d.grey(10, 10), 255);
    EXPECT_EQ(d.grey(9, 10), 0);

    // Nothing changed: no drawing, no flush.
    d.clear_flushes();
    // Fills the buffer with 0x5A, a grey that none of the drawing here produces, so a pixel still
    // holding it was not redrawn.
    d.poison();
    d.refresh();
    EXPECT_TRUE(d.flushes().empty());
    EXPECT_EQ(d.grey(10, 10), 0x5A);

    // A change redraws its area only and flushes once.
    lv_obj_set_style_bg_color(box, lv_color_hex(0x808080), 0);
    d.refresh();
    ASSERT_EQ(d.flushes().size(), 1u);
    const lv_area_t &a = d.flushes()[0].area;
    EXPECT_EQ(a.x1, 10);
    EXPECT_EQ(a.y1, 10);
    EXPECT_EQ(a.x2, 29);
    EXPECT_EQ(a.y2, 19);
    // Checks the full 160 x 80 picture, so drawing that strays outside the box is caught wherever
    // it lands.
    for (int32_t y = 0; y < 80; y++) {
        for (int32_t x = 0; x < 160; x++) {
            bool in = x >= 10 && x <= 29 && y >= 10 && y <= 19;
            ASSERT_EQ(d.grey(x, y), in ? lv_color_luminance(lv_color_hex(0x808080)) : 0x5A)
                << x << "," << y;
        }
    }

    // Moving an object redraws where it was and where it is, in one flush.
    d.clear_flushes();
    // The old and new places are 200 pixels each, while their common box is 110 x 50 = 5500, so
    // they are drawn separately. The point (60, 30) lies inside the flushed box but in neither
    // area.
    lv_obj_set_pos(box, 100, 50);
    d.refresh();
    ASSERT_EQ(d.flushes().size(), 1u);
    // The old place shows the black screen again, because the screen's background is redrawn there
    // too.
    EXPECT_EQ(d.grey(15, 15), 0);
    EXPECT_EQ(d.grey(100, 50), lv_color_luminance(lv_color_hex(0x808080)));
    EXPECT_EQ(d.grey(60, 30), 0x5A) << "between the two areas stays untouched";
}

TEST(Display, WaitsForFlushReadyBeforeDrawingAgain) {
    lvtest::TestDisplay d(8, 8, LV_COLOR_FORMAT_RGB888);
    // This callback does not report ready, so the display stays in the flushing state after a
    // refresh.
    lv_display_set_flush_cb(d.disp(), [](lv_display_t *, const lv_area_t *, uint8_t *) {});
    d.refresh();
    EXPECT_TRUE(lv_display_is_flushing(d.disp()));
    lv_obj_t *o = rect(d.screen(), 0, 0, 2, 2, 0xFF0000);
    // Returns without drawing, yet keeps the box's invalid area, which is why the refresh after
    // lv_display_flush_ready paints it with no further change.
    d.refresh();
    EXPECT_EQ(hex(d.rgb(0, 0)), 0u) << "the panel still reads the buffer";
    lv_display_flush_ready(d.disp());
    d.refresh();
    EXPECT_EQ(hex(d.rgb(0, 0)), 0xFF0000u);
    lv_obj_delete(o);
}

// The four boxes start one pixel further right from layer to layer and all reach the right edge,
// so pixel n shows the topmost of the layers 0 to n. A wrong order would hide at least one of the
// colours.
TEST(Display, LayersStackBottomScreenTopSystem) {
    lvtest::TestDisplay d(4, 1, LV_COLOR_FORMAT_RGB888);
    rect(lv_display_get_layer_bottom(d.disp()), 0, 0, 4, 1, 0x000011);
    rect(d.screen(), 1, 0, 3, 1, 0x000022);
    rect(lv_display_get_layer_top(d.disp()), 2, 0, 2, 1, 0x000033);
    rect(lv_display_get_layer_sys(d.disp()), 3, 0, 1, 1, 0x000044);
    d.refresh();
    EXPECT_EQ(hex(d.rgb(0, 0)), 0x11u);
    EXPECT_EQ(hex(d.rgb(1, 0)), 0x22u);
    EXPECT_EQ(hex(d.rgb(2, 0)), 0x33u);
    EXPECT_EQ(hex(d.rgb(3, 0)), 0x44u);
    EXPECT_EQ(d.buf()[0], 0x11) << "RGB888 stores blue first";
    // A layer is the root of its own tree, like a screen.
    EXPECT_EQ(lv_obj_get_parent(lv_display_get_layer_top(d.disp())), nullptr);
}

TEST(Display, HiddenObjectsAndChildrenOutsideTheirParentAreNotDrawn) {
    lvtest::TestDisplay d(10, 10, LV_COLOR_FORMAT_L8);
    lv_obj_t *parent = rect(d.screen(), 0, 0, 5, 5, 0x000000);
    lv_obj_remove_flag(parent, LV_OBJ_FLAG_SCROLLABLE);
    // Spans 3 to 7 both ways while the parent ends at 4, so the child shows at (4, 4) and is cut
    // off at (5, 5).
    rect(parent, 3, 3, 5, 5, 0xFFFFFF);
    lv_obj_t *hidden = rect(d.screen(), 8, 8, 2, 2, 0xFFFFFF);
    lv_obj_add_flag(hidden, LV_OBJ_FLAG_HIDDEN);
    d.refresh();
    EXPECT_EQ(d.grey(4, 4), 255);
    EXPECT_EQ(d.grey(5, 5), 0) << "clipped to the parent";
    EXPECT_EQ(d.grey(8, 8), 0);
    // No other change is made before the refresh, so clearing the flag must itself invalidate the
    // object's area.
    lv_obj_remove_flag(hidden, LV_OBJ_FLAG_HIDDEN);
    d.refresh();
    EXPECT_EQ(d.grey(8, 8), 255);
}

TEST(Display, CanvasLayerRendersIntoItsBufferAndShowsOnTheDisplay) {
    lvtest::TestDisplay d(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t *canvas = lv_canvas_create(d.screen());
    lv_draw_buf_t *buf = lv_draw_buf_create(72, 16, LV_COLOR_FORMAT_RGB888, 0);
    lv_canvas_set_draw_buf(canvas, buf);
    // Gets the first full draw out of the way, so the one flush counted later comes from the
    // canvas alone.
    d.refresh();
    d.clear_flushes();

    // Drawing on the canvas happens outside a refresh, so the refreshing display is set by hand
    // and cleared again afterwards.
    lv_refr_set_disp_refreshing(lv_obj_get_display(canvas));
    EXPECT_EQ(lv_refr_get_disp_refreshing(), d.disp());
    lv_layer_t layer;
    lv_canvas_init_layer(canvas, &layer);
    lv_draw_rect_dsc_t r;
    // Starts from zeroes instead of the init function, so the opacities and the border side have
    // to be set explicitly below.
    memset(&r, 0, sizeof(r));
    r.bg_color = lv_color_make(0, 140, 20);
    r.bg_opa = 255;
    r.border_color = r.bg_color;
    r.border_width = 1;
    r.border_opa = 255;
    r.border_side = LV_BORDER_SIDE_FULL;
    lv_area_t bar = {1, 7, 1, 14};  // one pixel wide, rows 7 to 14
    lv_draw_rect(&layer, &r, &bar);
    // lv_draw_rect queues tasks without painting: a fill and a border here, as both are opaque.
    // Finishing the layer runs them and empties the list.
    EXPECT_NE(layer.draw_task_head, nullptr);
    lv_canvas_finish_layer(canvas, &layer);
    EXPECT_EQ(layer.draw_task_head, nullptr);
    lv_refr_set_disp_refreshing(nullptr);
    for (int32_t y = 0; y < 16; y++) {
        for (int32_t x = 0; x < 4; x++) {
            bool on = x == 1 && y >= 7 && y <= 14;
            // The colour (0, 140, 20) is 0x008C14 in hex.
            EXPECT_EQ(hex(lvtest::buf_px(buf, x, y)), on ? 0x008C14u : 0u) << x << "," << y;
        }
    }
    d.refresh();
    ASSERT_EQ(d.flushes().size(), 1u) << "finishing the layer invalidated the canvas";
    EXPECT_EQ(hex(d.rgb(1, 7)), 0x008C14u);
    // The canvas goes before the buffer it shows; the test created the buffer and has to destroy
    // it itself.
    lv_obj_delete(canvas);
    lv_draw_buf_destroy(buf);
}

TEST(Display, CanvasOnAGreyDisplayShowsLuminance) {
    lvtest::TestDisplay d(8, 4, LV_COLOR_FORMAT_L8);
    lv_obj_t *canvas = lv_canvas_create(d.screen());
    lv_draw_buf_t *buf = lv_draw_buf_create(4, 2, LV_COLOR_FORMAT_RGB888, 0);
    lv_canvas_set_draw_buf(canvas, buf);
    // Canvas pixel (0, 0) lands on display pixel (2, 1), and the 4 x 2 canvas covers x 2 to 5 and
    // y 1 to 2.
    lv_obj_set_pos(canvas, 2, 1);
    lv_canvas_fill_bg(canvas, lv_color_white(), LV_OPA_COVER);
    lv_canvas_set_px(canvas, 0, 0, lv_color_hex(0xFF0000), LV_OPA_COVER);
    // Without a recolour opacity this has no visible effect yet; the white pixel checked below
    // proves it.
    lv_obj_set_style_image_recolor(canvas, lv_color_black(), 0);
    d.refresh();
    EXPECT_EQ(d.grey(2, 1), lv_color_luminance(lv_color_hex(0xFF0000)));
    EXPECT_EQ(d.grey(3, 1), 255);
    EXPECT_EQ(d.grey(1, 1), 0);
    // The conversion to grey happens while drawing to the display, so the canvas buffer keeps its
    // red.
    EXPECT_EQ(hex(lv_canvas_get_px(canvas, 0, 0)), 0xFF0000u);
    lv_obj_set_style_image_recolor_opa(canvas, LV_OPA_COVER, 0);
    d.refresh();
    EXPECT_EQ(d.grey(3, 1), 0) << "recoloured to black";
    lv_obj_delete(canvas);
    lv_draw_buf_destroy(buf);
}

// White text on black lets the picture comparison treat any non-zero grey as part of a glyph.
lv_obj_t *white_label(lv_obj_t *parent, const char *text) {
    lv_obj_t *l = lv_label_create(parent);
    lv_obj_set_style_text_font(l, &lv_font_tiny5_8, 0);
    lv_obj_set_style_text_color(l, lv_color_white(), 0);
    lv_label_set_text(l, text);
    return l;
}

// One long mode with the label height it leads to and the pictures expected over time.
struct ModeCase {
    lv_label_long_mode_t mode;
    // The value 21 is three wrapped lines of 7 px, and 7 is a single line.
    int32_t content_height;  // when the height follows the text
    // What the 20 x 7 label shows at each time: `shown` drawn from x = shift.
    struct Sample {
        // Counted from the moment the mode is set, in rising order, because the test advances by
        // differences. Back and forth: 625 ms is half of 1250, so 25 px; the way back starts at
        // 1550, so 2175 is again halfway. Circular: 1900 ms is 76 px, which puts the next copy at
        // 85 - 76 = 9.
        uint32_t at_ms;
        // Null marks the end of the samples, as the entries a case leaves out are
        // zero-initialised.
        const char *shown;
        int32_t shift;
    } samples[6];
};

// "abcd efgh ijkl" is 70 px wide in a label of 20 x 7 (one line). The
// default scroll speed is 40 px/s: back and forth over 50 px takes 1250 ms
// each way with 300 ms at either end; the circular run covers the text and
// a gap of three 5 px spaces, 85 px, in 2125 ms.
const ModeCase kModeCases[] = {
    {LV_LABEL_LONG_MODE_WRAP, 21, {{0, "abcd", 0}, {1000, "abcd", 0}}},
    {LV_LABEL_LONG_MODE_DOTS, 21, {{0, "a...", 0}, {1000, "a...", 0}}},
    {LV_LABEL_LONG_MODE_SCROLL,
     7,
     {{0, "abcd efgh ijkl", 0},
      {625, "abcd efgh ijkl", -25},
      {1400, "abcd efgh ijkl", -50},  // waiting at the far end
      {2175, "abcd efgh ijkl", -25},  // on the way back
      {2950, "abcd efgh ijkl", 0},    // waiting before the next run
      {3725, "abcd efgh ijkl", -25}}},
    {LV_LABEL_LONG_MODE_SCROLL_CIRCULAR,
     7,
     {{0, "abcd efgh ijkl", 0},
      {1000, "abcd efgh ijkl", -40},
      {1900, "abcd efgh ijkl", 9},  // the next copy coming in after the gap
      {3125, "abcd efgh ijkl", -40}}},
    {LV_LABEL_LONG_MODE_CLIP, 7, {{0, "abcd efgh ijkl", 0}, {1000, "abcd efgh ijkl", 0}}},
};

// Compares the label, pixel by pixel, with a plain label placed by hand in a clipping box 10 px
// lower. Both use the same font, so the test needs no stored glyph pictures.
TEST(Label, LongModesWithATextLongerThanTheLabel) {
    lvtest::TestDisplay d(40, 20, LV_COLOR_FORMAT_L8);
    // Each redraw starts from black, so a moved text leaves nothing behind.
    lv_obj_set_style_bg_opa(d.screen(), LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(d.screen(), lv_color_black(), 0);
    for (const ModeCase &c : kModeCases) {
        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode));
        lv_obj_t *l = white_label(d.screen(), "abcd efgh ijkl");
        lv_obj_set_width(l, 20);
        lv_label_set_long_mode(l, c.mode);
        lv_obj_update_layout(l);
        EXPECT_EQ(lv_obj_get_height(l), c.content_height);
        // The natural height has been checked by now; the fixed 7 px make the label the same size
        // as the reference box.
        lv_obj_set_height(l, 7);
        lv_obj_update_layout(l);
        // The expected picture: the text in a clipping box of the same size
        // below the label.
        lv_obj_t *box = lv_obj_create(d.screen());
        lv_obj_set_pos(box, 0, 10);
        lv_obj_set_size(box, 20, 7);
        lv_obj_t *ref = white_label(box, "");
        uint32_t now = 0;
        lv_label_set_long_mode(l, c.mode);  // the scroll starts from here
        for (const ModeCase::Sample &s : c.samples) {
            if (s.shown == nullptr)
                break;
            lvtest::advance_ms(s.at_ms - now);
            now = s.at_ms;
            lv_label_set_text(ref, s.shown);
            lv_obj_set_x(ref, s.shift);
            // Moves the scroll animation to the new time before the picture is drawn.
            lv_timer_handler();
            d.refresh();
            std::string shown, expected;
            for (int32_t y = 0; y < 7; y++) {
                for (int32_t x = 0; x < 20; x++) {
                    shown += d.grey(x, y) ? '#' : '.';
                    expected += d.grey(x, y + 10) ? '#' : '.';
                }
                shown += '\n';
                expected += '\n';
            }
            // Two blank pictures would also be equal, so the reference must contain some text.
            EXPECT_NE(expected.find('#'), std::string::npos) << "at " << s.at_ms << " ms";
            EXPECT_EQ(shown, expected) << "at " << s.at_ms << " ms";
        }
        EXPECT_EQ(lv_label_get_long_mode(l), c.mode);
        // Dots and scrolling change what is drawn, not the stored text.
        EXPECT_STREQ(lv_label_get_text(l), "abcd efgh ijkl");
        // Both objects go and the screen is redrawn, so the next mode starts from an empty
        // picture.
        lv_obj_delete(box);
        lv_obj_delete(l);
        lv_obj_invalidate(d.screen());
        d.refresh();
    }
}

TEST(Label, StaticTextIsShownWithoutCopyAndFormattedTextIsOwned) {
    lvtest::TestDisplay d(40, 20, LV_COLOR_FORMAT_L8);
    lv_obj_t *l = lv_label_create(d.screen());
    EXPECT_STREQ(lv_label_get_text(l), "");
    // The label keeps this pointer, so the array has to outlive its use there; static storage
    // ensures that.
    static char text[16] = "12";
    lv_label_set_text_static(l, text);
    // Compares the pointers, not the characters, which shows that no copy was made.
    EXPECT_EQ(lv_label_get_text(l), text);
    lv_label_set_text_fmt(l, "%d%%", 57);
    EXPECT_STREQ(lv_label_get_text(l), "57%");
    EXPECT_NE(lv_label_get_text(l), text);
    lv_label_set_text(l, "");
    lv_obj_update_layout(l);
    EXPECT_EQ(lv_obj_get_width(l), 0);
    lv_obj_delete(l);
}

TEST(Display, RefreshRunsFromTheTimerHandlerUnderTheGlobalLock) {
    lvtest::TestDisplay d(8, 8, LV_COLOR_FORMAT_L8);
    lv_timer_handler();
    d.clear_flushes();
    rect(d.screen(), 0, 0, 8, 8, 0xFFFFFF);
    // A full period makes the refresh timer due, so the handler on the other thread has work to do
    // once it gets the lock.
    lvtest::advance_ms(LV_DEF_REFR_PERIOD);
    std::atomic<bool> done{false};
    lv_lock();
    std::thread gui([&] {
        lv_timer_periodic_handler();
        done = true;
    });
    // Gives the thread time to reach the lock. A slow start cannot fail the checks below, since
    // nothing can be drawn while the lock is held here.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load()) << "the handler waits for the lock";
    EXPECT_TRUE(d.flushes().empty());
    // Must come before the join, or both threads would wait for each other.
    lv_unlock();
    gui.join();
    EXPECT_EQ(d.flushes().size(), 1u);
    EXPECT_EQ(d.grey(7, 7), 255);
}

int g_timer_runs;
// User data that is not null switches on deletion at the second run; the pointer is compared but
// not followed.
void count_run(lv_timer_t *t) {
    g_timer_runs++;
    if (lv_timer_get_user_data(t) != nullptr && g_timer_runs == 2)
        lv_timer_delete(t);
}

// Covers two ways for a timer to end, an exhausted repeat count and deletion from its own
// callback. In both, a further period passes to show that no third run follows.
TEST(Timer, PeriodRepeatCountAndDeletionFromItsCallback) {
    lvtest::init();
    g_timer_runs = 0;
    lv_timer_t *t = lv_timer_create(count_run, 10, nullptr);
    lv_timer_set_repeat_count(t, 2);
    lv_timer_handler();
    // A new timer waits a full period before its first run.
    EXPECT_EQ(g_timer_runs, 0);
    lvtest::advance_ms(10);
    EXPECT_EQ(lv_timer_handler(), 10u) << "ran, and is due again in a period";
    EXPECT_EQ(g_timer_runs, 1);
    lvtest::advance_ms(10);
    lv_timer_handler();
    lvtest::advance_ms(10);
    lv_timer_handler();
    EXPECT_EQ(g_timer_runs, 2) << "deleted itself after two runs";

    g_timer_runs = 0;
    lv_timer_t *self = lv_timer_create(count_run, 5, &g_timer_runs);
    // Makes the timer due at once, so the first run needs no time to pass; the second, 5 ms later,
    // deletes it.
    lv_timer_ready(self);
    lv_timer_handler();
    lvtest::advance_ms(5);
    lv_timer_handler();
    lvtest::advance_ms(5);
    lv_timer_handler();
    EXPECT_EQ(g_timer_runs, 2);
}

int32_t g_anim_value;
int g_anim_done;
void anim_exec(void *var, int32_t v) {
    (void)var;
    g_anim_value = v;
}
void anim_completed(lv_anim_t *a) {
    (void)a;
    g_anim_done++;
}

// Samples one animation through its delay, both directions, the pauses and the repeat, then checks
// that completion is reported once for the whole animation and not per run.
TEST(Anim, DelayPlaybackAndAFiniteRepeatCount) {
    lvtest::init();
    // A value the animation cannot produce, so the sample at 50 ms shows that nothing is written
    // during the delay.
    g_anim_value = -1;
    g_anim_done = 0;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, &g_anim_value);
    lv_anim_set_exec_cb(&a, anim_exec);
    lv_anim_set_values(&a, 0, 100);
    lv_anim_set_delay(&a, 100);
    lv_anim_set_duration(&a, lv_anim_speed(1000));  // 100 units at 1000 per second: 100 ms
    lv_anim_set_reverse_duration(&a, 50);
    lv_anim_set_reverse_delay(&a, 20);
    lv_anim_set_repeat_count(&a, 2);
    lv_anim_set_repeat_delay(&a, 30);
    lv_anim_set_completed_cb(&a, anim_completed);
    lv_anim_start(&a);
    // One run: 100 waiting, 100 forward, 20 at the end, 50 back (until 270);
    // then 30 before the second run, which ends at 490. Samples lie at
    // least one animation period apart.
    const struct {
        uint32_t at;
        int32_t value;
    } samples[] = {{50, -1}, {150, 50}, {210, 100}, {245, 50},
                   {290, 0}, {340, 40}, {410, 100}, {455, 30}};
    uint32_t now = 0;
    // At 245 the way back, begun at 220, is 25 of 50 ms along, giving 50. The second run starts at
    // 300 without the initial delay, so 340 gives 40, and at 455 it is 35 ms into the way back
    // from 420, giving 30.
    for (const auto &s : samples) {
        lvtest::advance_ms(s.at - now);
        now = s.at;
        lv_timer_handler();
        EXPECT_EQ(g_anim_value, s.value) << "at " << s.at << " ms";
    }
    EXPECT_EQ(g_anim_done, 0);
    // Moves to 555, past the end of the second run.
    lvtest::advance_ms(100);
    lv_timer_handler();
    EXPECT_EQ(g_anim_value, 0);
    EXPECT_EQ(g_anim_done, 1);
    // A completed animation can no longer be looked up by its variable and callback.
    EXPECT_EQ(lv_anim_get(&g_anim_value, anim_exec), nullptr);
}

std::vector<std::string> g_lines;
// Stores a copy of the line in a string, so the checks do not depend on the logger's buffer after
// the call.
void log_cb(lv_log_level_t level, const char *buf) {
    (void)level;
    g_lines.push_back(buf);
}

TEST(Log, LinesAtWarningAndAboveReachTheCallbackWithALineFeed) {
    lvtest::init();
    g_lines.clear();
    lv_log_register_print_cb(log_cb);
    LV_LOG_INFO("quiet %d", 1);
    LV_LOG_WARN("loud %d", 2);
    LV_LOG_ERROR("louder");
    // Turns the callback off, so the error that follows must not add a third line; it also keeps
    // later tests out of g_lines.
    lv_log_register_print_cb(nullptr);
    LV_LOG_ERROR("dropped");
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_NE(g_lines[0].find("[Warn]"), std::string::npos);
    EXPECT_NE(g_lines[0].find("loud 2"), std::string::npos);
    EXPECT_EQ(g_lines[0].back(), '\n');
    EXPECT_NE(g_lines[1].find("[Error]"), std::string::npos);
}

}  // namespace
