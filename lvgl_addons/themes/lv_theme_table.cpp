/*
 * Turns a ThemeDef into a library theme. Building fills the styles once; the apply callback then
 * finds the rule for an object and adds those shared styles to it. Objects point to the styles and
 * hold no copies, so the block must outlive them.
 */
#include "lv_theme_table.h"

using namespace lv_theme_table;

namespace {

struct TableTheme {
    // Must stay the first member, since apply casts the library's theme pointer back to
    // TableTheme.
    lv_theme_t base;
    const ThemeDef* def;
    lv_style_t* styles;  // def->style_count of them, in the same block
};

void add_styles(TableTheme* t, lv_obj_t* obj, std::initializer_list<StyleUse> uses) {
    for (const StyleUse& use : uses)
        lv_obj_add_style(obj, &t->styles[use.style], use.selector);
}

const ClassRule* rule_of(const ThemeDef& def, const lv_obj_t* obj) {
    for (const ClassRule& rule : def.rules) {
        for (const lv_obj_class_t* c : rule.classes) {
            if (lv_obj_check_type(obj, c))
                return &rule;
        }
    }
    return nullptr;
}

void apply(lv_theme_t* theme, lv_obj_t* obj) {
    TableTheme* t = reinterpret_cast<TableTheme*>(theme);
    // A screen takes only the screen list; the rules are skipped even if one names its class.
    if (lv_obj_get_parent(obj) == NULL) {
        add_styles(t, obj, t->def->screen);
        return;
    }
    const ClassRule* rule = rule_of(*t->def, obj);
    if (rule == nullptr)
        return;
    if (rule->snap_y != LV_SCROLL_SNAP_NONE)
        lv_obj_set_scroll_snap_y(obj, rule->snap_y);
    add_styles(t, obj, rule->uses);
}

}  // namespace

lv_theme_t* lv_theme_table::alloc(lv_display_t* display, const ThemeDef& def) {
    TableTheme* t = static_cast<TableTheme*>(
        lv_malloc_zeroed(sizeof(TableTheme) + def.style_count * sizeof(lv_style_t)));
    t->def = &def;
    // The styles follow the header directly, as t + 1 points just past it.
    t->styles = reinterpret_cast<lv_style_t*>(t + 1);
    for (uint8_t i = 0; i < def.style_count; i++)
        lv_style_init(&t->styles[i]);
    for (const StyleDef& style : def.styles) {
        // Valid ids end at style_count - 1; an id equal to the count would land behind the block.
        LV_ASSERT(style.id < def.style_count);
        lv_style_t* s = &t->styles[style.id];
        for (const lv_style_const_prop_t& p : style.shared)
            lv_style_set_prop(s, p.prop, p.value);
        for (const lv_style_const_prop_t& p : style.props)
            lv_style_set_prop(s, p.prop, p.value);
    }
    t->base.disp = display;
    t->base.font_small = def.font_small;
    t->base.font_normal = def.font_normal;
    t->base.font_large = def.font_large;
    lv_theme_set_apply_cb(&t->base, apply);
    return &t->base;
}
