/* Bitmap fonts and text measurement. */
#pragma once

#include "lv_core.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct lv_font_t lv_font_t;

/** Where and how large one glyph is, relative to the pen position on the
 *  base line: the box's left edge is ofs_x to the right of the pen, its
 *  bottom edge ofs_y above the base line. */
typedef struct {
    const lv_font_t *resolved_font; /* the font (or fallback) holding it */
    uint16_t adv_w;                 /* pen advance in pixels */
    uint16_t box_w;
    uint16_t box_h;
    int16_t ofs_x;
    int16_t ofs_y;
    uint8_t bpp;  /* bits per pixel of the bitmap (1 for these fonts) */
    uint32_t gid; /* index of the glyph inside the font */
} lv_font_glyph_dsc_t;

/* Glyph table of the library's bitmap fonts: the glyphs sorted by code
 * point, each bitmap packed MSB first, rows running on without padding. */
typedef struct {
    uint32_t code_point;
    uint32_t bitmap_index;
    uint8_t adv_w;
    uint8_t box_w;
    uint8_t box_h;
    int8_t ofs_x;
    int8_t ofs_y;
} lv_font_bitmap_glyph_t;

typedef struct {
    const uint8_t *bitmap;
    const lv_font_bitmap_glyph_t *glyphs;
    uint32_t glyph_count;
} lv_font_bitmap_dsc_t;

struct lv_font_t {
    /** Fills the descriptor of `letter`; false when the font lacks it. */
    bool (*get_glyph_dsc)(const lv_font_t *font, lv_font_glyph_dsc_t *dsc, uint32_t letter,
                          uint32_t letter_next);
    /** The packed bitmap of a glyph found by get_glyph_dsc. */
    const uint8_t *(*get_glyph_bitmap)(const lv_font_glyph_dsc_t *dsc);
    int32_t line_height; /* pixels from the top of a line to the next */
    int32_t base_line;   /* pixels from the line's bottom up to the base line */
    const void *dsc;     /* lv_font_bitmap_dsc_t for the bitmap fonts */
    const lv_font_t *fallback;
    void *user_data;
};

#define LV_FONT_DECLARE(name) extern const lv_font_t name;

LV_FONT_DECLARE(lv_font_tiny_6)                  /* line 5, base 1 */
LV_FONT_DECLARE(lv_font_tiny5_8)                 /* line 7, base 1 */
LV_FONT_DECLARE(lv_font_ark_regular_10)          /* line 10, base 2 */
LV_FONT_DECLARE(lv_font_ark_regular_20)          /* line 20, base 4 */
LV_FONT_DECLARE(lv_font_ark_numerals_regular_10) /* line 7, base 0 */

/** The font used where no style sets one. */
#define LV_FONT_DEFAULT (&lv_font_ark_regular_10)

/** Glyph lookup through the font and its fallbacks; false when none has
 *  the letter (dsc then describes an empty glyph of zero advance). */
bool lv_font_get_glyph_dsc(const lv_font_t *font, lv_font_glyph_dsc_t *dsc, uint32_t letter,
                           uint32_t letter_next);
uint16_t lv_font_get_glyph_width(const lv_font_t *font, uint32_t letter, uint32_t letter_next);
int32_t lv_font_get_line_height(const lv_font_t *font);

/* The lookup the bitmap fonts use (binary search over the glyph table). */
bool lv_font_get_glyph_dsc_fmt_bitmap(const lv_font_t *font, lv_font_glyph_dsc_t *dsc,
                                      uint32_t letter, uint32_t letter_next);
const uint8_t *lv_font_get_bitmap_fmt_bitmap(const lv_font_glyph_dsc_t *dsc);

typedef enum {
    LV_TEXT_FLAG_NONE = 0x00,
    LV_TEXT_FLAG_EXPAND = 0x01, /* ignore max_width: no wrapping */
} lv_text_flag_t;

typedef enum {
    LV_TEXT_ALIGN_AUTO,
    LV_TEXT_ALIGN_LEFT,
    LV_TEXT_ALIGN_CENTER,
    LV_TEXT_ALIGN_RIGHT,
} lv_text_align_t;

/** Size of a text: lines break at '\n' and, unless LV_TEXT_FLAG_EXPAND, at
 *  spaces (or inside a word that is too long) so that no line is wider
 *  than max_width. Height is lines × line height + gaps × line_space. */
void lv_text_get_size(lv_point_t *size_res, const char *text, const lv_font_t *font,
                      int32_t letter_space, int32_t line_space, int32_t max_width,
                      lv_text_flag_t flag);
/** Width of the first `length` bytes of a text on one line. */
int32_t lv_text_get_width(const char *txt, uint32_t length, const lv_font_t *font,
                          int32_t letter_space);
/** Bytes of the next line of `txt` that fit in max_width (including the
 *  break character). */
uint32_t lv_text_get_next_line(const char *txt, uint32_t len, const lv_font_t *font,
                               int32_t letter_space, int32_t max_width, lv_text_flag_t flag);

#ifdef __cplusplus
}
#endif
