// Sizes, alignment and the flex layout.
#include <gtest/gtest.h>

#include "lv_test_util.h"
#include "lvgl.h"

namespace {

// Position and size rather than two corners. LVGL areas include both end pixels, so x1 = 0 and x2
// = 147 give w = 148.
struct Box {
    int32_t x, y, w, h;
    bool operator==(const Box &o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};
std::ostream &operator<<(std::ostream &os, const Box &b) {
    return os << "(" << b.x << "," << b.y << " " << b.w << "x" << b.h << ")";
}
Box box(const lv_obj_t *o) {
    lv_area_t a;
    lv_obj_get_coords(o, &a);
    return {a.x1, a.y1, lv_area_get_width(&a), lv_area_get_height(&a)};
}

// Widgets as a GUI builds them: a full-size base class, a flex container
// that stretches new children across, and a text widget whose inner label
// follows the widget's sizing.
const lv_obj_class_t kWidget = {&lv_obj_class, nullptr,     nullptr, nullptr, nullptr, "widget",
                                lv_pct(100),   lv_pct(100), 0,       0,       0,       0};

// The base class handler runs first, and an invalid result means the target was deleted meanwhile,
// so nothing may be touched after it.
void flex_event(const lv_obj_class_t *c, lv_event_t *e) {
    if (lv_obj_event_base(c, e) != LV_RESULT_OK)
        return;
    if (lv_event_get_code(e) != LV_EVENT_CHILD_CREATED)
        return;
    lv_obj_t *layout = lv_event_get_target_obj(e);
    lv_obj_t *child = static_cast<lv_obj_t *>(lv_event_get_param(e));
    // The flow is read once, when the child is created. A container therefore needs its flow set
    // before children are added; later flow changes don't resize existing children. Reversed and
    // wrapping flows match neither test below and leave the child's size alone.
    lv_flex_flow_t flow = lv_obj_get_style_flex_flow(layout, LV_PART_MAIN);
    if (flow == LV_FLEX_FLOW_COLUMN)
        lv_obj_set_width(child, lv_pct(100));
    if (flow == LV_FLEX_FLOW_ROW)
        lv_obj_set_height(child, lv_pct(100));
}
// Zero width, height and instance size mean "take it from the base class", so a flex container
// gets the 100% by 100% of kWidget.
const lv_obj_class_t kFlex = {&kWidget, nullptr, nullptr, flex_event, nullptr, "flex",
                              0,        0,       0,       0,          0,       0};

// The label made here must stay child 0, because text_event() and text() look it up by that index.
void text_ctor(const lv_obj_class_t *c, lv_obj_t *obj) {
    (void)c;
    // This works because base constructors have already run; the plain object's constructor
    // assigns the whole flag set, scrolling included.
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_label_create(obj);
}
void text_event(const lv_obj_class_t *c, lv_event_t *e) {
    if (lv_obj_event_base(c, e) != LV_RESULT_OK)
        return;
    if (lv_event_get_code(e) != LV_EVENT_SIZE_CHANGED)
        return;
    lv_obj_t *obj = lv_event_get_current_target_obj(e);
    lv_obj_t *inner = lv_obj_get_child(obj, 0);
    // Each axis is decided separately. In a column the container has set the width to 100% while
    // the height is still content-sized, so the label fills the width, wraps there, and its height
    // decides the height of the widget.
    bool cw = lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT;
    bool ch = lv_obj_get_style_height(obj, LV_PART_MAIN) == LV_SIZE_CONTENT;
    lv_obj_set_size(inner, cw ? LV_SIZE_CONTENT : lv_pct(100), ch ? LV_SIZE_CONTENT : lv_pct(100));
}
const lv_obj_class_t kText = {&kWidget,
                              text_ctor,
                              nullptr,
                              text_event,
                              nullptr,
                              "text",
                              LV_SIZE_CONTENT,
                              LV_SIZE_CONTENT,
                              0,
                              0,
                              0,
                              LV_OBJ_CLASS_THEME_INHERITABLE_TRUE};

// Creation takes two steps: the first allocates and links the object, the second runs the
// constructors and tells the parent. Handlers such as flex_event() see the child only in the
// second step.
lv_obj_t *make(const lv_obj_class_t *c, lv_obj_t *parent) {
    lv_obj_t *o = lv_obj_class_create_obj(c, parent);
    lv_obj_class_init_obj(o);
    return o;
}

lv_obj_t *text(lv_obj_t *parent, const char *t) {
    lv_obj_t *w = make(&kText, parent);
    // The static variant keeps the pointer instead of copying, so the text must outlive the label.
    // The tests pass string literals.
    lv_label_set_text_static(lv_obj_get_child(w, 0), t);
    return w;
}

class LayoutTest : public ::testing::Test {
  protected:
    // Each test gets its own 160 by 80 display, declared as a member so that it exists before the
    // test body runs.
    lvtest::TestDisplay disp_{160, 80, LV_COLOR_FORMAT_L8};
};

TEST_F(LayoutTest, FlexColumnOfTwoContentSizedLabelsInA148By80Root) {
    lv_obj_t *root = lv_obj_create(disp_.screen());
    // 160 - 12 = 148 pixels wide, at the full height of 80.
    lv_obj_set_size(root, lv_display_get_horizontal_resolution(disp_.disp()) - 12, lv_pct(100));
    lv_obj_remove_flag(root, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_t *column = make(&kFlex, root);
    // Has to come before the text() calls, since the children are stretched as they are created.
    lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN);
    lv_obj_t *stage = text(column, "Updater is starting...");
    lv_obj_t *progress = text(column, "Waiting for update...");
    lv_obj_update_layout(root);
    EXPECT_EQ(box(root), (Box{0, 0, 148, 80}));
    EXPECT_EQ(box(column), (Box{0, 0, 148, 80}));
    // ark_regular_10: 6 pixels per character, lines of 10.
    EXPECT_EQ(box(stage), (Box{0, 0, 148, 10}));
    EXPECT_EQ(box(progress), (Box{0, 10, 148, 10}));
    EXPECT_EQ(box(lv_obj_get_child(stage, 0)), (Box{0, 0, 148, 10}));

    // A text longer than the width wraps and pushes the next label down.
    lv_label_set_text_static(lv_obj_get_child(stage, 0),
                             "Error: Radio firmware transfer failed #42");
    // 148 / 6 leaves room for 24 characters. The first line ends after "firmware" (21 characters),
    // the second holds the remaining 19, giving 2 * 10 = 20 rows.
    lv_obj_update_layout(root);
    EXPECT_EQ(box(stage), (Box{0, 0, 148, 20}));
    EXPECT_EQ(box(progress), (Box{0, 20, 148, 10}));

    // Drawn: white text on black shows up inside the label's rows only.
    lv_obj_set_style_bg_opa(disp_.screen(), LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(disp_.screen(), lv_color_black(), 0);
    // Set on the root only; the labels get it through style inheritance.
    lv_obj_set_style_text_color(root, lv_color_white(), 0);
    disp_.refresh();
    int lit_rows_0_to_29 = 0;
    for (int32_t y = 0; y < 80; y++) {
        for (int32_t x = 0; x < 160; x++) {
            if (disp_.grey(x, y) == 0)
                continue;
            // Two lines of the first label and one of the second end at row 29. The background is
            // black, so a pixel that isn't zero belongs to text.
            EXPECT_LT(y, 30);
            EXPECT_LT(x, 148);
            lit_rows_0_to_29++;
        }
    }
    // The count is of lit pixels. Without this check an empty screen would pass the loop above.
    EXPECT_GT(lit_rows_0_to_29, 100);
    lv_obj_delete(root);
}

TEST_F(LayoutTest, ContentSizeFollowsTextAndPadding) {
    lv_obj_t *l = lv_label_create(disp_.screen());
    lv_label_set_text(l, "abc");
    lv_obj_set_style_text_font(l, &lv_font_tiny5_8, 0);
    lv_obj_set_style_pad_all(l, 2, 0);
    lv_obj_set_pos(l, 5, 6);
    lv_obj_update_layout(l);
    // Text of 15 by 7 plus 2 pixels of padding on each side gives 19 by 11.
    EXPECT_EQ(box(l), (Box{5, 6, 15 + 4, 7 + 4}));

    lv_obj_t *parent = lv_obj_create(disp_.screen());
    lv_obj_set_size(parent, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_style_pad_all(parent, 1, 0);
    lv_obj_t *child = lv_obj_create(parent);
    lv_obj_set_size(child, 10, 4);
    lv_obj_set_pos(child, 3, 2);
    lv_obj_update_layout(parent);
    // Content size reaches from the parent's edge to the child's far edge plus padding: 15 by 8.
    // The child's position counts from inside the padding, hence 1 + 3 = 4 and 1 + 2 = 3 below.
    EXPECT_EQ(box(parent), (Box{0, 0, 1 + 3 + 10 + 1, 1 + 2 + 4 + 1}));
    EXPECT_EQ(box(child), (Box{4, 3, 10, 4}));
    // The limit overrules the content width of 15.
    lv_obj_set_style_max_width(parent, 8, 0);
    lv_obj_update_layout(parent);
    EXPECT_EQ(box(parent).w, 8);
    lv_obj_delete(l);
    lv_obj_delete(parent);
}

TEST_F(LayoutTest, AlignmentOffsetsAndTranslation) {
    struct Case {
        lv_align_t align;
        int32_t x, y;
        Box expect;
    } cases[] = {
        {LV_ALIGN_CENTER, 0, -15, {70, 17, 20, 16}},
        {LV_ALIGN_LEFT_MID, 10, 0, {10, 32, 20, 16}},
        {LV_ALIGN_BOTTOM_RIGHT, -1, -2, {139, 62, 20, 16}},
        {LV_ALIGN_TOP_MID, 0, 0, {70, 0, 20, 16}},
    };
    for (const Case &k : cases) {
        lv_obj_t *o = lv_obj_create(disp_.screen());
        lv_obj_set_size(o, 20, 16);
        lv_obj_align(o, k.align, k.x, k.y);
        lv_obj_update_layout(o);
        EXPECT_EQ(box(o), k.expect) << "align " << k.align;
        // Translation is added on top of the aligned position and doesn't replace the offset.
        lv_obj_set_style_translate_y(o, 2, 0);
        lv_obj_update_layout(o);
        EXPECT_EQ(box(o).y, k.expect.y + 2);
        lv_obj_delete(o);
    }
}

lv_obj_t *fixed(lv_obj_t *parent, int32_t w, int32_t h) {
    lv_obj_t *o = lv_obj_create(parent);
    lv_obj_set_size(o, w, h);
    return o;
}

TEST_F(LayoutTest, FlexRowPlacementGrowGapsAndMargins) {
    lv_obj_t *row = fixed(disp_.screen(), 100, 20);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_pad_column(row, 2, 0);
    lv_obj_t *a = fixed(row, 10, 6);
    lv_obj_t *b = fixed(row, 20, 10);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
    lv_obj_update_layout(row);
    // Centred across the row: (20 - 6) / 2 = 7 and (20 - 10) / 2 = 5. The second child starts
    // after 10 pixels and a gap of 2.
    EXPECT_EQ(box(a), (Box{0, 7, 10, 6}));
    EXPECT_EQ(box(b), (Box{12, 5, 20, 10}));

    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_START);
    lv_obj_update_layout(row);
    // The children and gap use 32 of 100 pixels, so the first starts at 68 and the second at 68 +
    // 10 + 2 = 80.
    EXPECT_EQ(box(a), (Box{68, 14, 10, 6}));
    EXPECT_EQ(box(b), (Box{80, 10, 20, 10}));

    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_START,
                          LV_FLEX_ALIGN_START);
    lv_obj_update_layout(row);
    EXPECT_EQ(box(a).x, 0);
    EXPECT_EQ(box(b).x, 80);

    // Grow takes what the others leave; margins count as space.
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
    lv_obj_set_flex_grow(a, 1);
    lv_obj_set_style_margin_right(b, 3, 0);
    lv_obj_update_layout(row);
    EXPECT_EQ(box(a), (Box{0, 0, 100 - 20 - 3 - 2, 6}));
    EXPECT_EQ(box(b).x, 77);
    lv_obj_add_flag(b, LV_OBJ_FLAG_HIDDEN);
    lv_obj_update_layout(row);
    // With one child left, its width, margin and the gap are all given back to the growing child.
    EXPECT_EQ(box(a).w, 100) << "hidden children leave the layout";
    lv_obj_delete(row);
}

TEST_F(LayoutTest, FlexColumnReversedAndContentSizedContainer) {
    lv_obj_t *col = lv_obj_create(disp_.screen());
    lv_obj_set_size(col, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(col, LV_FLEX_FLOW_COLUMN_REVERSE);
    lv_obj_set_style_pad_row(col, 1, 0);
    lv_obj_t *first = fixed(col, 8, 4);
    lv_obj_t *second = fixed(col, 12, 5);
    lv_obj_update_layout(col);
    // The width is that of the widest child, the height 5 + 1 + 4 = 10. Reversing puts the child
    // added last at the top.
    EXPECT_EQ(box(col), (Box{0, 0, 12, 10}));
    EXPECT_EQ(box(second), (Box{0, 0, 12, 5}));
    EXPECT_EQ(box(first), (Box{0, 6, 8, 4}));
    lv_obj_delete(col);
}

TEST_F(LayoutTest, FlexRowWrapsIntoTracks) {
    lv_obj_t *row = fixed(disp_.screen(), 25, 40);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW_WRAP);
    lv_obj_t *a = fixed(row, 10, 5);
    lv_obj_t *b = fixed(row, 10, 6);
    lv_obj_t *c = fixed(row, 10, 5);
    lv_obj_update_layout(row);
    EXPECT_EQ(box(a), (Box{0, 0, 10, 5}));
    EXPECT_EQ(box(b), (Box{10, 0, 10, 6}));
    // A third child would need 30 of 25 pixels, so it opens a new track, which starts below the
    // tallest child of the first one, at y = 6.
    EXPECT_EQ(box(c), (Box{0, 6, 10, 5}));
    lv_obj_delete(row);
}

}  // namespace
