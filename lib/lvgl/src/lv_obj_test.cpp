// Classes, deletion, events, flags, states, styles and themes on objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lv_test_util.h"
#include "lvgl.h"

namespace {

// Exercises the object core through its public calls: class construction and destruction, subtree
// deletion, event delivery, flags, states, styles and themes, followed by font metrics and text
// measuring. Callbacks record what happened in file-level vectors and a counter, and the tests
// compare these with the expected order or count. Those globals outlive a single test, so they are
// cleared before use, g_log in the fixture's SetUp and the others inside the test that reads them.
// Object tests work on the fixture's 40 by 30 display, while the font and text tests create none.
std::vector<std::string> g_log;

// Appends the class name with "+" for construction; log_dtor uses "-" in the same vector, so one
// comparison checks both which class ran and when.
void log_ctor(const lv_obj_class_t *c, lv_obj_t *obj) {
    (void)obj;
    g_log.push_back(std::string(c->name) + "+");
}
void log_dtor(const lv_obj_class_t *c, lv_obj_t *obj) {
    (void)obj;
    g_log.push_back(std::string(c->name) + "-");
}

// kBase sets a width of 100 percent and a height of 20, while kDerived leaves both at 0. A 0 there
// counts as not set, which sends the size lookup on to the base class.
const lv_obj_class_t kBase = {&lv_obj_class, log_ctor, log_dtor, nullptr, nullptr,          "base",
                              lv_pct(100),   20,       0,        0,       sizeof(lv_obj_t), 0};
const lv_obj_class_t kDerived = {&kBase, log_ctor, log_dtor, nullptr, nullptr, "derived",
                                 0,      0,        0,        0,       0,       0};

// Creating and initializing are two separate library calls, and the object is ready for use only
// after the second.
lv_obj_t *make(const lv_obj_class_t *c, lv_obj_t *parent) {
    lv_obj_t *o = lv_obj_class_create_obj(c, parent);
    lv_obj_class_init_obj(o);
    return o;
}

// GoogleTest builds a new fixture for each test, so disp_ and its screen start fresh and the child
// counts below can start from zero.
class ObjTest : public ::testing::Test {
  protected:
    void SetUp() override { g_log.clear(); }
    lvtest::TestDisplay disp_{40, 30, LV_COLOR_FORMAT_RGB888};
};

TEST_F(ObjTest, ConstructorsRunBaseFirstAndDestructorsDerivedFirst) {
    lv_obj_t *o = make(&kDerived, disp_.screen());
    EXPECT_EQ(g_log, (std::vector<std::string>{"base+", "derived+"}));
    EXPECT_TRUE(lv_obj_check_type(o, &kDerived));
    // lv_obj_check_type compares the exact class only, whereas lv_obj_has_class also accepts any
    // class further down the base chain.
    EXPECT_FALSE(lv_obj_check_type(o, &kBase));
    EXPECT_TRUE(lv_obj_has_class(o, &kBase));
    EXPECT_TRUE(lv_obj_has_class(o, &lv_obj_class));
    // Defaults come from the nearest class that sets them.
    lv_obj_update_layout(o);
    // Neither size is set on kDerived, so both come from kBase: 100 percent of the 40 px wide
    // screen is 40, and the height is the fixed 20.
    EXPECT_EQ(lv_obj_get_width(o), 40);
    EXPECT_EQ(lv_obj_get_height(o), 20);
    // Drops the constructor entries so that the next comparison sees destructor entries alone.
    g_log.clear();
    lv_obj_delete(o);
    EXPECT_EQ(g_log, (std::vector<std::string>{"derived-", "base-"}));
}

std::vector<std::string> g_deleted;
// The user data is a string literal whose const was cast away at registration, so it may only be
// read here.
void note_delete(lv_event_t *e) {
    g_deleted.push_back(static_cast<const char *>(lv_event_get_user_data(e)));
}

// A destructor that deletes its own child, as widgets with inner objects do.
lv_obj_t *g_inner;
// Deletes g_inner without checking it, so g_inner must point to a live child whenever an object of
// kOwner is deleted.
void owner_dtor(const lv_obj_class_t *c, lv_obj_t *obj) {
    (void)c;
    (void)obj;
    lv_obj_delete(g_inner);
}
const lv_obj_class_t kOwner = {
    &lv_obj_class, nullptr, owner_dtor, nullptr, nullptr, "owner", 10, 10, 0, 0, 0, 0};

TEST_F(ObjTest, DeleteRemovesTheWholeSubtree) {
    g_deleted.clear();
    lv_obj_t *parent = lv_obj_create(disp_.screen());
    lv_obj_t *a = lv_obj_create(parent);
    lv_obj_t *b = lv_label_create(a);
    lv_obj_add_event_cb(parent, note_delete, LV_EVENT_DELETE, (void *)"parent");
    lv_obj_add_event_cb(a, note_delete, LV_EVENT_DELETE, (void *)"a");
    lv_obj_add_event_cb(b, note_delete, LV_EVENT_DELETE, (void *)"b");
    EXPECT_EQ(lv_obj_get_child_count(disp_.screen()), 1u);
    lv_obj_delete(parent);
    // An object hears LV_EVENT_DELETE before its children do, so the order runs from the top of
    // the tree down.
    EXPECT_EQ(g_deleted, (std::vector<std::string>{"parent", "a", "b"}));
    EXPECT_EQ(lv_obj_get_child_count(disp_.screen()), 0u);
    // The pointer is stale by now. lv_obj_is_valid looks it up among the live objects, so it can
    // be asked about a deleted one, unlike calls that read the object.
    EXPECT_FALSE(lv_obj_is_valid(a));

    lv_obj_t *owner = make(&kOwner, disp_.screen());
    // Has to come after make, because the label needs its parent, and before the delete, because
    // owner_dtor reads g_inner.
    g_inner = lv_label_create(owner);
    // A second child that the destructor does not touch, so the library still has one to remove
    // after the child list changed during the deletion.
    lv_obj_t *other = lv_obj_create(owner);
    (void)other;
    lv_obj_delete(owner);  // the destructor's delete and the remaining child both go
    EXPECT_EQ(lv_obj_get_child_count(disp_.screen()), 0u);
}

int g_second_cb_runs;
// Deletes the object whose event is being delivered, so nothing after this call may use it.
void delete_self(lv_event_t *e) {
    lv_obj_delete(lv_event_get_current_target_obj(e));
}
void second_cb(lv_event_t *e) {
    (void)e;
    g_second_cb_runs++;
}
// A class handler passes the event to its base class first. The result is checked because the base
// handling can itself end in the object's deletion, after which the event must not be used to
// reach it.
void delete_self_on_focus(const lv_obj_class_t *c, lv_event_t *e) {
    if (lv_obj_event_base(c, e) != LV_RESULT_OK)
        return;
    if (lv_event_get_code(e) == LV_EVENT_FOCUSED)
        lv_obj_delete(lv_event_get_current_target_obj(e));
}
const lv_obj_class_t kSelfDeleting = {
    &lv_obj_class, nullptr, nullptr, delete_self_on_focus, nullptr, "sd", 0, 0, 0, 0, 0, 0};

// Covers deletion during delivery in two places: a callback added to the object, and the handler
// of its class.
TEST_F(ObjTest, ObjectDeletedFromItsOwnEventCallback) {
    g_second_cb_runs = 0;
    lv_obj_t *o = lv_obj_create(disp_.screen());
    lv_obj_add_event_cb(o, delete_self, LV_EVENT_CLICKED, nullptr);
    lv_obj_add_event_cb(o, second_cb, LV_EVENT_CLICKED, nullptr);
    // With bubbling on, delivery would go on to the parent after the callbacks, so this also
    // covers that step for an object that no longer exists.
    lv_obj_add_flag(o, LV_OBJ_FLAG_EVENT_BUBBLE);
    // LV_RESULT_INVALID is how the sender learns that the object is gone. The second callback,
    // registered for the same event, must then be skipped.
    EXPECT_EQ(lv_obj_send_event(o, LV_EVENT_CLICKED, nullptr), LV_RESULT_INVALID);
    EXPECT_EQ(g_second_cb_runs, 0);
    EXPECT_EQ(lv_obj_get_child_count(disp_.screen()), 0u);

    // From a class handler, inside the group's focus change.
    lv_group_t *g = lv_group_create();
    lv_obj_t *first = lv_obj_create(disp_.screen());
    lv_obj_t *sd = make(&kSelfDeleting, disp_.screen());
    lv_group_add_obj(g, first);
    lv_group_add_obj(g, sd);
    // Focusing sd sends it LV_EVENT_FOCUSED, and its handler deletes it while the group is still
    // changing focus. Only first may be left, both in the group and on the screen.
    lv_group_focus_obj(sd);
    EXPECT_EQ(lv_group_get_obj_count(g), 1u);
    EXPECT_EQ(lv_obj_get_child_count(disp_.screen()), 1u);
    // A group belongs to no display, so it is freed by hand.
    lv_group_delete(g);
}

std::vector<lv_event_code_t> g_events;
// Keeps only the event code, so one callback can serve all three registrations and g_events shows
// their relative order.
void record(lv_event_t *e) {
    g_events.push_back(lv_event_get_code(e));
}

TEST_F(ObjTest, ParentHearsAboutChildrenAndSizeChanges) {
    g_events.clear();
    lv_obj_t *parent = lv_obj_create(disp_.screen());
    lv_obj_add_event_cb(parent, record, LV_EVENT_CHILD_CREATED, nullptr);
    lv_obj_add_event_cb(parent, record, LV_EVENT_CHILD_DELETED, nullptr);
    lv_obj_add_event_cb(parent, record, LV_EVENT_SIZE_CHANGED, nullptr);
    lv_obj_t *child = lv_obj_create(parent);
    lv_obj_update_layout(parent);
    // Creating the child and the first layout already sent events. Clearing here leaves only those
    // caused by the resize and the delete.
    g_events.clear();
    lv_obj_set_size(parent, 30, 25);
    lv_obj_update_layout(parent);
    lv_obj_update_layout(parent);  // a second pass reports nothing new
    lv_obj_delete(child);
    EXPECT_EQ(g_events,
              (std::vector<lv_event_code_t>{LV_EVENT_SIZE_CHANGED, LV_EVENT_CHILD_DELETED}));
}

TEST_F(ObjTest, FlagsStatesUserDataAndChildren) {
    lv_obj_t *p = lv_obj_create(disp_.screen());
    lv_obj_t *c0 = lv_obj_create(p);
    lv_obj_t *c1 = lv_label_create(p);
    lv_obj_t *c2 = lv_obj_create(p);
    EXPECT_EQ(lv_obj_get_child(p, 0), c0);
    // Negative indexes count from the end: with three children, -1 is index 2. Index 3 is one past
    // the last and gives null.
    EXPECT_EQ(lv_obj_get_child(p, -1), c2);
    EXPECT_EQ(lv_obj_get_child(p, 3), nullptr);
    // The index counts matching children only, so label number 0 is c1 even though c1 is child
    // number 1.
    EXPECT_EQ(lv_obj_get_child_by_type(p, 0, &lv_label_class), c1);
    EXPECT_EQ(lv_obj_get_index(c2), 2);
    EXPECT_EQ(lv_obj_get_parent(c1), p);
    EXPECT_EQ(lv_obj_get_screen(c1), disp_.screen());
    EXPECT_EQ(lv_obj_get_display(c1), disp_.disp());

    EXPECT_TRUE(lv_obj_has_flag(p, LV_OBJ_FLAG_SCROLLABLE));
    EXPECT_FALSE(lv_obj_has_flag(c1, LV_OBJ_FLAG_CLICKABLE));
    lv_obj_add_flag(p, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    // lv_obj_has_flag needs all the given bits, while lv_obj_has_flag_any needs one. Once HIDDEN
    // is removed, SCROLL_ON_FOCUS alone still satisfies the second form.
    EXPECT_TRUE(lv_obj_has_flag(p, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_SCROLL_ON_FOCUS));
    lv_obj_remove_flag(p, LV_OBJ_FLAG_HIDDEN);
    EXPECT_FALSE(lv_obj_has_flag(p, LV_OBJ_FLAG_HIDDEN));
    EXPECT_TRUE(lv_obj_has_flag_any(p, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_SCROLL_ON_FOCUS));

    lv_obj_add_state(c0, LV_STATE_FOCUSED | LV_STATE_EDITED);
    lv_obj_remove_state(c0, LV_STATE_EDITED);
    // Comparing the whole state, not one bit, also shows that removing EDITED left FOCUSED in
    // place.
    EXPECT_EQ(lv_obj_get_state(c0), LV_STATE_FOCUSED);
    lv_obj_set_state(c0, LV_STATE_DISABLED, true);
    EXPECT_TRUE(lv_obj_has_state(c0, LV_STATE_DISABLED));

    // Only the address of tag matters; the library hands the pointer back without looking at what
    // it points to.
    int tag = 7;
    lv_obj_set_user_data(c2, &tag);
    EXPECT_EQ(lv_obj_get_user_data(c2), &tag);
    EXPECT_EQ(lv_obj_get_scrollbar_mode(p), LV_SCROLLBAR_MODE_AUTO);
}

TEST_F(ObjTest, LaterStylesWinAndMoreSpecificStatesWinOverThem) {
    lv_style_t red, green, focused_blue;
    lv_style_init(&red);
    lv_style_init(&green);
    lv_style_init(&focused_blue);
    lv_style_set_text_color(&red, lv_color_hex(0xFF0000));
    lv_style_set_text_color(&green, lv_color_hex(0x00FF00));
    lv_style_set_text_color(&focused_blue, lv_color_hex(0x0000FF));
    lv_obj_t *o = lv_label_create(disp_.screen());
    // Added first on purpose: if order alone decided, red and green would beat it, so its win in
    // the focused state must come from the state selector.
    lv_obj_add_style(o, &focused_blue, LV_STATE_FOCUSED);
    lv_obj_add_style(o, &red, LV_PART_MAIN);
    lv_obj_add_style(o, &green, LV_PART_MAIN);
    // The label is not focused yet, so focused_blue does not match, and green beats red because it
    // was added later.
    EXPECT_EQ(lvtest::hex(lv_obj_get_style_text_color(o, LV_PART_MAIN)), 0x00FF00u);
    lv_obj_add_state(o, LV_STATE_FOCUSED);
    EXPECT_EQ(lvtest::hex(lv_obj_get_style_text_color(o, LV_PART_MAIN)), 0x0000FFu);
    lv_obj_remove_state(o, LV_STATE_FOCUSED);
    lv_obj_set_style_text_color(o, lv_color_hex(0x123456), LV_PART_MAIN);  // local beats added
    EXPECT_EQ(lvtest::hex(lv_obj_get_style_text_color(o, LV_PART_MAIN)), 0x123456u);
    // Parts are separate.
    lv_obj_add_style(o, &red, LV_PART_SCROLLBAR);
    EXPECT_EQ(lvtest::hex(lv_obj_get_style_text_color(o, LV_PART_SCROLLBAR)), 0xFF0000u);
    lv_obj_remove_style(o, &green, LV_PART_MAIN);
    // A null style stands for every style with exactly this selector, so red and the local color
    // go together. focused_blue stays but does not match an unfocused label, and the color falls
    // back to the default, black.
    lv_obj_remove_style(o, nullptr, LV_PART_MAIN | LV_STATE_DEFAULT);
    EXPECT_EQ(lvtest::hex(lv_obj_get_style_text_color(o, LV_PART_MAIN)), 0u);
    // Objects keep pointers to added styles, so the label must go before the styles are reset.
    lv_obj_delete(o);
    lv_style_reset(&red);
    lv_style_reset(&green);
    lv_style_reset(&focused_blue);
}

TEST_F(ObjTest, TextPropertiesComeFromTheNearestAncestor) {
    lv_style_t widget, middle;
    lv_style_init(&widget);
    lv_style_init(&middle);
    lv_style_set_text_color(&widget, lv_color_white());
    lv_style_set_text_font(&widget, &lv_font_ark_regular_10);
    lv_style_set_bg_color(&widget, lv_color_hex(0x00FF00));
    lv_style_set_text_font(&middle, &lv_font_tiny5_8);
    lv_obj_t *outer = lv_obj_create(disp_.screen());
    lv_obj_add_style(outer, &widget, 0);
    lv_obj_t *inner = lv_obj_create(outer);
    lv_obj_t *label = lv_label_create(inner);
    EXPECT_EQ(lvtest::hex(lv_obj_get_style_text_color(label, LV_PART_MAIN)), 0xFFFFFFu);
    EXPECT_EQ(lv_obj_get_style_text_font(label, LV_PART_MAIN), &lv_font_ark_regular_10);
    // The background of outer is green, yet the label reads the default white, because only some
    // properties, such as the text ones, pass down to children.
    EXPECT_EQ(lvtest::hex(lv_obj_get_style_bg_color(label, LV_PART_MAIN)), 0xFFFFFFu)
        << "not inherited";
    // inner sits between outer and the label, so its font is found first. It sets no color, which
    // leaves that lookup to outer.
    lv_obj_add_style(inner, &middle, 0);
    EXPECT_EQ(lv_obj_get_style_text_font(label, LV_PART_MAIN), &lv_font_tiny5_8);
    lv_obj_delete(outer);
    lv_style_reset(&widget);
    lv_style_reset(&middle);
}

// A theme styling plain objects and, through inheritance, a derived class.
lv_style_t g_theme_normal, g_theme_screen, g_theme_label;
const lv_obj_class_t kWidget = {&lv_obj_class, nullptr,     nullptr, nullptr, nullptr, "widget",
                                lv_pct(100),   lv_pct(100), 0,       0,       0,       0};
// The inheritable flag makes the library apply the theme for kWidget before it does so for this
// class.
const lv_obj_class_t kLabelWidget = {&kWidget,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     "widget-label",
                                     LV_SIZE_CONTENT,
                                     LV_SIZE_CONTENT,
                                     0,
                                     0,
                                     0,
                                     LV_OBJ_CLASS_THEME_INHERITABLE_TRUE};
std::vector<std::string> g_applied;
// Runs twice for a kLabelWidget object. During the first pass the object reports kWidget as its
// class, so the exact type checks pick g_theme_normal first and g_theme_label second. A null
// parent identifies a screen.
void theme_apply(lv_theme_t *th, lv_obj_t *obj) {
    (void)th;
    g_applied.push_back(lv_obj_get_class(obj)->name);
    if (lv_obj_get_parent(obj) == nullptr) {
        lv_obj_add_style(obj, &g_theme_screen, 0);
    } else if (lv_obj_check_type(obj, &kWidget)) {
        lv_obj_add_style(obj, &g_theme_normal, 0);
    } else if (lv_obj_check_type(obj, &kLabelWidget)) {
        lv_obj_add_style(obj, &g_theme_label, 0);
    }
}

TEST_F(ObjTest, ThemeStylesNewObjectsOfItsDisplay) {
    lv_style_init(&g_theme_normal);
    lv_style_init(&g_theme_screen);
    lv_style_init(&g_theme_label);
    lv_style_set_text_color(&g_theme_normal, lv_color_hex(0xAAAAAA));
    lv_style_set_text_opa(&g_theme_normal, 200);
    lv_style_set_bg_opa(&g_theme_screen, LV_OPA_COVER);
    lv_style_set_text_color(&g_theme_label, lv_color_white());
    lv_theme_t th = {};
    th.apply_cb = theme_apply;
    th.font_normal = &lv_font_tiny5_8;
    lv_display_set_theme(disp_.disp(), &th);
    EXPECT_EQ(lv_obj_get_style_bg_opa(disp_.screen(), LV_PART_MAIN), LV_OPA_COVER)
        << "empty screen styled";
    // Setting the theme already styled the screen and logged it, so that entry is dropped.
    g_applied.clear();
    lv_obj_t *w = make(&kLabelWidget, disp_.screen());
    // Styled as the base class first, then as its own.
    EXPECT_EQ(g_applied, (std::vector<std::string>{"widget", "widget-label"}));
    // Both styles set a text color and the label's was added later, so white wins over 0xAAAAAA.
    // The label style sets no opacity, so 200 still comes from g_theme_normal.
    EXPECT_EQ(lvtest::hex(lv_obj_get_style_text_color(w, LV_PART_MAIN)), 0xFFFFFFu);
    EXPECT_EQ(lv_obj_get_style_text_opa(w, LV_PART_MAIN), 200);
    EXPECT_EQ(lv_theme_get_font_normal(w), &lv_font_tiny5_8);
    // th was zero-initialized and font_small never set, so the lookup falls back to the default
    // font.
    EXPECT_EQ(lv_theme_get_font_small(w), LV_FONT_DEFAULT);
    lv_obj_delete(w);
    // The display refers to th, a local variable, so it has to be detached before the test
    // returns.
    lv_display_set_theme(disp_.disp(), nullptr);
    lv_style_reset(&g_theme_normal);
    lv_style_reset(&g_theme_screen);
    lv_style_reset(&g_theme_label);
}

TEST(Fonts, MetricsAndCoverage) {
    struct Case {
        const lv_font_t *font;
        int32_t line_height;
        int32_t base_line;
    } cases[] = {
        {&lv_font_tiny_6, 5, 1},
        {&lv_font_tiny5_8, 7, 1},
        {&lv_font_ark_regular_10, 10, 2},
        {&lv_font_ark_regular_20, 20, 4},
        {&lv_font_ark_numerals_regular_10, 7, 0},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(k.font->line_height, k.line_height);
        EXPECT_EQ(k.font->base_line, k.base_line);
        // Two symbols outside ASCII plus the 95 printable characters 0x20 to 0x7E, which makes 97
        // code points each font must contain.
        std::vector<uint32_t> codes = {0x25B9, 0x25C3};
        for (uint32_t c = 0x20; c < 0x7F; c++)
            codes.push_back(c);
        for (uint32_t c : codes) {
            lv_font_glyph_dsc_t g;
            // An assertion that ends the test, since g holds nothing to check when the lookup
            // fails.
            ASSERT_TRUE(lv_font_get_glyph_dsc(k.font, &g, c, 0)) << "U+" << std::hex << c;
            EXPECT_GT(g.adv_w, 0);
        }
        lv_font_glyph_dsc_t g;
        EXPECT_FALSE(lv_font_get_glyph_dsc(k.font, &g, 0x4E00, 0));
        // A missing glyph must still report a width of 0, so that code adding up widths is not
        // thrown off by leftover values in g.
        EXPECT_EQ(g.adv_w, 0);
    }
}

TEST(Text, SizeWrapsAtSpacesAndBreaksLongWords) {
    const lv_font_t *f = &lv_font_tiny5_8;  // 5 px per character
    lv_point_t s;
    // EXPAND ignores the width limit, so the text stays on one line: 7 characters of 5 px are 35.
    lv_text_get_size(&s, "abc def", f, 0, 0, LV_COORD_MAX, LV_TEXT_FLAG_EXPAND);
    EXPECT_EQ(s.x, 35);
    EXPECT_EQ(s.y, 7);
    // The 20 px limit breaks at the space, leaving two lines of three characters, 15 px wide. The
    // height is 7 + 1 + 7 = 15, as line spacing counts only between lines.
    lv_text_get_size(&s, "abc def", f, 0, 1, 20, LV_TEXT_FLAG_NONE);
    EXPECT_EQ(s.x, 15);
    EXPECT_EQ(s.y, 15);
    // Without a space to break at, the word is cut where it no longer fits: 20 / 5 gives four
    // characters per line, so two lines and 14 px.
    lv_text_get_size(&s, "abcdefgh", f, 0, 0, 20, LV_TEXT_FLAG_NONE);
    EXPECT_EQ(s.x, 20);
    EXPECT_EQ(s.y, 14);
    // A trailing newline opens another, empty line that counts toward the height.
    lv_text_get_size(&s, "a\n", f, 0, 0, 100, LV_TEXT_FLAG_NONE);
    EXPECT_EQ(s.y, 14);
    // Empty text has no width but still takes up one line.
    lv_text_get_size(&s, "", f, 0, 0, 100, LV_TEXT_FLAG_NONE);
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.y, 7);
    uint32_t i = 0;
    // The index advances by bytes, not characters, and this character takes three bytes in UTF-8.
    EXPECT_EQ(lv_text_encoded_next("\xE2\x96\xB9", &i), 0x25B9u);
    EXPECT_EQ(i, 3u);
    i = 0;
    // 0xE2 announces a three-byte sequence, but "(" is no continuation byte. The lead byte is
    // returned by itself and the index moves by one, so "(" is decoded next.
    EXPECT_EQ(lv_text_encoded_next("\xE2(", &i), 0xE2u) << "a broken sequence decodes byte by byte";
    EXPECT_EQ(i, 1u);
}

}  // namespace
