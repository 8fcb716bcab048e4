// Pixel-exact expectations of the software renderer on small buffers.
#include <gtest/gtest.h>
#include <string.h>

#include "lv_test_util.h"
#include "lvgl.h"

namespace {

using lvtest::buf_px;
using lvtest::hex;

// A buffer with a layer drawing into it at screen position (0, 0).
class Canvas {
  public:
    // lvtest::init() runs before the buffer is made. The layer is set up by hand: zeroed first,
    // then pointed at the buffer. Area ends are inclusive, so a 10 x 8 canvas gets a layer from
    // (0, 0) to (9, 7).
    Canvas(int32_t w, int32_t h, lv_color_format_t cf = LV_COLOR_FORMAT_RGB888) {
        lvtest::init();
        buf_ = lv_draw_buf_create(static_cast<uint32_t>(w), static_cast<uint32_t>(h), cf, 0);
        memset(&layer_, 0, sizeof(layer_));
        layer_.draw_buf = buf_;
        lv_area_set(&layer_.buf_area, 0, 0, w - 1, h - 1);
        layer_.color_format = cf;
        // Drawing may touch the whole buffer at first; a test can narrow this through layer()
        // before it draws.
        layer_._clip_area = layer_.buf_area;
    }
    // The canvas owns the buffer, while the layer just points at it, so the layer must not be used
    // after this.
    ~Canvas() { lv_draw_buf_destroy(buf_); }
    lv_layer_t *layer() { return &layer_; }
    lv_draw_buf_t *buf() { return buf_; }
    uint32_t px(int32_t x, int32_t y) { return hex(buf_px(buf_, x, y)); }
    // Reads the pixel's single byte as stored, for one-byte formats such as L8, whereas px() packs
    // a colour into 0xRRGGBB.
    uint8_t grey(int32_t x, int32_t y) {
        return *static_cast<uint8_t *>(lv_draw_buf_goto_xy(buf_, x, y));
    }
    // Call this after the last draw and before reading pixels, as the tests here do.
    void finish() { lv_draw_layer_finish(&layer_); }
    // Lit (non-black) pixels' bounding box.
    lv_area_t ink() {
        // The box starts inverted, so the first lit pixel sets all four sides: a lone pixel at (3,
        // 5) gives {3, 5, 3, 5}. A black buffer returns the start values, with x1 greater than x2.
        lv_area_t a = {INT32_MAX, INT32_MAX, -1, -1};
        for (int32_t y = 0; y < static_cast<int32_t>(buf_->header.h); y++) {
            for (int32_t x = 0; x < static_cast<int32_t>(buf_->header.w); x++) {
                if (px(x, y) == 0)
                    continue;
                a.x1 = std::min(a.x1, x);
                a.y1 = std::min(a.y1, y);
                a.x2 = std::max(a.x2, x);
                a.y2 = std::max(a.y2, y);
            }
        }
        return a;
    }

  private:
    lv_draw_buf_t *buf_;
    lv_layer_t layer_;
};

// Changes just the background colour of a default descriptor. The tests rely on the defaults being
// opaque and square, and set opacity, radius or gradient on the result where they need them.
lv_draw_rect_dsc_t fill(uint32_t color) {
    lv_draw_rect_dsc_t d;
    lv_draw_rect_dsc_init(&d);
    d.bg_color = lv_color_hex(color);
    return d;
}

TEST(DrawSw, FilledRectangleCoversItsCornersAndNothingElse) {
    Canvas c(10, 8);
    lv_draw_rect_dsc_t d = fill(0xFF0000);
    // Both ends belong to the area, so this is 5 x 5 pixels: columns 2 to 6 and rows 1 to 5. The
    // loops below visit the whole buffer, so a fill one pixel too wide or too short fails as well.
    lv_area_t a = {2, 1, 6, 5};
    lv_draw_rect(c.layer(), &d, &a);
    c.finish();
    for (int32_t y = 0; y < 8; y++) {
        for (int32_t x = 0; x < 10; x++) {
            bool inside = x >= 2 && x <= 6 && y >= 1 && y <= 5;
            EXPECT_EQ(c.px(x, y), inside ? 0xFF0000u : 0u) << x << "," << y;
        }
    }
}

TEST(DrawSw, OnePixelBorderOnChosenSides) {
    // The four flags say which edge rows and columns of the rectangle must be lit for the given
    // side mask.
    struct Case {
        lv_border_side_t side;
        bool top, bottom, left, right;
    } cases[] = {
        {LV_BORDER_SIDE_FULL, true, true, true, true},
        {LV_BORDER_SIDE_BOTTOM, false, true, false, false},
        {static_cast<lv_border_side_t>(LV_BORDER_SIDE_LEFT | LV_BORDER_SIDE_TOP), true, false, true,
         false},
    };
    for (const Case &k : cases) {
        // A new canvas per case keeps the border pixels of the previous case out of the
        // comparison.
        Canvas c(8, 8);
        lv_draw_rect_dsc_t d;
        lv_draw_rect_dsc_init(&d);
        // With the background transparent the border is the one thing drawn, so the inside must
        // stay black.
        d.bg_opa = LV_OPA_TRANSP;
        d.border_color = lv_color_hex(0x00FF00);
        d.border_width = 1;
        d.border_side = k.side;
        lv_area_t a = {1, 1, 6, 6};
        lv_draw_rect(c.layer(), &d, &a);
        c.finish();
        for (int32_t y = 0; y < 8; y++) {
            for (int32_t x = 0; x < 8; x++) {
                bool in = x >= 1 && x <= 6 && y >= 1 && y <= 6;
                // A corner is lit when either of its two sides is drawn. With left and top chosen,
                // (1, 6) is lit by the left side and (6, 1) by the top, while (6, 6) stays black.
                bool edge = in && ((k.top && y == 1) || (k.bottom && y == 6) ||
                                   (k.left && x == 1) || (k.right && x == 6));
                EXPECT_EQ(c.px(x, y), edge ? 0x00FF00u : 0u)
                    << "side " << k.side << " at " << x << "," << y;
            }
        }
    }
}

TEST(DrawSw, RadiusLeavesCornerPixelsOut) {
    // Rows of an 8 x 8 fill with radius 3: pixel centres within the corner
    // circles count, so only the outermost corner pixel drops at radius 3
    // and a two-pixel step appears at radius 4.
    struct Case {
        // For radius 3 the corner circle is centred on (3, 3). Pixel (0, 0) has its centre 3.54
        // away and drops out; pixel (1, 0) is 2.92 away and stays. LV_RADIUS_CIRCLE matches radius
        // 4 here because half of the 8-pixel side is 4.
        int32_t radius;
        // Expected rows 0 and 1, '#' for a lit pixel. The bottom of the shape is compared with the
        // same strings.
        const char *top_rows[2];
    } cases[] = {
        {1, {"########", "########"}},
        {3, {".######.", "########"}},
        {4, {"..####..", ".######."}},
        {LV_RADIUS_CIRCLE, {"..####..", ".######."}},
    };
    for (const Case &k : cases) {
        Canvas c(8, 8);
        lv_draw_rect_dsc_t d = fill(0xFFFFFF);
        d.radius = k.radius;
        lv_area_t a = {0, 0, 7, 7};
        lv_draw_rect(c.layer(), &d, &a);
        c.finish();
        for (int32_t row = 0; row < 2; row++) {
            std::string top;
            std::string bottom;
            for (int32_t x = 0; x < 8; x++) {
                top += c.px(x, row) ? '#' : '.';
                // Row 0 is paired with row 7 and row 1 with row 6, so the fill must be symmetric
                // from top to bottom.
                bottom += c.px(x, 7 - row) ? '#' : '.';
            }
            EXPECT_EQ(top, k.top_rows[row]) << "radius " << k.radius;
            EXPECT_EQ(bottom, k.top_rows[row]) << "radius " << k.radius << " (mirrored)";
        }
        // Row 3 is next to the middle of the left side, where even the full circle reaches column
        // 0.
        EXPECT_EQ(c.px(0, 3), 0xFFFFFFu) << "straight edge stays filled";
    }
}

TEST(DrawSw, HorizontalGradientRunsFromFirstToLastPixel) {
    Canvas c(12, 2);
    lv_draw_rect_dsc_t d = fill(0x104224);
    d.bg_grad.dir = LV_GRAD_DIR_HOR;
    d.bg_grad.stops_count = 2;
    d.bg_grad.stops[0].color = lv_color_hex(0x104224);
    d.bg_grad.stops[1].color = lv_color_hex(0x16A34A);
    // The area covers columns 1 to 10, which leaves columns 0 and 11 as untouched guards. The two
    // stop colours must appear exactly on columns 1 and 10, not somewhere beyond them.
    lv_area_t a = {1, 0, 10, 1};
    lv_draw_rect(c.layer(), &d, &a);
    c.finish();
    EXPECT_EQ(c.px(1, 0), 0x104224u);
    EXPECT_EQ(c.px(10, 0), 0x16A34Au);
    EXPECT_EQ(c.px(10, 1), 0x16A34Au);
    EXPECT_EQ(c.px(0, 0), 0u);
    EXPECT_EQ(c.px(11, 0), 0u);
    // Green rises from 0x42 to 0xA3, about 10.8 per pixel over nine steps. The loop starts at 2 so
    // that each pixel can be compared with its left neighbour inside the area, and it must not
    // fall.
    for (int32_t x = 2; x <= 10; x++)
        EXPECT_GE(buf_px(c.buf(), x, 0).green, buf_px(c.buf(), x - 1, 0).green);
}

TEST(DrawSw, OpacityBlendsRoundedToNearest) {
    Canvas c(2, 1);
    lv_draw_rect_dsc_t d = fill(0x204060);
    lv_area_t a = {0, 0, 1, 0};
    // The first fill covers both pixels. The second goes over pixel 1 alone, so pixel 0 shows that
    // the background itself is exact.
    lv_draw_rect(c.layer(), &d, &a);
    d = fill(0xFFFFFF);
    d.bg_opa = 128;
    a = {1, 0, 1, 0};
    lv_draw_rect(c.layer(), &d, &a);
    c.finish();
    // 255 × 128 / 255 + 0x20 × 127 / 255 = 143.94 -> 144 (0x90), etc.
    EXPECT_EQ(c.px(0, 0), 0x204060u);
    // Green is 128 + 0x40 × 127 / 255 = 159.87 -> 160 (0xA0), blue is 128 + 0x60 × 127 / 255 =
    // 175.81 -> 176 (0xB0). Cutting off the fraction would give 0x8F9FAF instead.
    EXPECT_EQ(c.px(1, 0), 0x90A0B0u);
}

TEST(DrawSw, GreyTargetsTakeTheLuminance) {
    Canvas c(3, 1, LV_COLOR_FORMAT_L8);
    lv_draw_rect_dsc_t d = fill(0xAAAAAA);
    lv_area_t a = {0, 0, 0, 0};
    lv_draw_rect(c.layer(), &d, &a);
    d = fill(0xFFFFFF);
    a = {1, 0, 1, 0};
    lv_draw_rect(c.layer(), &d, &a);
    d = fill(0x00FF00);
    a = {2, 0, 2, 0};
    lv_draw_rect(c.layer(), &d, &a);
    c.finish();
    // Colours with three equal channels must come through unchanged, which the grey and the white
    // pixel check. Green alone shows the weight of one channel.
    EXPECT_EQ(c.grey(0, 0), 0xAA);
    EXPECT_EQ(c.grey(1, 0), 0xFF);
    EXPECT_EQ(c.grey(2, 0), 149);  // 150 × 255 / 256
}

TEST(DrawSw, ClipAreaAndBufferEdgeBoundDrawing) {
    Canvas c(6, 6);
    lv_area_t clip = {2, 2, 3, 3};
    // The clip has to be set after the constructor, which opens it to the full buffer, and before
    // the draw call that it should limit.
    c.layer()->_clip_area = clip;
    lv_draw_rect_dsc_t d = fill(0x0000FF);
    // The rectangle reaches far outside the buffer on all sides, so negative and oversized
    // coordinates are cut as well. What remains is the 2 x 2 clip.
    lv_area_t a = {-100, -100, 100, 100};
    lv_draw_rect(c.layer(), &d, &a);
    c.finish();
    lv_area_t ink = c.ink();
    EXPECT_EQ(ink.x1, 2);
    EXPECT_EQ(ink.y1, 2);
    EXPECT_EQ(ink.x2, 3);
    EXPECT_EQ(ink.y2, 3);
}

// The descriptor takes over the text pointer as it is, so the string must outlive the drawing; the
// tests pass literals.
lv_draw_label_dsc_t text(const char *t, const lv_font_t *font, int32_t ofs_x, int32_t ofs_y) {
    lv_draw_label_dsc_t d;
    lv_draw_label_dsc_init(&d);
    d.text = t;
    d.font = font;
    d.color = lv_color_white();
    d.ofs_x = ofs_x;
    d.ofs_y = ofs_y;
    return d;
}

TEST(DrawSw, TextSitsOnTheBaseLineAfterAreaAndOffsets) {
    // lv_font_tiny5_8: line height 7, base line 1. A capital H stands on the
    // base line (its bottom row is line top + 5); a g hangs one row below.
    const lv_font_t *f = &lv_font_tiny5_8;
    lv_font_glyph_dsc_t h;
    // The expected box of the H is worked out from its own glyph data, so the test depends on
    // placement and not on the shape of the letter.
    ASSERT_TRUE(lv_font_get_glyph_dsc(f, &h, 'H', 0));
    Canvas c(20, 12);
    lv_draw_label_dsc_t d = text("H", f, 3, 2);
    lv_area_t a = {1, 1, 19, 11};
    lv_draw_label(c.layer(), &d, &a);
    c.finish();
    lv_area_t ink = c.ink();
    int32_t line_top = 1 + 2;
    int32_t base_row = line_top + f->line_height - f->base_line - 1;
    EXPECT_EQ(ink.y2, base_row);
    EXPECT_EQ(ink.y1, base_row - h.box_h + 1);
    // The left edge adds up the area start, the label offset and the glyph's own offset.
    EXPECT_EQ(ink.x1, 1 + 3 + h.ofs_x);
    EXPECT_EQ(ink.x2, 1 + 3 + h.ofs_x + h.box_w - 1);

    Canvas g(20, 12);
    d = text("g", f, 0, 0);
    a = {0, 0, 19, 11};
    lv_draw_label(g.layer(), &d, &a);
    g.finish();
    // The line starts at row 0, so the g must reach row 6, the last row of the line, one below the
    // row 5 where an H would end.
    EXPECT_EQ(g.ink().y2, f->line_height - 1);
}

TEST(DrawSw, TextIsClippedAtTheBufferEdge) {
    // The same text drawn across the right and bottom edge of a small buffer
    // matches the corresponding part of a large one.
    const lv_font_t *f = &lv_font_ark_regular_10;
    Canvas big(40, 20);
    lv_draw_label_dsc_t d = text("Wg%", f, 0, 0);
    lv_area_t a = {8, 4, 39, 19};
    lv_draw_label(big.layer(), &d, &a);
    big.finish();
    Canvas small(12, 9);
    // The area is the same as for the large canvas and starts at (8, 4), so only 4 columns and 5
    // rows of it lie inside the 12 x 9 buffer.
    lv_area_t a2 = {8, 4, 39, 19};
    lv_draw_label(small.layer(), &d, &a2);
    small.finish();
    for (int32_t y = 0; y < 9; y++) {
        for (int32_t x = 0; x < 12; x++)
            EXPECT_EQ(small.px(x, y), big.px(x, y)) << x << "," << y;
    }
}

TEST(DrawSw, TextWrapsAtTheAreaWidthUnlessExpanded) {
    const lv_font_t *f = &lv_font_tiny5_8;
    Canvas c(30, 30);
    lv_draw_label_dsc_t d = text("ab cd", f, 0, 0);
    lv_area_t a = {0, 0, 14, 29};  // 15 px: "ab " fits, "cd" goes below
    lv_draw_label(c.layer(), &d, &a);
    c.finish();
    // Ink at or below row 7 can only come from a second line.
    EXPECT_GE(c.ink().y2, f->line_height);
    EXPECT_LT(c.ink().x2, 15);

    Canvas e(30, 30);
    // The text and the narrow area are unchanged; the flag alone must keep everything on one line.
    // The text may then run past column 14, so its right end is not checked.
    d.flag = LV_TEXT_FLAG_EXPAND;
    lv_draw_label(e.layer(), &d, &a);
    e.finish();
    EXPECT_LT(e.ink().y2, f->line_height);
}

TEST(DrawSw, ImageRecolourAndA8Images) {
    // Pixels are stored blue, green, red, which is why red has its 0xFF last.
    static const uint8_t rgb[] = {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};  // red, white
    lv_image_dsc_t img = {};
    img.header.magic = LV_IMAGE_HEADER_MAGIC;
    img.header.cf = LV_COLOR_FORMAT_RGB888;
    img.header.w = 2;
    img.header.h = 1;
    img.header.stride = 6;
    img.data = rgb;
    img.data_size = sizeof(rgb);
    Canvas c(4, 2);
    lv_draw_image_dsc_t d;
    lv_draw_image_dsc_init(&d);
    d.src = &img;
    d.recolor = lv_color_black();
    // Full recolour opacity replaces both source colours with black. The second draw sets it to 0
    // and must show the source as it is, in other pixels so that the results don't mix.
    d.recolor_opa = 255;
    lv_area_t a = {0, 0, 1, 0};
    lv_draw_image(c.layer(), &d, &a);
    d.recolor_opa = 0;
    a = {2, 1, 3, 1};
    lv_draw_image(c.layer(), &d, &a);
    c.finish();
    EXPECT_EQ(c.px(0, 0), 0u);
    EXPECT_EQ(c.px(1, 0), 0u);
    EXPECT_EQ(c.px(2, 1), 0xFF0000u);
    EXPECT_EQ(c.px(3, 1), 0xFFFFFFu);

    static const uint8_t alpha[] = {255, 0};
    // An A8 image holds coverage without colour, so the recolour value supplies the colour: alpha
    // 255 gives plain green and alpha 0 leaves the buffer black.
    img.header.cf = LV_COLOR_FORMAT_A8;
    img.header.stride = 2;
    img.data = alpha;
    Canvas m(2, 1);
    // A new init drops the recolour settings left over from the RGB draws.
    lv_draw_image_dsc_init(&d);
    d.src = &img;
    d.recolor = lv_color_hex(0x00FF00);
    a = {0, 0, 1, 0};
    lv_draw_image(m.layer(), &d, &a);
    m.finish();
    EXPECT_EQ(m.px(0, 0), 0x00FF00u);
    EXPECT_EQ(m.px(1, 0), 0u);
}

TEST(DrawBuf, CreateClearAndStride) {
    lvtest::init();
    lv_draw_buf_t *b = lv_draw_buf_create(72, 16, LV_COLOR_FORMAT_RGB888, 0);
    ASSERT_NE(b, nullptr);
    // A row is 72 × 3 = 216 bytes with no padding, and 16 rows make 3456.
    EXPECT_EQ(b->header.stride, 216u);
    EXPECT_EQ(b->data_size, 3456u);
    // Filling with 0xFF first makes cleared bytes stand out.
    memset(b->data, 0xFF, b->data_size);
    // Of this area just (70, 15) and (71, 15) lie in the 72 x 16 buffer; the neighbour at column
    // 69 must keep its value.
    lv_area_t a = {70, 15, 100, 100};  // clipped to the buffer
    lv_draw_buf_clear(b, &a);
    EXPECT_EQ(lvtest::hex(lvtest::buf_px(b, 70, 15)), 0u);
    EXPECT_EQ(lvtest::hex(lvtest::buf_px(b, 71, 15)), 0u);
    EXPECT_EQ(lvtest::hex(lvtest::buf_px(b, 69, 15)), 0xFFFFFFu);
    // A null area clears the whole buffer.
    lv_draw_buf_clear(b, nullptr);
    for (uint32_t i = 0; i < b->data_size; i++)
        ASSERT_EQ(b->data[i], 0);
    lv_draw_buf_destroy(b);
    EXPECT_EQ(lv_draw_buf_create(4, 4, LV_COLOR_FORMAT_UNKNOWN, 0), nullptr);
}

}  // namespace
