// Scrolling, scroll bars, focus groups and scrolling on focus.
#include <gtest/gtest.h>

#include <vector>

#include "lv_test_util.h"
#include "lvgl.h"

namespace {

// Each test starts with five 20-row items stacked in a 40-row list, so the content is 100 rows
// tall and the largest offset within bounds is 100 - 40 = 60. The display is a member: it exists
// before SetUp runs and is destroyed only after TearDown has deleted the list.
class ScrollTest : public ::testing::Test {
  protected:
    void SetUp() override {
        list_ = lv_obj_create(disp_.screen());
        lv_obj_set_size(list_, 50, 40);
        lv_obj_set_flex_flow(list_, LV_FLEX_FLOW_COLUMN);
        for (int i = 0; i < 5; i++) {
            items_[i] = lv_obj_create(list_);
            lv_obj_set_size(items_[i], 50, 20);
        }
        // Tests read coordinates straight after SetUp with no refresh in between, so the layout
        // has to be run here.
        lv_obj_update_layout(list_);
    }
    void TearDown() override { lv_obj_delete(list_); }
    // The list lies at the top of the display, so the result is also the row within the list. It
    // turns negative once the item has scrolled off above.
    int32_t item_y(int i) {
        lv_area_t a;
        lv_obj_get_coords(items_[i], &a);
        return a.y1;
    }
    // Three bytes per pixel are needed because the scroll bar test reads pixels back through
    // rgb().
    lvtest::TestDisplay disp_{60, 60, LV_COLOR_FORMAT_RGB888};
    lv_obj_t *list_ = nullptr;
    lv_obj_t *items_[5] = {};
};

TEST_F(ScrollTest, BoundedScrollStopsAtTheContentsEdges) {
    EXPECT_EQ(lv_obj_get_scroll_top(list_), 0);
    EXPECT_EQ(lv_obj_get_scroll_bottom(list_), 60);
    lv_obj_scroll_by_bounded(list_, 0, -25, LV_ANIM_OFF);  // content moves up 25
    EXPECT_EQ(lv_obj_get_scroll_y(list_), 25);
    EXPECT_EQ(item_y(0), -25);
    // Only 35 rows are left after the first scroll, so the request for 1000 is cut to 35 and the
    // offset becomes 25 + 35 = 60.
    lv_obj_scroll_by_bounded(list_, 0, -1000, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(list_), 60);
    EXPECT_EQ(lv_obj_get_scroll_bottom(list_), 0);
    // Item 4 starts at content row 80, and 80 - 60 = 20, so it covers rows 20..39 of the list.
    EXPECT_EQ(item_y(4), 20) << "the last item ends at the bottom edge";
    lv_obj_scroll_by_bounded(list_, 0, -5, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(list_), 60);
    lv_obj_scroll_by_bounded(list_, 0, 1000, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(list_), 0);
    EXPECT_EQ(item_y(0), 0);
    // Unbounded scrolling goes past the edge; a layout pass keeps it.
    lv_obj_scroll_by(list_, 0, 7, LV_ANIM_OFF);
    // Without the dirty mark the update could find nothing to do, and the check below would not
    // show that a layout pass keeps the offset.
    lv_obj_mark_layout_as_dirty(list_);
    lv_obj_update_layout(list_);
    EXPECT_EQ(item_y(0), 7);
}

// Shared by the tests that register jump and kept between them, so a test that checks the contents
// must clear it first.
std::vector<lv_event_code_t> g_scroll_events;
// Makes an animated scroll finish inside the call that starts it, by setting the duration of the
// animation passed with LV_EVENT_SCROLL_BEGIN to zero. The parameter is used only for that event,
// since other events carry other types, and it is tested for null first.
void jump(lv_event_t *e) {
    g_scroll_events.push_back(lv_event_get_code(e));
    lv_anim_t *a = static_cast<lv_anim_t *>(lv_event_get_param(e));
    if (lv_event_get_code(e) == LV_EVENT_SCROLL_BEGIN && a != nullptr)
        lv_anim_set_duration(a, 0);
}

TEST_F(ScrollTest, AnimatedScrollRunsOnTheAnimationTimerOrJumps) {
    lv_obj_scroll_by(list_, 0, -30, LV_ANIM_ON);
    EXPECT_EQ(lv_obj_get_scroll_y(list_), 0) << "nothing moves before the timer";
    EXPECT_TRUE(lv_obj_is_scrolling(list_));
    // Thirty steps of 33 ms give 990 ms of simulated time, enough for the scroll to end. The tick
    // has to move before each handler call, or the timers would see no time pass.
    for (int i = 0; i < 30; i++) {
        lvtest::advance_ms(33);
        lv_timer_handler();
    }
    EXPECT_EQ(lv_obj_get_scroll_y(list_), 30);
    EXPECT_FALSE(lv_obj_is_scrolling(list_));

    g_scroll_events.clear();
    lv_obj_add_event_cb(list_, jump, LV_EVENT_ALL, nullptr);
    lv_obj_scroll_by(list_, 0, 30, LV_ANIM_ON);
    EXPECT_EQ(lv_obj_get_scroll_y(list_), 0) << "a zero duration applies at once";
    std::vector<lv_event_code_t> want = {LV_EVENT_SCROLL_BEGIN, LV_EVENT_SCROLL,
                                         LV_EVENT_SCROLL_END};
    std::vector<lv_event_code_t> got;
    // The callback is registered for all events, so unrelated ones are filtered out before the
    // order is compared.
    for (lv_event_code_t c : g_scroll_events) {
        if (c == LV_EVENT_SCROLL_BEGIN || c == LV_EVENT_SCROLL || c == LV_EVENT_SCROLL_END)
            got.push_back(c);
    }
    EXPECT_EQ(got, want);
}

void delete_on_scroll(lv_event_t *e) {
    lv_obj_delete(lv_event_get_current_target_obj(e));
}

TEST_F(ScrollTest, ObjectDeletedWhileItsScrollAnimates) {
    lv_obj_t *other = lv_obj_create(disp_.screen());
    lv_obj_set_size(other, 10, 10);
    lv_obj_t *inner = lv_obj_create(other);
    // 40 rows inside a 10-row parent leave 30 to scroll, so the 20 requested below stay in range.
    lv_obj_set_size(inner, 10, 40);
    lv_obj_update_layout(other);
    lv_obj_scroll_by(list_, 0, -30, LV_ANIM_ON);
    lv_obj_scroll_by(other, 0, -20, LV_ANIM_ON);
    // Added once both scrolls are under way, so the deletion happens while the timer steps the
    // animations, in the middle of the object's own event.
    lv_obj_add_event_cb(other, delete_on_scroll, LV_EVENT_SCROLL, nullptr);
    EXPECT_EQ(lv_anim_count_running(), 2u);
    for (int i = 0; i < 30; i++) {
        lvtest::advance_ms(33);
        lv_timer_handler();
    }
    EXPECT_EQ(lv_anim_count_running(), 0u);
    EXPECT_EQ(lv_obj_get_scroll_y(list_), 30) << "the other animation still completes";
    EXPECT_EQ(lv_obj_get_child_count(disp_.screen()), 1u);
}

TEST_F(ScrollTest, FocusGroupWrapsOnlyWhenAskedAndScrollsOnFocus) {
    lv_group_t *g = lv_group_create();
    lv_group_set_wrap(g, false);
    lv_obj_set_scroll_snap_y(list_, LV_SCROLL_SNAP_CENTER);
    // Zero-length scrolls let the positions be checked right after a focus call, without running
    // the timer.
    lv_obj_add_event_cb(list_, jump, LV_EVENT_SCROLL_BEGIN, nullptr);
    for (lv_obj_t *it : items_) {
        lv_obj_add_flag(it, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
        lv_group_add_obj(g, it);
    }
    EXPECT_EQ(lv_group_get_focused(g), items_[0]) << "the first object gets focus";
    EXPECT_TRUE(lv_obj_has_state(items_[0], LV_STATE_FOCUSED));
    lv_group_focus_prev(g);
    EXPECT_EQ(lv_group_get_focused(g), items_[0]) << "no wrap";
    lv_group_focus_next(g);
    lv_group_focus_next(g);
    EXPECT_EQ(lv_group_get_focused(g), items_[2]);
    EXPECT_FALSE(lv_obj_has_state(items_[0], LV_STATE_FOCUSED));
    // Centred: item 2 (content rows 40..59) sits at rows 10..29 of the list.
    EXPECT_EQ(item_y(2), 10);
    EXPECT_EQ(lv_obj_get_scroll_y(list_), 30);
    // Three steps from item 2 reach items 3 and 4; the third has nowhere to go because wrapping is
    // off.
    lv_group_focus_next(g);
    lv_group_focus_next(g);
    lv_group_focus_next(g);
    EXPECT_EQ(lv_group_get_focused(g), items_[4]);
    lv_group_set_wrap(g, true);
    lv_group_focus_next(g);
    EXPECT_EQ(lv_group_get_focused(g), items_[0]);
    lv_group_set_editing(g, true);
    EXPECT_TRUE(lv_obj_has_state(items_[0], LV_STATE_EDITED));
    // The edited state travels with the focus while the group is in editing mode.
    lv_group_focus_next(g);
    EXPECT_FALSE(lv_obj_has_state(items_[0], LV_STATE_EDITED));
    EXPECT_TRUE(lv_obj_has_state(items_[1], LV_STATE_EDITED));
    lv_obj_delete(items_[1]);
    // The pointer is cleared because the object is gone; TearDown needs only the list.
    items_[1] = nullptr;
    EXPECT_EQ(lv_group_get_focused(g), items_[2]) << "focus moves on from a deleted object";
    lv_group_delete(g);
    EXPECT_FALSE(lv_obj_has_state(items_[2], LV_STATE_FOCUSED));
}

TEST_F(ScrollTest, ScrollbarFollowsTheModeAndTheScrollPosition) {
    lv_obj_set_style_width(list_, 3, LV_PART_SCROLLBAR);
    lv_obj_set_style_bg_opa(list_, LV_OPA_COVER, LV_PART_SCROLLBAR);
    lv_obj_set_style_bg_color(list_, lv_color_hex(0xFF0000), LV_PART_SCROLLBAR);
    for (lv_obj_t *it : items_)
        lv_obj_add_flag(it, LV_OBJ_FLAG_HIDDEN);
    lv_obj_remove_flag(items_[0], LV_OBJ_FLAG_HIDDEN);
    lv_obj_remove_flag(items_[1], LV_OBJ_FLAG_HIDDEN);
    lv_obj_remove_flag(items_[2], LV_OBJ_FLAG_HIDDEN);
    lv_obj_remove_flag(items_[3], LV_OBJ_FLAG_HIDDEN);         // 80 rows of content in 40
    lv_obj_set_style_bg_opa(disp_.screen(), LV_OPA_COVER, 0);  // repaints under a moved bar
    disp_.refresh();
    // Collects the rows of column x that hold the bar's pure red, so the size of the result is the
    // bar's length and its front the bar's top.
    auto red_rows = [&](int32_t x) {
        std::vector<int32_t> rows;
        for (int32_t y = 0; y < 60; y++) {
            if (lvtest::hex(disp_.rgb(x, y)) == 0xFF0000u)
                rows.push_back(y);
        }
        return rows;
    };
    std::vector<int32_t> rows = red_rows(48);
    // An assertion that ends the test, because front() on an empty vector is undefined.
    ASSERT_EQ(rows.size(), 20u) << "half the content shows: half the track";
    EXPECT_EQ(rows.front(), 0);
    EXPECT_TRUE(red_rows(46).empty()) << "3 pixels wide at the right edge";
    // 40 is the whole range here (80 - 40), so the 20-row bar ends up on rows 20..39.
    lv_obj_scroll_by_bounded(list_, 0, -40, LV_ANIM_OFF);
    disp_.refresh();
    EXPECT_EQ(red_rows(49).front(), 20);
    lv_obj_set_scrollbar_mode(list_, LV_SCROLLBAR_MODE_OFF);
    disp_.refresh();
    EXPECT_TRUE(red_rows(49).empty());
}

}  // namespace
