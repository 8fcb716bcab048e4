// Glyph lookup of the bitmap fonts and text measurement.
#include <string.h>

#include "lv_private.h"

extern "C" {

// Binary search over the half-open range [lo, hi), which needs the glyph table sorted by ascending
// code point. On a miss, or with an empty table, dsc stays as it was and the caller can ask the
// next font. The following letter is ignored, so there is no kerning.
bool lv_font_get_glyph_dsc_fmt_bitmap(const lv_font_t *font, lv_font_glyph_dsc_t *dsc,
                                      uint32_t letter, uint32_t letter_next) {
    (void)letter_next;
    const auto *fd = static_cast<const lv_font_bitmap_dsc_t *>(font->dsc);
    uint32_t lo = 0;
    uint32_t hi = fd->glyph_count;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        uint32_t cp = fd->glyphs[mid].code_point;
        if (cp == letter) {
            const lv_font_bitmap_glyph_t &g = fd->glyphs[mid];
            dsc->resolved_font = font;
            dsc->adv_w = g.adv_w;
            dsc->box_w = g.box_w;
            dsc->box_h = g.box_h;
            dsc->ofs_x = g.ofs_x;
            dsc->ofs_y = g.ofs_y;
            dsc->bpp = 1;
            // The table index is kept because lv_font_get_bitmap_fmt_bitmap uses it to find the
            // pixels without a second search.
            dsc->gid = mid;
            return true;
        }
        if (cp < letter) {
            lo = mid + 1;
        } else {
            // hi is exclusive, so mid itself is ruled out here, just as mid + 1 rules it out
            // above. The range shrinks in each round.
            hi = mid;
        }
    }
    return false;
}

// Needs a descriptor that a successful lookup has filled. resolved_font may be a fallback of the
// font first asked for, and gid counts in that font's table.
const uint8_t *lv_font_get_bitmap_fmt_bitmap(const lv_font_glyph_dsc_t *dsc) {
    const auto *fd = static_cast<const lv_font_bitmap_dsc_t *>(dsc->resolved_font->dsc);
    return fd->bitmap + fd->glyphs[dsc->gid].bitmap_index;
}

// Tries the font and then its fallbacks; the first one that has the letter wins. When none has it,
// dsc is all zero apart from resolved_font.
bool lv_font_get_glyph_dsc(const lv_font_t *font, lv_font_glyph_dsc_t *dsc, uint32_t letter,
                           uint32_t letter_next) {
    memset(dsc, 0, sizeof(*dsc));
    for (const lv_font_t *f = font; f != nullptr; f = f->fallback) {
        if (f->get_glyph_dsc(f, dsc, letter, letter_next))
            return true;
    }
    // A font callback may have written to dsc before it failed, so it is cleared again.
    memset(dsc, 0, sizeof(*dsc));
    dsc->resolved_font = font;
    return false;
}

// The lookup result can be ignored: a missing letter leaves adv_w at 0 and takes no width.
uint16_t lv_font_get_glyph_width(const lv_font_t *font, uint32_t letter, uint32_t letter_next) {
    lv_font_glyph_dsc_t g;
    lv_font_get_glyph_dsc(font, &g, letter, letter_next);
    return g.adv_w;
}

int32_t lv_font_get_line_height(const lv_font_t *font) {
    return font->line_height;
}

// length counts bytes, not letters. Spacing goes between letters: three letters 5 wide with
// spacing 1 add up to 18, and taking off the last gap gives 17.
int32_t lv_text_get_width(const char *txt, uint32_t length, const lv_font_t *font,
                          int32_t letter_space) {
    int32_t width = 0;
    uint32_t i = 0;
    while (i < length && txt[i] != '\0') {
        uint32_t cp = lv_text_encoded_next(txt, &i);
        // Line breaks add neither width nor spacing.
        if (cp == '\n' || cp == '\r')
            continue;
        width += lv_font_get_glyph_width(font, cp, 0) + letter_space;
    }
    return width > 0 ? width - letter_space : 0;
}

// Returns the bytes the next line uses, including its newline or the space it breaks after, so the
// caller can add the result to its position.
uint32_t lv_text_get_next_line(const char *txt, uint32_t len, const lv_font_t *font,
                               int32_t letter_space, int32_t max_width, lv_text_flag_t flag) {
    bool expand = (flag & LV_TEXT_FLAG_EXPAND) != 0;
    int32_t width = 0;
    uint32_t i = 0;
    uint32_t break_after_space = 0;  // bytes up to and including the last space
    while (i < len && txt[i] != '\0') {
        uint32_t start = i;
        uint32_t cp = lv_text_encoded_next(txt, &i);
        if (cp == '\n')
            return i;
        if (cp == '\r')
            continue;
        int32_t gw = lv_font_get_glyph_width(font, cp, 0);
        // A space may hang over the edge, and the first letter is accepted however narrow the
        // width is; otherwise a caller could get 0 and loop forever.
        if (!expand && cp != ' ' && width + gw > max_width && start > 0) {
            // With 5-pixel glyphs, no spacing and a width of 15, "ab cd" overflows at c and
            // returns 3, just after the space. A word without a space before it is cut at the
            // letter that does not fit: "abcd" at width 12 returns 2.
            return break_after_space > 0 ? break_after_space : start;
        }
        width += gw + letter_space;
        if (cp == ' ')
            break_after_space = i;
    }
    return i;
}

// Width of a line without its break characters and trailing spaces.
static int32_t line_width(const char *txt, uint32_t len, const lv_font_t *font,
                          int32_t letter_space) {
    while (len > 0 && (txt[len - 1] == '\n' || txt[len - 1] == '\r' || txt[len - 1] == ' '))
        len--;
    return lv_text_get_width(txt, len, font, letter_space);
}

void lv_text_get_size(lv_point_t *size_res, const char *text, const lv_font_t *font,
                      int32_t letter_space, int32_t line_space, int32_t max_width,
                      lv_text_flag_t flag) {
    size_res->x = 0;
    size_res->y = 0;
    if (text == nullptr || font == nullptr)
        return;
    int32_t line_h = lv_font_get_line_height(font);
    // Empty text still takes the height of one line. Null text or a null font gives 0 x 0.
    if (text[0] == '\0') {
        size_res->y = line_h;
        return;
    }
    uint32_t len = static_cast<uint32_t>(strlen(text));
    uint32_t pos = 0;
    int32_t lines = 0;
    while (pos < len) {
        uint32_t n =
            lv_text_get_next_line(text + pos, len - pos, font, letter_space, max_width, flag);
        size_res->x = lv::max(size_res->x, line_width(text + pos, n, font, letter_space));
        pos += n;
        lines++;
    }
    // A final newline opens one more, empty line that the loop does not see: "a\n" counts as two
    // lines.
    if (text[len - 1] == '\n')
        lines++;
    // The text is not empty here, so there is at least one line, and n lines have n - 1 gaps.
    size_res->y = lines * line_h + (lines - 1) * line_space;
}

}  // extern "C"
