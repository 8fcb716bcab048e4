// Style property storage and the properties' defaults.
#include <string.h>

#include "lv_private.h"

namespace {

struct PropInfo {
    bool inherited;
    bool layout;
};

// Indexed by property id. The first entry fills slot 0 and the list supplies the rest, so the
// list's order has to match the numbering of the ids.
const PropInfo kPropInfo[LV_STYLE_PROP_LAST] = {{false, false},
#define LV_PROP_INFO_(name, ID, type, field, inh, lay) {inh != 0, lay != 0},
                                                LV_STYLE_PROP_LIST(LV_PROP_INFO_)
#undef LV_PROP_INFO_
};

}  // namespace

extern "C" {

// Overwrites the struct without freeing props, so it is meant for fresh memory; a style that
// already holds properties goes through lv_style_reset.
void lv_style_init(lv_style_t *style) {
    LV_ASSERT_NULL(style);
    memset(style, 0, sizeof(*style));
}

// Leaves the style in the same state as lv_style_init, ready to be filled again.
void lv_style_reset(lv_style_t *style) {
    LV_ASSERT_NULL(style);
    lv_free(style->props);
    memset(style, 0, sizeof(*style));
}

void lv_style_set_prop(lv_style_t *style, lv_style_prop_t prop, lv_style_value_t value) {
    LV_ASSERT_NULL(style);
    LV_ASSERT(prop > LV_STYLE_PROP_INV && prop < LV_STYLE_PROP_LAST);
    // A property already present is overwritten in place, so each id occurs at most once.
    // lv_style_get_prop and lv_style_remove_prop rely on this when they stop at the first match.
    for (uint32_t i = 0; i < style->prop_cnt; i++) {
        if (style->props[i].prop == prop) {
            style->props[i].value = value;
            return;
        }
    }
    LV_ASSERT(style->prop_cnt < 255);
    // Grows by one slot for each new property. The block may move, so pointers into props do not
    // survive this call.
    style->props = static_cast<lv_style_const_prop_t *>(
        lv_realloc(style->props, sizeof(lv_style_const_prop_t) * (style->prop_cnt + 1u)));
    style->props[style->prop_cnt].prop = prop;
    style->props[style->prop_cnt].value = value;
    style->prop_cnt++;
}

lv_result_t lv_style_get_prop(const lv_style_t *style, lv_style_prop_t prop,
                              lv_style_value_t *value) {
    for (uint32_t i = 0; i < style->prop_cnt; i++) {
        if (style->props[i].prop == prop) {
            *value = style->props[i].value;
            return LV_RESULT_OK;
        }
    }
    // The output is left untouched here, so the caller must check the result before using it.
    return LV_RESULT_INVALID;
}

bool lv_style_remove_prop(lv_style_t *style, lv_style_prop_t prop) {
    for (uint32_t i = 0; i < style->prop_cnt; i++) {
        if (style->props[i].prop == prop) {
            // Closes the gap and keeps the order of the others. The memory is not shrunk; it stays
            // with the style until the next growth or reset.
            for (uint32_t j = i + 1; j < style->prop_cnt; j++)
                style->props[j - 1] = style->props[j];
            style->prop_cnt--;
            return true;
        }
    }
    return false;
}

bool lv_style_is_empty(const lv_style_t *style) {
    return style->prop_cnt == 0;
}

bool lv_style_prop_is_inherited(lv_style_prop_t prop) {
    // The range test has to come first, as it guards the table index.
    return prop > LV_STYLE_PROP_INV && prop < LV_STYLE_PROP_LAST && kPropInfo[prop].inherited;
}

lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop) {
    lv_style_value_t v;
    // Clears the entire value, so properties without a case below read as zero through whichever
    // member is used.
    memset(&v, 0, sizeof(v));
    switch (prop) {
        case LV_STYLE_WIDTH:
        case LV_STYLE_HEIGHT:
            v.num = LV_SIZE_CONTENT;
            break;
        case LV_STYLE_MAX_WIDTH:
        case LV_STYLE_MAX_HEIGHT:
            v.num = LV_COORD_MAX;
            break;
        case LV_STYLE_BG_COLOR:
        case LV_STYLE_BG_GRAD_COLOR:
            v.color = lv_color_white();
            break;
        case LV_STYLE_BORDER_OPA:
        case LV_STYLE_TEXT_OPA:
        case LV_STYLE_IMAGE_OPA:
            v.num = LV_OPA_COVER;
            break;
        case LV_STYLE_BORDER_SIDE:
            v.num = LV_BORDER_SIDE_FULL;
            break;
        case LV_STYLE_TEXT_FONT:
            v.ptr = LV_FONT_DEFAULT;
            break;
        default:
            break;  // zero: black colours, transparent backgrounds, no padding
    }
    return v;
}

}  // extern "C"

namespace lv {
bool style_prop_affects_layout(lv_style_prop_t prop) {
    // LV_STYLE_PROP_ANY names no single property, so it counts as affecting layout and is tested
    // before the table is indexed.
    return prop == LV_STYLE_PROP_ANY || (prop < LV_STYLE_PROP_LAST && kPropInfo[prop].layout);
}
}  // namespace lv
