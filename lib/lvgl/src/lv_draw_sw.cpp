// Software renderer: fills, borders, text and images blended into a layer's
// buffer, clipped to the task's clip area and the buffer.
#include <string.h>

#include "lv_private.h"

namespace {

struct Target {
    uint8_t *data;
    uint32_t stride;
    lv_color_format_t cf;
    uint32_t px_size;
    int32_t ox;  // screen position of the buffer's pixel (0, 0)
    int32_t oy;
};

uint8_t *px_at(const Target &t, int32_t x, int32_t y) {
    // There is no bounds check here; callers pass only points already clipped to the buffer. With
    // the origin at (100, 50), a stride of 400 and 4 bytes per pixel, (103, 52) is at byte 2 * 400
    // + 3 * 4 = 812.
    return t.data + static_cast<uint32_t>(y - t.oy) * t.stride +
           static_cast<uint32_t>(x - t.ox) * t.px_size;
}

void blend(const Target &t, uint8_t *p, lv_color_t c, lv_opa_t opa) {
    if (opa == 0)
        return;
    switch (t.cf) {
        case LV_COLOR_FORMAT_L8:
        case LV_COLOR_FORMAT_A8:
            p[0] = opa == 255 ? lv_color_luminance(c) : lv::mix8(lv_color_luminance(c), p[0], opa);
            break;
        case LV_COLOR_FORMAT_RGB888:
        case LV_COLOR_FORMAT_XRGB8888:
            // Colour bytes are stored as blue, green, red, the order read_px expects too.
            p[0] = lv::mix8(c.blue, p[0], opa);
            p[1] = lv::mix8(c.green, p[1], opa);
            p[2] = lv::mix8(c.red, p[2], opa);
            if (t.cf == LV_COLOR_FORMAT_XRGB8888)
                p[3] = 0xFF;
            break;
        case LV_COLOR_FORMAT_ARGB8888: {
            uint8_t da = p[3];
            // A fully transparent destination has no colour worth mixing, so the source replaces
            // it and brings its own opacity as alpha.
            if (opa == 255 || da == 0) {
                p[0] = c.blue;
                p[1] = c.green;
                p[2] = c.red;
                p[3] = opa == 255 ? 255 : opa;
                break;
            }
            // Source over destination with straight alpha.
            uint32_t out_a = opa + da * (255u - opa) / 255u;
            // The weight left to the destination. With opa 128 over an opaque pixel, dw is 127 and
            // out_a is 255, so red 255 over 0 gives (32640 + 127) / 255 = 128. As opa is above 0
            // here, out_a is never 0, and adding out_a / 2 rounds the division.
            uint32_t dw = da * (255u - opa) / 255u;
            p[0] = static_cast<uint8_t>((c.blue * opa + p[0] * dw + out_a / 2) / out_a);
            p[1] = static_cast<uint8_t>((c.green * opa + p[1] * dw + out_a / 2) / out_a);
            p[2] = static_cast<uint8_t>((c.red * opa + p[2] * dw + out_a / 2) / out_a);
            p[3] = static_cast<uint8_t>(out_a);
            break;
        }
        default:
            break;
    }
}

// The doubled distance of pixel coordinate v from the centre of the corner
// circle on one axis of [lo, hi] with corner radius r; false when v lies
// between the corners.
bool corner_offset2(int32_t v, int32_t lo, int32_t hi, int32_t r, int32_t *d2) {
    // Pixel centres lie on half coordinates, so doubling keeps everything in integers. For lo 0,
    // hi 9 and r 3, v = 0 gives 5, v = 2 gives 1, v = 9 gives 5, and 3 to 6 lie between the
    // corners.
    if (v < lo + r) {
        *d2 = 2 * (lo + r) - (2 * v + 1);
        return true;
    }
    if (v > hi - r) {
        *d2 = (2 * v + 1) - 2 * (hi + 1 - r);
        return true;
    }
    return false;
}

// Whether pixel (x, y) lies inside the area with rounded corners of radius
// r: pixel centres inside the corner circles count.
bool in_rounded(const lv_area_t &a, int32_t r, int32_t x, int32_t y) {
    if (x < a.x1 || x > a.x2 || y < a.y1 || y > a.y2)
        return false;
    if (r <= 0)
        return true;
    int32_t dx2;
    int32_t dy2;
    // Only a pixel that is in a corner zone on both axes can be cut off.
    if (!corner_offset2(x, a.x1, a.x2, r, &dx2) || !corner_offset2(y, a.y1, a.y2, r, &dy2))
        return true;
    // Both sides are four times the squared distance. With r 3 the corner pixel gives 25 + 25 =
    // 50, above 36, and is left out; its neighbour gives 25 + 9 = 34 and stays.
    return dx2 * dx2 + dy2 * dy2 <= 4 * r * r;
}

int32_t clamp_radius(const lv_area_t &a, int32_t r) {
    // Half the short side is the limit, so that opposite corners never overlap: radius 50 on a 100
    // by 20 area becomes 10, which rounds the ends fully. A negative radius becomes 0.
    int32_t short_side = lv::min(lv_area_get_width(&a), lv_area_get_height(&a));
    return lv::max(0, lv::min(r, short_side / 2));
}

// Calls paint(x, y, p) for every pixel p of `area` within the task's clip
// area, row by row.
template <typename Paint>
void paint_area(const Target &t, const lv_draw_task_t *task, const lv_area_t &area, Paint paint) {
    lv_area_t r;
    // draw_sw_execute has already cut the clip area to the buffer, so every pointer passed to
    // paint lies inside it.
    if (!lv_area_intersect(&r, &area, &task->clip_area))
        return;
    for (int32_t y = r.y1; y <= r.y2; y++) {
        uint8_t *p = px_at(t, r.x1, y);
        for (int32_t x = r.x1; x <= r.x2; x++, p += t.px_size)
            paint(x, y, p);
    }
}

void fill(const Target &t, const lv_draw_task_t *task) {
    const lv_draw_rect_dsc_t &d = task->rect;
    const lv_area_t &a = task->area;
    int32_t radius = clamp_radius(a, d.radius);
    // A gradient needs at least two stops, and only the colours of the first two are used.
    bool grad = d.bg_grad.dir != LV_GRAD_DIR_NONE && d.bg_grad.stops_count >= 2;
    int32_t w = lv_area_get_width(&a);
    int32_t h = lv_area_get_height(&a);
    // Position and radius refer to the whole area, not to its clipped part. A partial redraw thus
    // gives the same gradient and corners as a full one.
    paint_area(t, task, a, [&](int32_t x, int32_t y, uint8_t *p) {
        if (radius > 0 && !in_rounded(a, radius, x, y))
            return;
        lv_color_t c = d.bg_color;
        if (grad) {
            // Stop 0 at the first pixel, stop 1 at the last.
            int32_t pos = d.bg_grad.dir == LV_GRAD_DIR_HOR ? x - a.x1 : y - a.y1;
            int32_t len = (d.bg_grad.dir == LV_GRAD_DIR_HOR ? w : h) - 1;
            // Scales the position to 0..255 with rounding. For a width of 101, len is 100: pos 0
            // gives 0, pos 50 gives 128 and pos 100 gives 255. A length of one pixel would divide
            // by zero and takes stop 0 instead.
            uint8_t mix = len > 0 ? static_cast<uint8_t>((pos * 255 + len / 2) / len) : 0;
            c = lv_color_mix(d.bg_grad.stops[1].color, d.bg_grad.stops[0].color, mix);
        }
        blend(t, p, c, d.bg_opa);
    });
}

void border(const Target &t, const lv_draw_task_t *task) {
    const lv_draw_rect_dsc_t &d = task->rect;
    const lv_area_t &a = task->area;
    int32_t radius = clamp_radius(a, d.radius);
    int32_t bw = d.border_width;
    // The inner edge; sides without a border push it beyond the outer one.
    int32_t far = radius + bw + 1;
    lv_area_t in = {a.x1 + ((d.border_side & LV_BORDER_SIDE_LEFT) ? bw : -far),
                    a.y1 + ((d.border_side & LV_BORDER_SIDE_TOP) ? bw : -far),
                    a.x2 - ((d.border_side & LV_BORDER_SIDE_RIGHT) ? bw : -far),
                    a.y2 - ((d.border_side & LV_BORDER_SIDE_BOTTOM) ? bw : -far)};
    // Reducing the radius by the border width keeps both curves around the same centre, so the
    // border is equally thick in the corners.
    int32_t in_radius = lv::max(0, radius - bw);
    // Where opposite sides meet, no inner area is left and the whole shape is painted: width 5 on
    // a height of 10 puts the inner top at 5 and its bottom at 4.
    bool has_inner = in.x1 <= in.x2 && in.y1 <= in.y2;
    paint_area(t, task, a, [&](int32_t x, int32_t y, uint8_t *p) {
        if (!in_rounded(a, radius, x, y))
            return;
        if (has_inner && in_rounded(in, in_radius, x, y))
            return;
        blend(t, p, d.border_color, d.border_opa);
    });
}

void glyph(const Target &t, const lv_area_t &clip, const lv_font_glyph_dsc_t &g,
           const uint8_t *bits, int32_t x0, int32_t y0, lv_color_t c, lv_opa_t opa) {
    lv_area_t box = {x0, y0, x0 + g.box_w - 1, y0 + g.box_h - 1};
    lv_area_t r;
    if (!lv_area_intersect(&r, &box, &clip))
        return;
    for (int32_t y = r.y1; y <= r.y2; y++) {
        for (int32_t x = r.x1; x <= r.x2; x++) {
            // The bitmap is one run of bits, highest bit first, without padding between rows. In a
            // box 5 wide, the pixel at column 1 of row 2 is bit 11, which is mask 0x10 in byte 1.
            uint32_t bit = static_cast<uint32_t>((y - y0) * g.box_w + (x - x0));
            if (bits[bit >> 3] & (0x80u >> (bit & 7)))
                blend(t, px_at(t, x, y), c, opa);
        }
    }
}

void label(const Target &t, const lv_draw_task_t *task) {
    const lv_draw_label_dsc_t &d = task->label;
    const lv_area_t &a = task->area;
    lv_area_t clip;
    if (!lv_area_intersect(&clip, &a, &task->clip_area))
        return;
    const char *txt = d.text;
    uint32_t len = d.text_length;
    int32_t area_w = lv_area_get_width(&a);
    int32_t line_h = lv_font_get_line_height(d.font);
    int32_t y = a.y1 + d.ofs_y;
    uint32_t pos = 0;
    // Lines starting below the clip are never measured, so a long text costs only what precedes
    // and fills the visible part.
    while (pos < len && y <= clip.y2) {
        uint32_t n =
            lv_text_get_next_line(txt + pos, len - pos, d.font, d.letter_space, area_w, d.flag);
        // Without progress the loop would never end.
        if (n == 0)
            break;
        // A line wholly above the clip is not drawn, but pos and y still move past it.
        if (y + line_h > clip.y1) {
            uint32_t vis = n;
            // Line breaks belong to the n bytes consumed but must not be looked up as glyphs.
            while (vis > 0 && (txt[pos + vis - 1] == '\n' || txt[pos + vis - 1] == '\r'))
                vis--;
            int32_t x = a.x1 + d.ofs_x;
            if (d.align == LV_TEXT_ALIGN_CENTER || d.align == LV_TEXT_ALIGN_RIGHT) {
                // Trailing spaces do not count for the alignment. With an area 100 wide and a line
                // of 40, centring shifts by 30 and right alignment by 60.
                uint32_t trimmed = vis;
                while (trimmed > 0 && txt[pos + trimmed - 1] == ' ')
                    trimmed--;
                int32_t lw = lv_text_get_width(txt + pos, trimmed, d.font, d.letter_space);
                x += d.align == LV_TEXT_ALIGN_CENTER ? (area_w - lw) / 2 : area_w - lw;
            }
            // Glyphs are placed upwards from here. With y 10, line height 20 and base_line 4, base
            // is 26; a glyph 12 high with ofs_y 0 covers rows 14 to 25, and a negative ofs_y moves
            // it down.
            int32_t base = y + line_h - d.font->base_line;  // first row below the base line
            uint32_t i = 0;
            while (i < vis) {
                uint32_t cp = lv_text_encoded_next(txt + pos, &i);
                lv_font_glyph_dsc_t g;
                // A glyph with an empty box, as a space may have, draws nothing but still advances
                // x.
                if (lv_font_get_glyph_dsc(d.font, &g, cp, 0) && g.box_w > 0 && g.box_h > 0) {
                    const uint8_t *bits = g.resolved_font->get_glyph_bitmap(&g);
                    glyph(t, clip, g, bits, x + g.ofs_x, base - g.ofs_y - g.box_h, d.color, d.opa);
                }
                x += g.adv_w + d.letter_space;
            }
        }
        pos += n;
        y += line_h + d.line_space;
    }
}

// Colour and alpha of one source pixel.
void read_px(const lv_image_dsc_t *img, int32_t x, int32_t y, lv_color_t recolor, lv_color_t *c,
             uint8_t *a) {
    // The image's own stride is used, so rows may be padded.
    const uint8_t *p = img->data + static_cast<uint32_t>(y) * img->header.stride;
    switch (img->header.cf) {
        // The pixels hold only alpha, so the image works as a stencil for the recolour.
        case LV_COLOR_FORMAT_A8:
            *c = recolor;
            *a = p[x];
            break;
        case LV_COLOR_FORMAT_L8:
            *c = lv_color_make(p[x], p[x], p[x]);
            *a = 255;
            break;
        case LV_COLOR_FORMAT_RGB888:
            *c = lv_color_make(p[3 * x + 2], p[3 * x + 1], p[3 * x]);
            *a = 255;
            break;
        case LV_COLOR_FORMAT_XRGB8888:
        case LV_COLOR_FORMAT_ARGB8888:
            *c = lv_color_make(p[4 * x + 2], p[4 * x + 1], p[4 * x]);
            *a = img->header.cf == LV_COLOR_FORMAT_ARGB8888 ? p[4 * x + 3] : 255;
            break;
        // Alpha 0 makes blend return at once, so formats not listed paint nothing.
        default:
            *a = 0;
            break;
    }
}

void image(const Target &t, const lv_draw_task_t *task) {
    const lv_draw_image_dsc_t &d = task->image;
    // src must point to an image descriptor in memory; no other kind of source is told apart here.
    const lv_image_dsc_t *img = static_cast<const lv_image_dsc_t *>(d.src);
    if (img->data == nullptr)
        return;
    // The image keeps its own size from the top left corner of the area. A smaller area crops it,
    // and in a larger one the rest is left unpainted.
    lv_area_t box = {task->area.x1, task->area.y1,
                     task->area.x1 + static_cast<int32_t>(img->header.w) - 1,
                     task->area.y1 + static_cast<int32_t>(img->header.h) - 1};
    lv_area_t shown;
    if (!lv_area_intersect(&shown, &box, &task->area))
        return;
    paint_area(t, task, shown, [&](int32_t x, int32_t y, uint8_t *p) {
        lv_color_t c;
        uint8_t alpha;
        read_px(img, x - box.x1, y - box.y1, d.recolor, &c, &alpha);
        // A8 pixels already carry the recolour from read_px, so mixing it in again is skipped.
        if (d.recolor_opa > 0 && img->header.cf != LV_COLOR_FORMAT_A8)
            c = lv_color_mix(d.recolor, c, d.recolor_opa);
        // Multiplies the two opacities with rounding: 255 and 255 give 255, while 128 and 128 give
        // 64.
        blend(t, p, c, static_cast<lv_opa_t>((alpha * d.opa + 127) / 255));
    });
}

}  // namespace

namespace lv {

// Runs on the renderer thread for one task at a time, while the caller waits in
// lv_draw_layer_finish.
void draw_sw_execute(lv_layer_t *layer, lv_draw_task_t *task) {
    lv_draw_buf_t *buf = layer->draw_buf;
    Target t;
    t.data = buf->data;
    t.stride = buf->header.stride;
    t.cf = static_cast<lv_color_format_t>(buf->header.cf);
    t.px_size = lv_color_format_get_size(t.cf);
    t.ox = layer->buf_area.x1;
    t.oy = layer->buf_area.y1;
    // A format without a pixel size cannot be addressed, so the task is dropped.
    if (t.px_size == 0)
        return;
    // Never outside the buffer, whatever the clip area says.
    lv_area_t buf_area = {t.ox, t.oy, t.ox + static_cast<int32_t>(buf->header.w) - 1,
                          t.oy + static_cast<int32_t>(buf->header.h) - 1};
    // The clip area is narrowed in the task itself, so every painter below inherits the limit. A
    // task wholly outside the buffer ends here.
    if (!lv_area_intersect(&task->clip_area, &task->clip_area, &buf_area))
        return;
    switch (task->type) {
        case LV_DRAW_TASK_TYPE_FILL:
            fill(t, task);
            break;
        case LV_DRAW_TASK_TYPE_BORDER:
            border(t, task);
            break;
        case LV_DRAW_TASK_TYPE_LABEL:
            label(t, task);
            break;
        case LV_DRAW_TASK_TYPE_IMAGE:
            image(t, task);
            break;
        default:
            break;
    }
}

}  // namespace lv
