/*
 * Describes the back panel's theme as constant tables and hands them to the table-driven builder.
 * The style table gives numbered styles their properties, and the rule table says which styles an
 * object of a widget class receives for which part and state. For the same part and state a style
 * added later overrides an earlier one, while a style for an active state such as focus beats the
 * default one. A focus style can therefore replace colours and leave padding and font alone.
 */
#include "lv_theme_back.h"

#include "lv_theme_table.h"

namespace {

using namespace lv_theme_table;

// The values index the theme's style array and both tables refer to them, so a new style goes
// before StyleCount.
enum Style : uint8_t {
    Screen,
    Normal,
    Focused,
    Disabled,
    // Sets text opacity as well as the colours, so on focus it also brings back the text that
    // Transparent hides.
    Inverted,
    Transparent,
    // The bar is 3 wide and fits into the right padding of 8 that Menu sets, which leaves 5 beside
    // it.
    Scrollbar,
    Menu,
    MenuItem,
    // Supplies the recolour opacity that Inverted lacks: on focus the colour changes from 0xAAAAAA
    // to black, but the opacity still comes from here.
    MenuIcon,
    // The rule for variable-item arrows adds this style again for the disabled state, after
    // Normal, because Normal brings its own font for that state and would displace the small one.
    MenuArrow,
    SubmenuItem,
    VarItem,
    // Takes no room in a row with a column gap of 3: width 0, margin -3 and gap 3 add up to 0.
    SubmenuCursor,
    // The negative margins mirror kItemPadding (3, 3, 2, 1), so an editor inside such an item
    // reaches the item's edges. Its column gap of 4 wins over the 3 from VarItem because the rule
    // adds it second.
    VarItemEditor,
    TimerCard,
    TitleCard,
    TitleCardLabel,
    QrCodeCard,
    SliderView,
    SliderViewBar,
    SliderViewTextContainer,
    // An opacity of 51 out of 255 is one fifth, which keeps the track faint beside the opaque
    // fill.
    ProgressBar,
    ProgressBarFill,
    // The three status styles are all centred and kept apart by Y alone: -15, 2 and 15.
    StatusViewIcon,
    StatusViewHeader,
    StatusViewAdditionalText,
    StyleCount
};

constexpr const lv_font_t* kSmall = &lv_font_tiny5_8;
constexpr const lv_font_t* kNormal = &lv_font_ark_regular_10;

// The three kinds of list item share their padding and corner.
constexpr lv_style_const_prop_t kItemPadding[] = {
    num(LV_STYLE_PAD_LEFT, 3), num(LV_STYLE_PAD_RIGHT, 3), num(LV_STYLE_PAD_TOP, 2),
    num(LV_STYLE_PAD_BOTTOM, 1), num(LV_STYLE_RADIUS, 4)};

// The id at the front of a row picks the style, not the row's position; a repeated id would write
// into the same style again.
constexpr StyleDef kStyles[] = {
    {Screen, {color(LV_STYLE_BG_COLOR, 0x000000), num(LV_STYLE_BG_OPA, LV_OPA_COVER)}},
    {Normal,
     {color(LV_STYLE_TEXT_COLOR, 0xAAAAAA), num(LV_STYLE_TEXT_OPA, LV_OPA_COVER), font(kNormal)}},
    {Focused, {color(LV_STYLE_TEXT_COLOR, 0xFFFFFF), num(LV_STYLE_TEXT_OPA, LV_OPA_COVER)}},
    {Disabled, {color(LV_STYLE_TEXT_COLOR, 0x444444), num(LV_STYLE_TEXT_OPA, LV_OPA_COVER)}},
    {Inverted,
     {color(LV_STYLE_BG_COLOR, 0xFFFFFF), num(LV_STYLE_BG_OPA, LV_OPA_COVER),
      color(LV_STYLE_TEXT_COLOR, 0x000000), num(LV_STYLE_TEXT_OPA, LV_OPA_COVER),
      color(LV_STYLE_IMAGE_RECOLOR, 0x000000)}},
    {Transparent, {num(LV_STYLE_BG_OPA, LV_OPA_TRANSP), num(LV_STYLE_TEXT_OPA, LV_OPA_TRANSP)}},
    {Scrollbar,
     {color(LV_STYLE_BG_COLOR, 0xFFFFFF), num(LV_STYLE_BG_OPA, LV_OPA_COVER),
      num(LV_STYLE_WIDTH, 3)}},
    {Menu,
     {num(LV_STYLE_PAD_LEFT, 2), num(LV_STYLE_PAD_TOP, 2), num(LV_STYLE_PAD_RIGHT, 8),
      num(LV_STYLE_PAD_ROW, 2)}},
    {MenuItem, {num(LV_STYLE_FLEX_CROSS_PLACE, LV_FLEX_ALIGN_CENTER)}, kItemPadding},
    {MenuIcon,
     {num(LV_STYLE_MARGIN_RIGHT, 6), color(LV_STYLE_IMAGE_RECOLOR, 0xAAAAAA),
      num(LV_STYLE_IMAGE_RECOLOR_OPA, LV_OPA_COVER)}},
    {MenuArrow, {num(LV_STYLE_PAD_TOP, 1), num(LV_STYLE_PAD_LEFT, 1), font(kSmall)}},
    {SubmenuItem, {num(LV_STYLE_PAD_COLUMN, 3)}, kItemPadding},
    {VarItem, {num(LV_STYLE_PAD_COLUMN, 3)}, kItemPadding},
    {SubmenuCursor, {num(LV_STYLE_WIDTH, 0), num(LV_STYLE_MARGIN_RIGHT, -3)}},
    {VarItemEditor,
     {num(LV_STYLE_PAD_COLUMN, 4), num(LV_STYLE_MARGIN_LEFT, -3), num(LV_STYLE_MARGIN_RIGHT, -3),
      num(LV_STYLE_MARGIN_TOP, -2), num(LV_STYLE_MARGIN_BOTTOM, -1)}},
    {TimerCard,
     {color(LV_STYLE_BG_COLOR, 0xFFFFFF), num(LV_STYLE_BG_OPA, LV_OPA_COVER),
      num(LV_STYLE_PAD_ROW, 8), num(LV_STYLE_PAD_TOP, 4), num(LV_STYLE_PAD_BOTTOM, 4),
      num(LV_STYLE_TRANSLATE_Y, 2), num(LV_STYLE_RADIUS, 4)}},
    {TitleCard, {num(LV_STYLE_PAD_COLUMN, 6), font(&lv_font_ark_regular_20)}},
    {TitleCardLabel, {num(LV_STYLE_TRANSLATE_Y, 2)}},
    {QrCodeCard,
     {num(LV_STYLE_RADIUS, 4), num(LV_STYLE_PAD_LEFT, 4), num(LV_STYLE_PAD_RIGHT, 4),
      num(LV_STYLE_PAD_TOP, 4), num(LV_STYLE_PAD_BOTTOM, 4), color(LV_STYLE_BG_COLOR, 0xFFFFFF),
      num(LV_STYLE_BG_OPA, LV_OPA_COVER)}},
    {SliderView,
     {num(LV_STYLE_MARGIN_RIGHT, 4), num(LV_STYLE_PAD_ROW, 6), num(LV_STYLE_LAYOUT, LV_LAYOUT_FLEX),
      num(LV_STYLE_FLEX_FLOW, LV_FLEX_FLOW_COLUMN_REVERSE),
      num(LV_STYLE_FLEX_MAIN_PLACE, LV_FLEX_ALIGN_START),
      num(LV_STYLE_FLEX_CROSS_PLACE, LV_FLEX_ALIGN_CENTER)}},
    {SliderViewBar,
     {num(LV_STYLE_MARGIN_LEFT, 4), num(LV_STYLE_MARGIN_RIGHT, 4), num(LV_STYLE_MARGIN_TOP, -2),
      num(LV_STYLE_RADIUS, 4), num(LV_STYLE_HEIGHT, 12), color(LV_STYLE_BG_COLOR, 0x444444),
      num(LV_STYLE_BG_OPA, LV_OPA_COVER)}},
    {SliderViewTextContainer, {num(LV_STYLE_PAD_COLUMN, 3), font(kNormal)}},
    {ProgressBar, {num(LV_STYLE_BG_OPA, 51), num(LV_STYLE_RADIUS, 3)}},
    {ProgressBarFill,
     {color(LV_STYLE_BG_COLOR, 0xFFFFFF), num(LV_STYLE_BG_OPA, LV_OPA_COVER),
      num(LV_STYLE_RADIUS, 3)}},
    {StatusViewIcon, {num(LV_STYLE_ALIGN, LV_ALIGN_CENTER), num(LV_STYLE_Y, -15)}},
    {StatusViewHeader,
     {num(LV_STYLE_ALIGN, LV_ALIGN_CENTER), num(LV_STYLE_Y, 2),
      color(LV_STYLE_TEXT_COLOR, 0xFFFFFF)}},
    {StatusViewAdditionalText,
     {num(LV_STYLE_ALIGN, LV_ALIGN_CENTER), num(LV_STYLE_Y, 15),
      color(LV_STYLE_TEXT_COLOR, 0xAAAAAA)}},
};

// Focus inverts menu and list entries.
constexpr ClassRule kRules[] = {
    {{&lv_obj_class, &widget_lvgl_class}, {{Normal, kMain}, {Scrollbar, LV_PART_SCROLLBAR}}},
    {{&lv_bar_class}, {{Normal, kMain}, {Focused, LV_PART_INDICATOR}}},
    {{&label_lvgl_class}, {{Focused, kMain}, {Scrollbar, LV_PART_SCROLLBAR}}},
    {{&menu_lvgl_class, &submenu_lvgl_class, &var_item_list_lvgl_class},
     {{Menu, kMain}, {Scrollbar, LV_PART_SCROLLBAR}}},
    {{&menu_item_lvgl_class}, {{Normal, kMain}, {Inverted, kFocused}, {MenuItem, kMain}}},
    {{&menu_icon_lvgl_class}, {{MenuIcon, kMain}, {Inverted, kFocused}}},
    {{&menu_sublabel_lvgl_class}, {{Transparent, kMain}, {Inverted, kFocused}}},
    {{&menu_arrow_lvgl_class}, {{MenuArrow, kMain}, {Transparent, kMain}, {Inverted, kFocused}}},
    {{&submenu_item_lvgl_class}, {{Normal, kMain}, {Inverted, kFocused}, {SubmenuItem, kMain}}},
    {{&submenu_cursor_lvgl_class, &var_item_cursor_lvgl_class}, {{SubmenuCursor, kMain}}},
    {{&var_item_lvgl_class}, {{Normal, kMain}, {Inverted, kFocused}, {VarItem, kMain}}},
    {{&var_item_editor_lvgl_class},
     {{VarItem, kMain}, {VarItemEditor, kMain}, {Inverted, kEdited}}},
    {{&var_item_arrow_lvgl_class},
     {{Normal, kDisabled}, {MenuArrow, kMain}, {MenuArrow, kDisabled}}},
};

// The theme keeps a pointer to this table, so it needs static storage. Changing a font here does
// not restyle anything: TitleCard, for one, names its larger font itself.
constexpr ThemeDef kTheme = {
    .font_small = kSmall,
    .font_normal = kNormal,
    .font_large = kNormal,
    .style_count = StyleCount,
    .styles = kStyles,
    .screen = {{Screen, kMain}, {Scrollbar, LV_PART_SCROLLBAR}},
    .rules = kRules,
};

}  // namespace

extern "C" lv_theme_t* lv_theme_back_alloc(lv_display_t* display) {
    return lv_theme_table::alloc(display, kTheme);
}
