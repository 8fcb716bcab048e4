// The GUI service on the simulated board with both display services.
#include "gui/gui.h"

#include <gtest/gtest.h>

#include <vector>

#include "back_display.h"
#include "front_display.h"
#include "gui_board.h"
#include "kelo/kernel.h"
#include "kelo/record.h"
#include "modules/label/label.h"

namespace {

using gui_test::Board;

// Returns once the event is queued, not once it is handled, so callers wait a while before they
// look at the result. Call it with the GUI lock released.
void send(Gui* gui, InputKey key, InputType type) {
    InputEvent e = {};
    e.key = key;
    e.type = type;
    gui_input(gui, &e);
}

struct Counts {
    int calls[GuiLayerIdMax] = {};
};

// Counts an event and lets it pass: returning false keeps the layer from consuming it, so the
// layers below are still offered it.
bool count_layer(const InputEvent* e, void* context) {
    (void)e;
    int* calls = static_cast<int*>(context);
    ++*calls;
    return false;
}

// A global, since the widget feed callback gets no context pointer to count through.
int widget_calls = 0;
bool count_widget(Widget* w, const InputEvent* e) {
    (void)w;
    (void)e;
    ++widget_calls;
    return false;
}

TEST(GuiTest, LayerRootsAndABackLabelInWhiteArkOnBlack) {
    Board board;
    int32_t back_main_w = 0, back_main_h = 0, front_main_w = 0, front_main_h = 0;
    bool white = false, ark = false;
    bool lit_inside = false, dark_outside = true;
    auto result = gui_test::run(board, [&](Gui* gui) {
        gui_lock(gui);
        GuiLayer* main = gui_get_layer(gui, GuiLayerIdMain);
        lv_obj_t* back = &gui_layer_get_root_widget(main, GuiDisplayIdBack)->base;
        lv_obj_t* front = &gui_layer_get_root_widget(main, GuiDisplayIdFront)->base;
        Label* label = label_alloc(gui_layer_get_root_widget(main, GuiDisplayIdBack));
        label_set_text(label, "Hello");
        // LVGL works out sizes and positions lazily; without this the width, height and label box
        // read below could be stale.
        lv_obj_update_layout(back);
        back_main_w = lv_obj_get_width(back);
        back_main_h = lv_obj_get_height(back);
        lv_obj_update_layout(front);
        front_main_w = lv_obj_get_width(front);
        front_main_h = lv_obj_get_height(front);
        white =
            lv_color_eq(lv_obj_get_style_text_color(label->label, LV_PART_MAIN), lv_color_white());
        ark = lv_obj_get_style_text_font(label->label, LV_PART_MAIN) == &lv_font_ark_regular_10;
        // Copied while the lock is held, so that the picture can be compared with it after the
        // lock is released.
        lv_area_t box;
        lv_obj_get_coords(label->label, &box);
        gui_unlock(gui);
        // The lock has to be free by now, or the GUI thread could not render the label during the
        // wait.
        kelo_delay_ms(200);
        auto picture = board.panel->render();
        for (int y = 0; y < 80; y++) {
            for (int x = 0; x < 160; x++) {
                // LVGL areas include their x2 and y2 edges, hence the <= comparisons.
                const bool inside = x >= box.x1 && x <= box.x2 && y >= box.y1 && y <= box.y2;
                const uint8_t p = picture.pixels[y * 160 + x];
                // One pixel at full pulse inside the box is enough, while a single lit pixel
                // outside it fails the test.
                if (inside && p == sim::Ssd1320Model::kMaxPulse)
                    lit_inside = true;
                if (!inside && p != 0)
                    dark_outside = false;
            }
        }
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    // The panel's 160 pixels less the 12 pixel inset.
    EXPECT_EQ(back_main_w, 148);
    EXPECT_EQ(back_main_h, 80);
    EXPECT_EQ(front_main_w, 72);
    EXPECT_EQ(front_main_h, 16);
    EXPECT_TRUE(white);
    EXPECT_TRUE(ark);
    EXPECT_TRUE(lit_inside);
    EXPECT_TRUE(dark_outside);
}

TEST(GuiTest, InputPassesEveryLayerSkipsHiddenWidgetsAndScrollsOnShortDown) {
    Board board;
    // The layers keep pointers into this object and offer no way to remove a callback, so it is
    // static rather than on the stack. That is also why it is cleared by hand for a repeated run.
    static Counts counts;
    counts = {};
    widget_calls = 0;
    // These start at -1, which no expectation below accepts, so a body that stops early cannot
    // pass.
    int hidden_calls = -1;
    int32_t scroll_after_short = -1, scroll_after_long = -1, scroll_after_up = -1;
    auto result = gui_test::run(board, [&](Gui* gui) {
        gui_lock(gui);
        for (int id = 0; id < GuiLayerIdMax; id++)
            gui_layer_add_input_callback(gui_get_layer(gui, static_cast<GuiLayerId>(id)),
                                         count_layer, &counts.calls[id]);
        Widget* back_root =
            gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdTop), GuiDisplayIdBack);
        // A hidden widget with a widget child: neither sees input.
        lv_obj_t* hidden = lv_obj_class_create_obj(&widget_lvgl_class, &back_root->base);
        lv_obj_class_init_obj(hidden);
        lv_obj_t* child = lv_obj_class_create_obj(&widget_lvgl_class, hidden);
        lv_obj_class_init_obj(child);
        widget_set_input_feed_callback(reinterpret_cast<Widget*>(hidden), count_widget);
        widget_set_input_feed_callback(reinterpret_cast<Widget*>(child), count_widget);
        // Only the parent gets the flag, so a count of 0 also shows that the child is skipped
        // along with it.
        lv_obj_add_flag(hidden, LV_OBJ_FLAG_HIDDEN);
        gui_unlock(gui);

        // Nothing consumes this one, so it reaches the callbacks of all four layers.
        send(gui, InputKeyOk, InputTypeShort);
        kelo_delay_ms(50);
        hidden_calls = widget_calls;

        // A scrollable widget on the back main layer, content 3 screens tall.
        gui_lock(gui);
        Widget* main_root =
            gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdBack);
        lv_obj_t* scroller = lv_obj_class_create_obj(&widget_lvgl_class, &main_root->base);
        lv_obj_class_init_obj(scroller);
        lv_obj_set_scrollbar_mode(scroller, LV_SCROLLBAR_MODE_AUTO);
        lv_obj_t* tall = lv_obj_create(scroller);
        lv_obj_set_size(tall, 20, 240);
        // The scroll range follows from the laid-out sizes, so they are settled before the first
        // key arrives.
        lv_obj_update_layout(scroller);
        gui_unlock(gui);

        send(gui, InputKeyDown, InputTypeShort);
        kelo_delay_ms(50);
        scroll_after_short = lv_obj_get_scroll_y(scroller);
        // A long press is not taken by the scroller: the offset stays at 10 and the event goes on
        // to the callbacks.
        send(gui, InputKeyDown, InputTypeLong);
        kelo_delay_ms(50);
        scroll_after_long = lv_obj_get_scroll_y(scroller);
        send(gui, InputKeyUp, InputTypeShort);
        kelo_delay_ms(50);
        scroll_after_up = lv_obj_get_scroll_y(scroller);
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    // The first event: no widget consumed it, every layer's callback saw it.
    EXPECT_EQ(hidden_calls, 0);
    // The offset goes from 0 to 10 on the short Down, stays there on the long one, and returns to
    // 0 on the short Up.
    EXPECT_EQ(scroll_after_short, 10);
    EXPECT_EQ(scroll_after_long, 10);
    EXPECT_EQ(scroll_after_up, 0);
    // Ok passed all four layers; the scroller consumed the short presses in
    // the main layer, so the bottom layer saw only Ok and the long press.
    EXPECT_EQ(counts.calls[GuiLayerIdSystem], 4);
    EXPECT_EQ(counts.calls[GuiLayerIdTop], 4);
    // Four events less the two short presses. This layer's own callback misses them because
    // gui_layer_feed returns as soon as a widget has consumed the event.
    EXPECT_EQ(counts.calls[GuiLayerIdMain], 2);
    EXPECT_EQ(counts.calls[GuiLayerIdBottom], 2);
}

// The flush callbacks call these draw functions while LVGL renders under its lock. If a draw call
// waited for that lock, the GUI thread would block itself, so the test makes both calls with the
// lock held.
TEST(GuiTest, DisplayDrawCallsDoNotTakeTheGuiLock) {
    Board board;
    bool returned = false;
    auto result = gui_test::run(
        board,
        [&](Gui* gui) {
            // Full frames, since the services read a fixed size: 3456 bytes for the front and
            // 12800 for the back.
            std::vector<uint8_t> front(72 * 16 * 3, 0), back(160 * 80, 0);
            gui_lock(gui);
            front_display_draw(
                static_cast<FrontDisplaySrv*>(kelo_record_open(RECORD_FRONT_DISPLAY)),
                front.data());
            back_display_draw(static_cast<BackDisplaySrv*>(kelo_record_open(RECORD_BACK_DISPLAY)),
                              back.data());
            // Reached only when both draw calls have come back; otherwise the flag stays false.
            returned = true;
            gui_unlock(gui);
        },
        5'000);
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail;
    EXPECT_TRUE(returned);
}

}  // namespace
