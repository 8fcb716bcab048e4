// Keys reaching the list widgets through the GUI's input queue and layers:
// focus moves that stop at the ends, Ok and Back, value editing with its
// callback, and what the panels show of the focused item.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/gui.h"
#include "gui_board.h"
#include "kelo/kernel.h"
#include "modules/menu/menu.h"
#include "modules/submenu/submenu.h"
#include "modules/var_item_list/var_item_list.h"

namespace {

using gui_test::Board;

// A table row: the key to send and the whole state expected after it. Comparing the full string
// also catches a change that the key should not have caused.
struct Step {
    InputKey key;
    InputType type;
    const char* expect;  // the state after the key, as `state` writes it
};

// What every test records: events that passed the main layer's widgets and
// the callbacks' calls.
struct Seen {
    int passed = 0;
    std::vector<uint32_t> activated;
    int changes = 0;
};
// Global, because the callbacks take no state from their context; each test starts by resetting
// it.
Seen seen;

bool count_passed(const InputEvent* e, void* context) {
    (void)e;
    (void)context;
    seen.passed++;
    return false;
}

void record_index(uint32_t index, void* context) {
    (void)context;
    seen.activated.push_back(index);
}

void count_change(VarItem* item, void* context) {
    (void)item;
    (void)context;
    seen.changes++;
}

Widget* main_root(Gui* gui, GuiDisplayId display) {
    GuiLayer* layer = gui_get_layer(gui, GuiLayerIdMain);
    return gui_layer_get_root_widget(layer, display);
}

// Sends a key, lets the GUI thread route it and a refresh draw it, then
// describes the state under the lock.
template <typename Describe>
std::string press(Gui* gui, InputKey key, InputType type, Describe describe) {
    InputEvent e = {};
    e.key = key;
    e.type = type;
    gui_input(gui, &e);
    // gui_input only queues the event, so the state is not ready when it returns. The wait comes
    // before gui_lock so that the GUI thread can work meanwhile.
    kelo_delay_ms(60);
    gui_lock(gui);
    std::string s = describe();
    gui_unlock(gui);
    return s;
}

int32_t focused_index(lv_group_t* group) {
    lv_obj_t* focused = lv_group_get_focused(group);
    // The position among the list's children, which is the order the items were added; -1 means
    // nothing has the focus.
    return focused ? lv_obj_get_index(focused) : -1;
}

std::string last_activated() {
    return seen.activated.empty() ? "-" : std::to_string(seen.activated.back());
}

// True when the panel shows the inverted (white) background of an item on
// its middle row, just inside its left edge where no text is.
bool band_lit(const sim::Ssd1320Model::Picture& p, const lv_area_t& item) {
    // The picture is a flat array with 160 pixels to a row: an item with x1 0 and rows 0 to 11 is
    // probed at row 5, column 1, which is pixel 801.
    const int y = (item.y1 + item.y2) / 2;
    return p.pixels[y * 160 + item.x1 + 1] == sim::Ssd1320Model::kMaxPulse;
}

TEST(ListInputTest, MenuOnTheBackMovesStopsActivatesAndShowsTheFocusedItem) {
    Board board;
    seen = {};
    // Short and Repeat move the focus, from 0 to 1 to 2, and Up at the top is swallowed without
    // moving. Long and Press of Down, Long of Ok and Short of Back are not the menu's, so each
    // raises the passed count by one, to 4 at the end.
    const Step steps[] = {
        {InputKeyUp, InputTypeShort, "focus 0 activated - passed 0"},  // stops at the top
        {InputKeyDown, InputTypeShort, "focus 1 activated - passed 0"},
        {InputKeyDown, InputTypeRepeat, "focus 2 activated - passed 0"},
        {InputKeyDown, InputTypeLong, "focus 2 activated - passed 1"},
        {InputKeyDown, InputTypePress, "focus 2 activated - passed 2"},
        {InputKeyOk, InputTypeShort, "focus 2 activated 12 passed 2"},
        {InputKeyOk, InputTypeLong, "focus 2 activated 12 passed 3"},
        {InputKeyBack, InputTypeShort, "focus 2 activated 12 passed 4"},
    };
    std::vector<std::string> states;
    bool first_band = false, scrolled_band = false, others_dark = true, last_in_view = false;
    int32_t end_focus = -1, scroll_y = 0;
    auto result = gui_test::run(board, [&](Gui* gui) {
        gui_lock(gui);
        // The lock is held until the menu is complete, so that the GUI thread does not draw or
        // route into a half-built one.
        gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdMain), count_passed, nullptr);
        Menu* menu = menu_alloc(main_root(gui, GuiDisplayIdBack));
        std::vector<MenuItem*> items;
        for (uint32_t i = 0; i < 8; i++) {
            std::string label = "Item " + std::to_string(i);
            // Indices start at 10, so position 2 reports 12 and a mix-up of position and index
            // would show.
            items.push_back(menu_add_item(menu, label.c_str(), 10 + i, record_index, nullptr));
        }
        gui_unlock(gui);
        kelo_delay_ms(100);
        gui_lock(gui);
        // No key has been sent yet: the first item added to the group has the focus and is already
        // lit.
        first_band = band_lit(board.panel->render(), items[0]->base.coords);
        gui_unlock(gui);

        auto describe = [&] {
            return "focus " + std::to_string(focused_index(menu->group)) + " activated " +
                   last_activated() + " passed " + std::to_string(seen.passed);
        };
        for (const Step& s : steps)
            states.push_back(press(gui, s.key, s.type, describe));
        // Past the last item the focus stays there, scrolled into view.
        for (int i = 0; i < 7; i++)
            press(gui, InputKeyDown, InputTypeShort, describe);
        kelo_delay_ms(100);
        gui_lock(gui);
        // The steps left the focus at 2. Of the seven further Downs five bring it to 7 and two
        // press against the end.
        end_focus = focused_index(menu->group);
        scroll_y = lv_obj_get_scroll_y(&menu->base.base);
        const lv_area_t& last = items[7]->base.coords;
        const lv_area_t& box = menu->base.base.coords;
        last_in_view = last.y1 >= box.y1 && last.y2 <= box.y2;
        const auto picture = board.panel->render();
        scrolled_band = band_lit(picture, last);
        // Only items wholly inside the menu's box are probed; one scrolled out has coordinates
        // that lie outside what the list shows, and could index outside the picture.
        for (int i = 0; i < 7; i++) {
            const lv_area_t& c = items[i]->base.coords;
            if (c.y1 >= box.y1 && c.y2 <= box.y2 && band_lit(picture, c))
                others_dark = false;
        }
        gui_unlock(gui);
    });
    // The values below are set inside the run, so a run that ended otherwise stops the test here,
    // before they are compared.
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    for (size_t i = 0; i < std::size(steps); i++)
        EXPECT_EQ(states[i], steps[i].expect) << "step " << i;
    EXPECT_TRUE(first_band);
    EXPECT_EQ(end_focus, 7);
    EXPECT_GT(scroll_y, 0);
    EXPECT_TRUE(last_in_view);
    EXPECT_TRUE(scrolled_band);
    EXPECT_TRUE(others_dark);
}

Menu* g_closing_menu;
void close_menu(uint32_t index, void* context) {
    (void)context;
    seen.activated.push_back(index);
    // This runs inside the item's own activation: the item, its menu and the group are gone when
    // it returns to the routing code.
    menu_free(g_closing_menu);
    g_closing_menu = nullptr;
}

int g_sibling_calls;
bool count_sibling(Widget* w, const InputEvent* e) {
    (void)w;
    (void)e;
    g_sibling_calls++;
    return false;
}

// An item's callback that frees its menu: routing goes on with the widget
// after it, and later keys pass the layer.
TEST(ListInputTest, AnItemCallbackMayFreeItsMenu) {
    Board board;
    seen = {};
    g_sibling_calls = 0;
    int sibling_after_ok = -1;
    auto result = gui_test::run(board, [&](Gui* gui) {
        gui_lock(gui);
        gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdMain), count_passed, nullptr);
        g_closing_menu = menu_alloc(main_root(gui, GuiDisplayIdBack));
        menu_add_item(g_closing_menu, "Close", 7, close_menu, nullptr);
        // Created after the menu under the same root, so the event reaches it after the menu.
        lv_obj_t* sibling =
            lv_obj_class_create_obj(&widget_lvgl_class, &main_root(gui, GuiDisplayIdBack)->base);
        lv_obj_class_init_obj(sibling);
        widget_set_input_feed_callback(reinterpret_cast<Widget*>(sibling), count_sibling);
        gui_unlock(gui);
        auto describe = [] { return std::string(); };
        press(gui, InputKeyOk, InputTypeShort, describe);
        // Read between the two keys, to show that the sibling still got the Ok during which the
        // menu was freed.
        sibling_after_ok = g_sibling_calls;
        press(gui, InputKeyDown, InputTypeShort, describe);
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    EXPECT_EQ(seen.activated, std::vector<uint32_t>{7});
    EXPECT_EQ(g_closing_menu, nullptr);
    EXPECT_EQ(sibling_after_ok, 1);
    // Ok counts as handled by the menu, though the sibling saw it too, so it does not pass the
    // layer; Down finds just the sibling, which returns false, and passes.
    EXPECT_EQ(g_sibling_calls, 2);
    EXPECT_EQ(seen.passed, 1);  // Down: no menu any more
}

// Front theme: lists snap the focused item to their vertical centre, and
// only the focused item's text is white on the LED matrix.
TEST(ListInputTest, SubmenuOnTheFrontCentresTheFocusedItemInWhite) {
    Board board;
    seen = {};
    int32_t centre_offset = 99, focus = -1;
    std::string white_rows;
    int32_t item_y1 = 0, item_y2 = 0;
    auto result = gui_test::run(board, [&](Gui* gui) {
        gui_lock(gui);
        Submenu* submenu = submenu_alloc(main_root(gui, GuiDisplayIdFront));
        std::vector<SubmenuItem*> items;
        for (uint32_t i = 0; i < 4; i++)
            items.push_back(submenu_add_item(submenu, "ABC", i, record_index, nullptr));
        gui_unlock(gui);
        InputEvent e = {};
        e.key = InputKeyDown;
        e.type = InputTypeShort;
        // Down, Down and Ok are queued without waiting: handled in order, they move the focus to 2
        // and then activate index 2.
        gui_input(gui, &e);
        gui_input(gui, &e);
        e.key = InputKeyOk;
        gui_input(gui, &e);
        kelo_delay_ms(150);
        gui_lock(gui);
        focus = focused_index(submenu->group);
        const lv_area_t& item = items[2]->base.coords;
        const lv_area_t& box = submenu->base.base.coords;
        // The difference of the sums is twice that of the centres and avoids halving. An item on
        // rows 5 to 11 in a box on rows 0 to 15 gives 16 - 15 = 1, half a pixel off.
        centre_offset = (item.y1 + item.y2) - (box.y1 + box.y2);
        item_y1 = item.y1;
        item_y2 = item.y2;
        gui_unlock(gui);
        const sim::MatrixPicture p = board.matrix->picture();
        // Each of the 16 rows is noted once, at its first white LED, as a number and a space, for
        // example 4 5 6.
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 72; x++)
                if (gui_test::led_is(p, x, y, 255, 255, 255)) {
                    white_rows += std::to_string(y) + " ";
                    break;
                }
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    EXPECT_EQ(focus, 2);
    EXPECT_EQ(seen.activated, std::vector<uint32_t>{2});
    EXPECT_LE(centre_offset, 1);
    EXPECT_GE(centre_offset, -1);
    // White LEDs only on the focused item's rows, and on some of them.
    ASSERT_FALSE(white_rows.empty());
    // With rows 4 and 5 the string has length 4 and at goes 0, 2, 4. The space after the last
    // number is what ends the loop: without it find would give npos, and npos + 1 is 0 again.
    for (size_t at = 0; at < white_rows.size();) {
        const int y = std::stoi(white_rows.substr(at));
        EXPECT_GE(y, item_y1);
        EXPECT_LE(y, item_y2);
        at = white_rows.find(' ', at) + 1;
    }
}

TEST(ListInputTest, VarItemListEditsValuesWithinTheirRangeAndCallsBack) {
    Board board;
    seen = {};
    // Level runs from 0 to 10 in steps of 3 from 5: Right gives 8, then 11 is held to 10, and a
    // further Right changes nothing and makes no call. Mode starts on Low, and Left stops at Off
    // in the same way. L or R marks an arrow disabled at that end.
    const Step steps[] = {
        // Not editing: Left and Right pass on, Ok starts editing.
        {InputKeyRight, InputTypeShort, "focus 0 edit 0 shown 5 calls 0 passed 1 arrows --"},
        {InputKeyOk, InputTypeShort, "focus 0 edit 1 shown 5 calls 0 passed 1 arrows --"},
        {InputKeyRight, InputTypeShort, "focus 0 edit 1 shown 8 calls 1 passed 1 arrows --"},
        {InputKeyRight, InputTypeRepeat, "focus 0 edit 1 shown 10 calls 2 passed 1 arrows -R"},
        {InputKeyRight, InputTypeShort, "focus 0 edit 1 shown 10 calls 2 passed 1 arrows -R"},
        {InputKeyRight, InputTypeLong, "focus 0 edit 1 shown 10 calls 2 passed 2 arrows -R"},
        // Up and Down keep the edited item focused; Back ends the editing.
        {InputKeyDown, InputTypeShort, "focus 0 edit 1 shown 10 calls 2 passed 2 arrows -R"},
        {InputKeyBack, InputTypeShort, "focus 0 edit 0 shown 10 calls 2 passed 2 arrows -R"},
        {InputKeyDown, InputTypeShort, "focus 1 edit 0 shown Low calls 2 passed 2 arrows --"},
        {InputKeyOk, InputTypeShort, "focus 1 edit 1 shown Low calls 2 passed 2 arrows --"},
        {InputKeyLeft, InputTypeShort, "focus 1 edit 1 shown Off calls 3 passed 2 arrows L-"},
        {InputKeyLeft, InputTypeShort, "focus 1 edit 1 shown Off calls 3 passed 2 arrows L-"},
        {InputKeyOk, InputTypeShort, "focus 1 edit 0 shown Off calls 3 passed 2 arrows L-"},
        {InputKeyBack, InputTypeShort, "focus 1 edit 0 shown Off calls 3 passed 3 arrows L-"},
    };
    std::vector<std::string> states;
    bool focus_ends_editing = false;
    auto result = gui_test::run(board, [&](Gui* gui) {
        gui_lock(gui);
        gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdMain), count_passed, nullptr);
        VarItemList* list = var_item_list_alloc(main_root(gui, GuiDisplayIdBack));
        VarItem* level =
            var_item_list_add_spinbox(list, "Level", 0, 10, 3, 5, count_change, nullptr);
        const char* const choices[] = {"Off", "Low", "High"};
        VarItem* mode =
            var_item_list_add_selector(list, "Mode", choices, 3, 1, count_change, nullptr);
        gui_unlock(gui);
        auto describe = [&] {
            VarItem* item = focused_index(list->group) == 0 ? level : mode;
            VarItemEditor* editor = item->editor;
            const bool editing = list->edited == editor;
            // The list's edited pointer and the LVGL state must agree; this is checked after every
            // key.
            EXPECT_EQ(editing, lv_obj_has_state(&editor->base, LV_STATE_EDITED));
            return "focus " + std::to_string(focused_index(list->group)) + " edit " +
                   std::to_string(editing) + " shown " + lv_label_get_text(editor->text) +
                   " calls " + std::to_string(seen.changes) + " passed " +
                   std::to_string(seen.passed) + " arrows " +
                   (lv_obj_has_state(editor->arrow_left, LV_STATE_DISABLED) ? "L" : "-") +
                   (lv_obj_has_state(editor->arrow_right, LV_STATE_DISABLED) ? "R" : "-");
        };
        for (const Step& s : steps)
            states.push_back(press(gui, s.key, s.type, describe));
        // Focus moved by the program ends the editing of the item it leaves.
        press(gui, InputKeyOk, InputTypeShort, describe);
        gui_lock(gui);
        // The Ok before it put Mode into editing; this moves the focus to Level with no key.
        lv_group_focus_prev(list->group);
        focus_ends_editing =
            list->edited == nullptr && !lv_obj_has_state(&mode->editor->base, LV_STATE_EDITED);
        var_item_list_free(list);
        gui_unlock(gui);
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    for (size_t i = 0; i < std::size(steps); i++)
        EXPECT_EQ(states[i], steps[i].expect) << "step " << i;
    EXPECT_TRUE(focus_ends_editing);
}

}  // namespace
