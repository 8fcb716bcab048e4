// Widget classes on the GUI's displays: canvas brackets and geometry, label
// text ownership, flex children, list focus, editor arrows and exact-class
// theming.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/gui.h"
#include "gui_board.h"
#include "kelo/kernel.h"
#include "modules/canvas/canvas.h"
#include "modules/flex_layout/flex_layout.h"
#include "modules/label/label.h"
#include "modules/menu/menu.h"
#include "modules/var_item_list/var_item_list.h"

namespace {

using gui_test::Board;

// Gives the parent for test widgets: the main layer's root widget on the chosen display.
Widget* root(Gui* gui, GuiDisplayId display) {
    return gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display);
}

// Any nonzero colour channel counts, so only pure black is unlit.
bool lit(Canvas* c, int x, int y) {
    lv_color_t px = lv_canvas_get_px(c->canvas, x, y);
    return px.red || px.green || px.blue;
}

TEST(WidgetsTest, CanvasLabelFlexListsAndThemes) {
    Board board;
    // The flags start at the opposite of what is expected, and canvas_styles at 99, so a step that
    // never ran cannot pass for a success.
    bool after_inner = true, after_outer = false, empty_bracket_kept = false;
    std::string rect_cells;
    bool label_empty = false, label_shares_text = false;
    int32_t column_child_w = 0, column_w = 0, row_child_h = 0, row_h = 0;
    bool focus_first = false, focus_moved = false, stays_at_end = false;
    std::string front_arrows, back_arrows;
    size_t canvas_styles = 99, widget_styles = 0;
    auto result = gui_test::run(board, [&](Gui* gui) {
        gui_lock(gui);
        Canvas* c = canvas_alloc(root(gui, GuiDisplayIdFront), 72, 16);
        canvas_draw_begin(c);
        canvas_draw_begin(c);
        // The rectangle starts at (1,7), one pixel wide and 8 high, so it covers rows 7 to 14,
        // which is the list of cells expected below.
        canvas_draw_rect(c, 1, 7, 1, 8, true);
        canvas_draw_end(c);
        after_inner = lit(c, 1, 7);  // rendered only when the outer bracket closes
        canvas_draw_end(c);
        after_outer = lit(c, 1, 7);
        // Scans row by row over the four leftmost columns, so the cells are listed from top to
        // bottom and a rectangle drawn too wide would add cells to the string.
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 4; x++)
                if (lit(c, x, y))
                    rect_cells += "(" + std::to_string(x) + "," + std::to_string(y) + ")";
        // An outer bracket with no drawing in it must leave the earlier pixels in place, which
        // shows that opening one does not clear the canvas.
        canvas_draw_begin(c);
        canvas_draw_end(c);
        empty_bracket_kept = lit(c, 1, 7);
        canvas_styles = c->base.base.style_cnt;

        Label* label = label_alloc(root(gui, GuiDisplayIdBack));
        // Going from 300 characters to none checks that no part of the longer text remains.
        label_set_text(label, std::string(300, 'x').c_str());
        label_set_text(label, "");
        label_empty = std::string(label_get_text(label)).empty();
        // Compares addresses, not contents: the LVGL label must display the widget's own buffer
        // rather than a second copy.
        label_shares_text = lv_label_get_text(label->label) == label_get_text(label);
        widget_styles = label->base.base.style_cnt;

        FlexLayout* column = flex_layout_alloc(root(gui, GuiDisplayIdBack), FlexLayoutTypeColumn);
        lv_obj_t* in_column = lv_obj_create(&flex_layout_get_base(column)->base);
        FlexLayout* row = flex_layout_alloc(root(gui, GuiDisplayIdBack), FlexLayoutTypeRow);
        lv_obj_t* in_row = lv_obj_create(&flex_layout_get_base(row)->base);
        // LVGL computes sizes lazily, so they are stale until this call. It lays out the whole
        // screen, which covers the row as well, since both hang from the same root.
        lv_obj_update_layout(&column->base);
        column_child_w = lv_obj_get_width(in_column);
        column_w = lv_obj_get_content_width(&column->base);
        row_child_h = lv_obj_get_height(in_row);
        row_h = lv_obj_get_content_height(&row->base);

        // No focus call is needed before the first check: the first item added to the empty group
        // takes the focus, and the second must not take it away.
        Menu* menu = menu_alloc(root(gui, GuiDisplayIdBack));
        MenuItem* first = menu_add_item(menu, "One", 0, nullptr, nullptr);
        MenuItem* second = menu_add_item(menu, "Two", 1, nullptr, nullptr);
        auto parts_focused = [](MenuItem* item) {
            return lv_obj_has_state(item->icon, LV_STATE_FOCUSED) &&
                   lv_obj_has_state(item->sub_label, LV_STATE_FOCUSED) &&
                   lv_obj_has_state(item->arrow, LV_STATE_FOCUSED);
        };
        focus_first = parts_focused(first) && !parts_focused(second);
        lv_group_focus_next(menu->group);
        focus_moved = !lv_obj_has_state(first->icon, LV_STATE_FOCUSED) && parts_focused(second);
        // The second item is already the last, so this step must leave the focus there instead of
        // wrapping to the first.
        lv_group_focus_next(menu->group);
        stays_at_end = lv_group_get_focused(menu->group) == &second->base;

        // The same spin box is built on both displays because the arrow texts depend on the theme
        // font: triangles on the front, plain brackets on the back.
        for (GuiDisplayId d : {GuiDisplayIdFront, GuiDisplayIdBack}) {
            VarItemList* list = var_item_list_alloc(root(gui, d));
            VarItem* item = var_item_list_add_spinbox(list, "Level", 0, 10, 1, 5, nullptr, nullptr);
            std::string arrows = std::string(lv_label_get_text(item->editor->arrow_left)) +
                                 lv_label_get_text(item->editor->arrow_right);
            (d == GuiDisplayIdFront ? front_arrows : back_arrows) = arrows;
            var_item_list_free(list);
        }
        menu_free(menu);
        flex_layout_free(column);
        flex_layout_free(row);
        label_free(label);
        canvas_free(c);
        gui_unlock(gui);
    });
    // Checked first and with ASSERT, because the values below mean something only if the run
    // reached its expected end.
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    EXPECT_FALSE(after_inner);
    EXPECT_TRUE(after_outer);
    EXPECT_EQ(rect_cells, "(1,7)(1,8)(1,9)(1,10)(1,11)(1,12)(1,13)(1,14)");
    EXPECT_TRUE(empty_bracket_kept);
    EXPECT_TRUE(label_empty);
    EXPECT_TRUE(label_shares_text);
    EXPECT_EQ(column_child_w, column_w);
    EXPECT_EQ(row_child_h, row_h);
    // Rules out the case where child and column are equal only because both have zero width.
    EXPECT_GT(column_w, 0);
    EXPECT_TRUE(focus_first);
    EXPECT_TRUE(focus_moved);
    EXPECT_TRUE(stays_at_end);
    EXPECT_EQ(front_arrows, "\xe2\x97\x83\xe2\x96\xb9");
    EXPECT_EQ(back_arrows, "<>");
    // A derived class without a rule of its own gets no theme styles.
    EXPECT_EQ(canvas_styles, 0u);
    EXPECT_GT(widget_styles, 0u);
}

// The list parts' long modes: a menu sub-label on the front keeps one line
// cut at its maximum width; a variable item's label wraps within the width
// the editor leaves it.
TEST(WidgetsTest, ListPartsLongModes) {
    Board board;
    int32_t sub_w = 0, sub_h = 0, line_h = 0;
    int32_t label_h = 0, label_x2 = 0, editor_x1 = 0, ark_h = 0;
    auto result = gui_test::run(board, [&](Gui* gui) {
        gui_lock(gui);
        Menu* menu = menu_alloc(root(gui, GuiDisplayIdFront));
        MenuItem* item = menu_add_item(menu, "Set", 0, nullptr, nullptr);
        lv_label_set_text(item->sub_label, "auto 100%");
        VarItemList* list = var_item_list_alloc(root(gui, GuiDisplayIdBack));
        VarItem* var = var_item_list_add_spinbox(list, "Brightness of the display at night", 0, 100,
                                                 10, 40, nullptr, nullptr);
        // The menu and the list are on different displays, hence different screens, so each needs
        // its own layout pass before sizes are read.
        lv_obj_update_layout(&menu->base.base);
        lv_obj_update_layout(&list->base.base);
        sub_w = lv_obj_get_width(item->sub_label);
        sub_h = lv_obj_get_height(item->sub_label);
        // Taken from the font in use, so that equality with the sub-label's height means exactly
        // one line, whatever the theme picks.
        line_h = lv_font_get_line_height(lv_obj_get_style_text_font(item->sub_label, 0));
        label_h = lv_obj_get_height(var->label);
        // These are absolute coordinates with x2 the last column inside the label, so x2 below the
        // editor's x1 means the two do not overlap.
        label_x2 = var->label->coords.x2;
        editor_x1 = var->editor->base.coords.x1;
        ark_h = lv_font_get_line_height(lv_obj_get_style_text_font(var->label, 0));
        menu_free(menu);
        var_item_list_free(list);
        gui_unlock(gui);
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    EXPECT_EQ(sub_w, 26);
    EXPECT_EQ(sub_h, line_h);
    // At least two line heights proves that the long text wrapped instead of being cut.
    EXPECT_GE(label_h, 2 * ark_h);
    EXPECT_LT(label_x2, editor_x1);
}

// A label widget of 60 pixels in the circular mode moves its text across the
// back panel over time and keeps it inside its box.
TEST(WidgetsTest, ScrollingLabelMovesOnThePanel) {
    Board board;
    std::vector<std::vector<uint8_t>> pictures;
    bool inside = true;
    auto result = gui_test::run(board, [&](Gui* gui) {
        gui_lock(gui);
        Label* label = label_alloc(root(gui, GuiDisplayIdBack));
        lv_obj_set_width(&label->base.base, 60);
        label_set_text(label, "Updater is starting...");
        label_set_long_mode(label, LabelLongContentModeScrollCircular);
        lv_obj_update_layout(&label->base.base);
        // Copied while the lock is held, so the loop below can use the box without taking the lock
        // again.
        const lv_area_t box = label->base.base.coords;
        // Released before the waits, so that the GUI thread can take it and advance the scrolling.
        gui_unlock(gui);
        for (int i = 0; i < 3; i++) {
            kelo_delay_ms(500);
            pictures.push_back(board.panel->render().pixels);
            // The picture holds one element per pixel, row after row, 160 to a row: x 3, y 2 is
            // element 323. The box edges are inclusive, so only pixels strictly beyond them count
            // as outside.
            for (int y = 0; y < 80; y++)
                for (int x = 0; x < 160; x++)
                    if (pictures.back()[y * 160 + x] &&
                        (x < box.x1 || x > box.x2 || y < box.y1 || y > box.y2))
                        inside = false;
        }
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    EXPECT_TRUE(inside);
    // The pictures are taken 500 ms apart, so two equal neighbours would mean the text stood
    // still.
    EXPECT_NE(pictures[0], pictures[1]);
    EXPECT_NE(pictures[1], pictures[2]);
}

TEST(WidgetsTest, EndingABracketThatIsNotOpenIsFatal) {
    Board board;
    auto result = gui_test::run(board, [&](Gui* gui) {
        gui_lock(gui);
        // The new canvas has no open bracket, so this call must crash; it does not return, which
        // is why no unlock follows.
        canvas_draw_end(canvas_alloc(root(gui, GuiDisplayIdFront), 4, 4));
    });
    EXPECT_EQ(hal_test::crash_line(result), "[CRASH][Test] Canvas: end without begin");
}

}  // namespace
