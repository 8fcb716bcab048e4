/* Styles: lists of property values applied to an object's part and state. */
#pragma once

#include "lv_core.h"
#include "lv_font.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Defines what a style can hold and the calls that fill it. One property list, LV_STYLE_PROP_LIST,
   is expanded twice: once into the property ids and once into a typed setter per property, so both
   stay in step. A setter packs its argument into the value union and passes it with the id to
   lv_style_set_prop; the shorthand setters do the same for several ids in turn. Parts use bits 16
   to 19 and states bits 0 to 15, so a selector is simply the two ORed together, as in
   LV_PART_INDICATOR | LV_STATE_PRESSED = 0x020020. */
typedef uint32_t lv_part_t;
#define LV_PART_MAIN 0x000000u
#define LV_PART_SCROLLBAR 0x010000u
#define LV_PART_INDICATOR 0x020000u
#define LV_PART_KNOB 0x030000u
#define LV_PART_SELECTED 0x040000u
#define LV_PART_ITEMS 0x050000u
#define LV_PART_CURSOR 0x060000u
/* Fills the whole four-bit part field. The other parts are numbers in that field, not flags: ORing
   SCROLLBAR (1) with INDICATOR (2) gives 0x030000, which is KNOB, so a selector can name one part
   or this value, but not a chosen pair. */
#define LV_PART_ANY 0x0F0000u

/* Unlike parts, states are single bits and may be combined: CHECKED | PRESSED is 0x0021. DEFAULT
   is the absence of any bit, so it can't be tested for with a mask. */
typedef uint16_t lv_state_t;
#define LV_STATE_DEFAULT 0x0000u
#define LV_STATE_CHECKED 0x0001u
#define LV_STATE_FOCUSED 0x0002u
#define LV_STATE_FOCUS_KEY 0x0004u
#define LV_STATE_EDITED 0x0008u
#define LV_STATE_HOVERED 0x0010u
#define LV_STATE_PRESSED 0x0020u
#define LV_STATE_SCROLLED 0x0040u
#define LV_STATE_DISABLED 0x0080u
/* Covers all 16 bits, including those with no named state, and still stays below the part field. */
#define LV_STATE_ANY 0xFFFFu

/** A part ORed with a state: where a style applies. */
typedef uint32_t lv_style_selector_t;

/* Bit flags, so sides can be ORed: TOP | BOTTOM is 0x03. The values must stay distinct powers of
   two for this to work. */
typedef enum {
    LV_BORDER_SIDE_NONE = 0x00,
    LV_BORDER_SIDE_BOTTOM = 0x01,
    LV_BORDER_SIDE_TOP = 0x02,
    LV_BORDER_SIDE_LEFT = 0x04,
    LV_BORDER_SIDE_RIGHT = 0x08,
    /* The four outer sides together, 1 + 2 + 4 + 8 = 15. INTERNAL lies outside this mask, so a
       test against FULL doesn't pick it up. */
    LV_BORDER_SIDE_FULL = 0x0F,
    LV_BORDER_SIDE_INTERNAL = 0x10,
} lv_border_side_t;

typedef enum {
    LV_GRAD_DIR_NONE = 0,
    LV_GRAD_DIR_VER = 1,
    LV_GRAD_DIR_HOR = 2,
} lv_grad_dir_t;

typedef enum {
    LV_LAYOUT_NONE = 0,
    LV_LAYOUT_FLEX = 1,
} lv_layout_t;

/* Building bits for lv_flex_flow_t. A row has no bit of its own; it is a flow without the column
   bit. */
#define LV_FLEX_COLUMN (1 << 0)
#define LV_FLEX_WRAP (1 << 2)
#define LV_FLEX_REVERSE (1 << 3)

/* Each flow is a direction plus optional wrap and reverse bits, so code can test one aspect with a
   mask instead of listing every flow. COLUMN_WRAP_REVERSE, for instance, is 1 | 4 | 8 = 13, and
   masking it with LV_FLEX_WRAP gives 4. */
typedef enum {
    LV_FLEX_FLOW_ROW = 0x00,
    LV_FLEX_FLOW_COLUMN = LV_FLEX_COLUMN,
    LV_FLEX_FLOW_ROW_WRAP = LV_FLEX_FLOW_ROW | LV_FLEX_WRAP,
    LV_FLEX_FLOW_ROW_REVERSE = LV_FLEX_FLOW_ROW | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_ROW_WRAP_REVERSE = LV_FLEX_FLOW_ROW | LV_FLEX_WRAP | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP = LV_FLEX_FLOW_COLUMN | LV_FLEX_WRAP,
    LV_FLEX_FLOW_COLUMN_REVERSE = LV_FLEX_FLOW_COLUMN | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP_REVERSE = LV_FLEX_FLOW_COLUMN | LV_FLEX_WRAP | LV_FLEX_REVERSE,
} lv_flex_flow_t;

typedef enum {
    /* First in the list and therefore 0, so a zeroed number value reads as START. */
    LV_FLEX_ALIGN_START,
    LV_FLEX_ALIGN_END,
    LV_FLEX_ALIGN_CENTER,
    LV_FLEX_ALIGN_SPACE_EVENLY,
    LV_FLEX_ALIGN_SPACE_AROUND,
    LV_FLEX_ALIGN_SPACE_BETWEEN,
} lv_flex_align_t;

/* PROP_(name, ID, C type, value field, inherited, affects layout) */
#define LV_STYLE_PROP_LIST(PROP_)                                         \
    PROP_(width, WIDTH, int32_t, num, 0, 1)                               \
    PROP_(min_width, MIN_WIDTH, int32_t, num, 0, 1)                       \
    PROP_(max_width, MAX_WIDTH, int32_t, num, 0, 1)                       \
    PROP_(height, HEIGHT, int32_t, num, 0, 1)                             \
    PROP_(min_height, MIN_HEIGHT, int32_t, num, 0, 1)                     \
    PROP_(max_height, MAX_HEIGHT, int32_t, num, 0, 1)                     \
    PROP_(x, X, int32_t, num, 0, 1)                                       \
    PROP_(y, Y, int32_t, num, 0, 1)                                       \
    PROP_(align, ALIGN, lv_align_t, num, 0, 1)                            \
    PROP_(translate_x, TRANSLATE_X, int32_t, num, 0, 1)                   \
    PROP_(translate_y, TRANSLATE_Y, int32_t, num, 0, 1)                   \
    PROP_(pad_top, PAD_TOP, int32_t, num, 0, 1)                           \
    PROP_(pad_bottom, PAD_BOTTOM, int32_t, num, 0, 1)                     \
    PROP_(pad_left, PAD_LEFT, int32_t, num, 0, 1)                         \
    PROP_(pad_right, PAD_RIGHT, int32_t, num, 0, 1)                       \
    PROP_(pad_row, PAD_ROW, int32_t, num, 0, 1)                           \
    PROP_(pad_column, PAD_COLUMN, int32_t, num, 0, 1)                     \
    PROP_(margin_top, MARGIN_TOP, int32_t, num, 0, 1)                     \
    PROP_(margin_bottom, MARGIN_BOTTOM, int32_t, num, 0, 1)               \
    PROP_(margin_left, MARGIN_LEFT, int32_t, num, 0, 1)                   \
    PROP_(margin_right, MARGIN_RIGHT, int32_t, num, 0, 1)                 \
    PROP_(radius, RADIUS, int32_t, num, 0, 0)                             \
    PROP_(bg_color, BG_COLOR, lv_color_t, color, 0, 0)                    \
    PROP_(bg_opa, BG_OPA, lv_opa_t, num, 0, 0)                            \
    PROP_(bg_grad_color, BG_GRAD_COLOR, lv_color_t, color, 0, 0)          \
    PROP_(bg_grad_dir, BG_GRAD_DIR, lv_grad_dir_t, num, 0, 0)             \
    PROP_(border_color, BORDER_COLOR, lv_color_t, color, 0, 0)            \
    PROP_(border_opa, BORDER_OPA, lv_opa_t, num, 0, 0)                    \
    PROP_(border_width, BORDER_WIDTH, int32_t, num, 0, 1)                 \
    PROP_(border_side, BORDER_SIDE, lv_border_side_t, num, 0, 0)          \
    PROP_(text_color, TEXT_COLOR, lv_color_t, color, 1, 0)                \
    PROP_(text_opa, TEXT_OPA, lv_opa_t, num, 1, 0)                        \
    PROP_(text_font, TEXT_FONT, const lv_font_t *, ptr, 1, 1)             \
    PROP_(text_letter_space, TEXT_LETTER_SPACE, int32_t, num, 1, 1)       \
    PROP_(text_line_space, TEXT_LINE_SPACE, int32_t, num, 1, 1)           \
    PROP_(text_align, TEXT_ALIGN, lv_text_align_t, num, 1, 0)             \
    PROP_(image_opa, IMAGE_OPA, lv_opa_t, num, 0, 0)                      \
    PROP_(image_recolor, IMAGE_RECOLOR, lv_color_t, color, 0, 0)          \
    PROP_(image_recolor_opa, IMAGE_RECOLOR_OPA, lv_opa_t, num, 0, 0)      \
    PROP_(layout, LAYOUT, lv_layout_t, num, 0, 1)                         \
    PROP_(flex_flow, FLEX_FLOW, lv_flex_flow_t, num, 0, 1)                \
    PROP_(flex_main_place, FLEX_MAIN_PLACE, lv_flex_align_t, num, 0, 1)   \
    PROP_(flex_cross_place, FLEX_CROSS_PLACE, lv_flex_align_t, num, 0, 1) \
    PROP_(flex_track_place, FLEX_TRACK_PLACE, lv_flex_align_t, num, 0, 1) \
    PROP_(flex_grow, FLEX_GROW, uint8_t, num, 0, 1)                       \
    PROP_(anim_duration, ANIM_DURATION, uint32_t, num, 0, 0)

/* Ids follow the order of the property list, starting at 1: WIDTH is 1, MIN_WIDTH 2, and
   ANIM_DURATION, the 46th entry, is 46. Inserting an entry in the middle renumbers all later ids,
   so code built against the old order, or tables indexed by id, must be rebuilt with it. */
typedef enum {
    /* Takes 0 away from the real properties, so a zeroed id never names one. */
    LV_STYLE_PROP_INV = 0,
/* Uses just the ID column; the type, field and flag columns are dropped here and serve other
   expansions of the list. */
#define LV_STYLE_PROP_ENUM_(name, ID, type, field, inh, lay) LV_STYLE_##ID,
    LV_STYLE_PROP_LIST(LV_STYLE_PROP_ENUM_)
#undef LV_STYLE_PROP_ENUM_
        LV_STYLE_PROP_LAST,
    /* Kept apart from the ids, which end at LAST = 47. The list has to stay short enough for LAST
       to remain below 255, or a real property would share this value. */
    LV_STYLE_PROP_ANY = 0xFF,
} lv_style_prop_t;

/* Carries no tag: which member is valid follows from the property id, through the value field
   column of the list. A value written through color or ptr must be read back through the same
   member. */
typedef union {
    int32_t num;
    const void *ptr;
    lv_color_t color;
} lv_style_value_t;

/* Pairs a value with the id that tells how to read it, so the two must be copied and replaced
   together. */
typedef struct {
    lv_style_prop_t prop;
    lv_style_value_t value;
} lv_style_const_prop_t;

/** A set of property values. Initialise with lv_style_init before use; a
 *  style added to objects must outlive them (or be removed first). */
typedef struct {
    /* Points to prop_cnt entries, held outside the struct; a plain struct copy would therefore
       share them with the original. */
    lv_style_const_prop_t *props;
    /* Eight bits are enough as long as setting a property twice replaces its entry: a style then
       holds at most one entry for each of the 46 properties. */
    uint8_t prop_cnt;
    uint8_t is_const;
} lv_style_t;

void lv_style_init(lv_style_t *style);
/** Frees the property storage; the style is empty afterwards. */
void lv_style_reset(lv_style_t *style);
/** Sets (or replaces) one property. Objects using the style see the change
 *  after lv_obj_report_style_change. */
void lv_style_set_prop(lv_style_t *style, lv_style_prop_t prop, lv_style_value_t value);
/** LV_RESULT_OK and the value when the style sets `prop`. */
lv_result_t lv_style_get_prop(const lv_style_t *style, lv_style_prop_t prop,
                              lv_style_value_t *value);
bool lv_style_remove_prop(lv_style_t *style, lv_style_prop_t prop);
bool lv_style_is_empty(const lv_style_t *style);
/** Whether child objects take the property from their parent when no
 *  style of their own sets it (the text properties). */
bool lv_style_prop_is_inherited(lv_style_prop_t prop);
/** The value used when no style sets the property. */
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop);

/* Builds one typed setter from a list row: for bg_opa it makes lv_style_set_bg_opa(style, value),
   which stores into v.num and passes LV_STYLE_BG_OPA. Clearing num first gives its bytes a defined
   value when the member written next is smaller. The type column lets the compiler check
   arguments, and a wrong field column would put the value where readers don't look. */
#define LV_STYLE_SETTER_(name, ID, type, field, inh, lay)                   \
    static inline void lv_style_set_##name(lv_style_t *style, type value) { \
        lv_style_value_t v;                                                 \
        v.num = 0;                                                          \
        v.field = value;                                                    \
        lv_style_set_prop(style, LV_STYLE_##ID, v);                         \
    }
/* Adding a row to the list is enough to get its setter here; the functions are static inline, so
   each including source has its own copy without link clashes. */
LV_STYLE_PROP_LIST(LV_STYLE_SETTER_)
#undef LV_STYLE_SETTER_

/* SHORTHAND_(name, properties...): a setter that gives each of several number
 * properties the same value, in this order. */
#define LV_STYLE_SHORTHAND_LIST(SHORTHAND_)                                                  \
    SHORTHAND_(pad_all, LV_STYLE_PAD_LEFT, LV_STYLE_PAD_RIGHT, LV_STYLE_PAD_TOP,             \
               LV_STYLE_PAD_BOTTOM)                                                          \
    SHORTHAND_(pad_hor, LV_STYLE_PAD_LEFT, LV_STYLE_PAD_RIGHT)                               \
    SHORTHAND_(pad_ver, LV_STYLE_PAD_TOP, LV_STYLE_PAD_BOTTOM)                               \
    SHORTHAND_(pad_gap, LV_STYLE_PAD_ROW, LV_STYLE_PAD_COLUMN)                               \
    SHORTHAND_(margin_all, LV_STYLE_MARGIN_LEFT, LV_STYLE_MARGIN_RIGHT, LV_STYLE_MARGIN_TOP, \
               LV_STYLE_MARGIN_BOTTOM)                                                       \
    SHORTHAND_(margin_hor, LV_STYLE_MARGIN_LEFT, LV_STYLE_MARGIN_RIGHT)                      \
    SHORTHAND_(margin_ver, LV_STYLE_MARGIN_TOP, LV_STYLE_MARGIN_BOTTOM)

#define LV_STYLE_SHORTHAND_(name, ...)                                         \
    static inline void lv_style_set_##name(lv_style_t *style, int32_t value) { \
        static const lv_style_prop_t props[] = {__VA_ARGS__};                  \
        lv_style_value_t v;                                                    \
        v.num = value;                                                         \
        for (size_t i = 0; i < sizeof(props) / sizeof(props[0]); i++)          \
            lv_style_set_prop(style, props[i], v);                             \
    }
LV_STYLE_SHORTHAND_LIST(LV_STYLE_SHORTHAND_)
#undef LV_STYLE_SHORTHAND_

static inline void lv_style_set_size(lv_style_t *s, int32_t w, int32_t h) {
    /* Width and height remain two separate properties, so a later lv_style_set_width changes the
       width and leaves this height in place. */
    lv_style_set_width(s, w);
    lv_style_set_height(s, h);
}

#ifdef __cplusplus
}
#endif
