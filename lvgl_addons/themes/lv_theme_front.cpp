/*
 * Supplies the front matrix's theme as constant tables to the shared builder. Focus works through
 * text colour and opacity and leaves the background alone. The icon, sublabel and arrow of a menu
 * entry are transparent by default and become visible through a style for the focused state. The
 * rules for the list classes also carry a scroll snap setting, which is applied before their
 * styles.
 */
#include "lv_theme_front.h"

#include "lv_theme_table.h"

namespace {

using namespace lv_theme_table;

enum Style : uint8_t {
    Screen,
    // Carries the font, which Focused omits, so an entry changes colour on focus but keeps its
    // glyph size.
    Normal,
    Focused,
    Disabled,
    // Includes the image opacity because menu icons are hidden with this style too; the text
    // properties alone would leave them drawn.
    Transparent,
    // Opaque white but 0 wide, so no bar shows over the list entries.
    Scrollbar,
    MenuItem,
    // Added for the focused state only, where its full image opacity overrides Transparent.
    // Focused could not do this, as it sets text properties alone.
    MenuIcon,
    MenuSublabel,
    MenuArrow,
    Submenu,
    // The padding makes the cursor 2 + 1 = 3 pixels wider. It applies while the cursor is
    // transparent too, so a row does not shift on focus.
    SubmenuCursor,
    VarItemEditor,
    TimerLabel,
    MarginRight,
    TitleCard,
    SliderView,
    SliderViewImage,
    SliderViewTextContainer,
    ProgressBar,
    // The gradient runs horizontally, from 0x104224 at the left to the brighter 0x16A34A at the
    // right.
    ProgressBarFill,
    StatusViewIcon,
    // Header and additional text use the same position, 10 pixels in from the left edge, and
    // differ only in colour.
    StatusViewHeader,
    StatusViewAdditionalText,
    StyleCount
};

// A property missing from a row is not reset: the lookup goes on to the object's other styles,
// then to inheritance or the library's default.
constexpr StyleDef kStyles[] = {
    {Screen, {color(LV_STYLE_BG_COLOR, 0x000000), num(LV_STYLE_BG_OPA, LV_OPA_COVER)}},
    {Normal,
     {color(LV_STYLE_TEXT_COLOR, 0x666666), num(LV_STYLE_TEXT_OPA, LV_OPA_COVER),
      font(&lv_font_tiny5_8)}},
    {Focused, {color(LV_STYLE_TEXT_COLOR, 0xFFFFFF), num(LV_STYLE_TEXT_OPA, LV_OPA_COVER)}},
    {Disabled, {num(LV_STYLE_TEXT_OPA, 127), num(LV_STYLE_IMAGE_OPA, 127)}},
    {Transparent,
     {num(LV_STYLE_BG_OPA, LV_OPA_TRANSP), num(LV_STYLE_TEXT_OPA, LV_OPA_TRANSP),
      num(LV_STYLE_IMAGE_OPA, LV_OPA_TRANSP)}},
    {Scrollbar,
     {color(LV_STYLE_BG_COLOR, 0xFFFFFF), num(LV_STYLE_BG_OPA, LV_OPA_COVER),
      num(LV_STYLE_WIDTH, 0)}},
    {MenuItem,
     {num(LV_STYLE_PAD_LEFT, 0), num(LV_STYLE_PAD_RIGHT, 0), num(LV_STYLE_PAD_TOP, 0),
      num(LV_STYLE_PAD_BOTTOM, 0)}},
    {MenuIcon, {num(LV_STYLE_IMAGE_OPA, LV_OPA_COVER)}},
    {MenuSublabel, {num(LV_STYLE_MAX_WIDTH, 26)}},
    {MenuArrow, {num(LV_STYLE_PAD_LEFT, 1)}},
    {Submenu, {num(LV_STYLE_PAD_ROW, 1)}},
    {SubmenuCursor, {num(LV_STYLE_PAD_LEFT, 2), num(LV_STYLE_PAD_RIGHT, 1)}},
    {VarItemEditor, {num(LV_STYLE_PAD_COLUMN, 2)}},
    {TimerLabel, {num(LV_STYLE_PAD_ROW, 1), color(LV_STYLE_TEXT_COLOR, 0xFFFFFF)}},
    {MarginRight, {num(LV_STYLE_MARGIN_RIGHT, 2)}},
    {TitleCard, {num(LV_STYLE_PAD_COLUMN, 2), font(&lv_font_ark_regular_10)}},
    {SliderView,
     {num(LV_STYLE_PAD_LEFT, 1), num(LV_STYLE_PAD_RIGHT, 1), num(LV_STYLE_PAD_TOP, 1),
      num(LV_STYLE_PAD_BOTTOM, 1)}},
    {SliderViewImage,
     {num(LV_STYLE_ALIGN, LV_ALIGN_LEFT_MID), num(LV_STYLE_TRANSLATE_X, 1),
      num(LV_STYLE_TRANSLATE_Y, -1)}},
    {SliderViewTextContainer,
     {num(LV_STYLE_PAD_COLUMN, 3), num(LV_STYLE_ALIGN, LV_ALIGN_RIGHT_MID),
      num(LV_STYLE_TRANSLATE_X, -1), font(&lv_font_ark_regular_10)}},
    {ProgressBar, {color(LV_STYLE_BG_COLOR, 0x333333), num(LV_STYLE_BG_OPA, LV_OPA_COVER)}},
    {ProgressBarFill,
     {num(LV_STYLE_BG_OPA, LV_OPA_COVER), color(LV_STYLE_BG_COLOR, 0x104224),
      color(LV_STYLE_BG_GRAD_COLOR, 0x16A34A), num(LV_STYLE_BG_GRAD_DIR, LV_GRAD_DIR_HOR)}},
    {StatusViewIcon, {num(LV_STYLE_ALIGN, LV_ALIGN_LEFT_MID)}},
    {StatusViewHeader,
     {num(LV_STYLE_ALIGN, LV_ALIGN_LEFT_MID), num(LV_STYLE_X, 10),
      color(LV_STYLE_TEXT_COLOR, 0xFFFFFF)}},
    {StatusViewAdditionalText,
     {num(LV_STYLE_ALIGN, LV_ALIGN_LEFT_MID), num(LV_STYLE_X, 10),
      color(LV_STYLE_TEXT_COLOR, 0x666666)}},
};

// Lists snap their focused entry to the middle of the matrix; focus brightens.
constexpr ClassRule kRules[] = {
    {{&lv_obj_class}, {{Normal, kMain}, {Scrollbar, LV_PART_SCROLLBAR}}},
    {{&lv_bar_class}, {{Normal, kMain}, {Focused, LV_PART_INDICATOR}}},
    {{&widget_lvgl_class}, {{Normal, kMain}}},
    {{&label_lvgl_class}, {{Focused, kMain}}},
    {{&menu_lvgl_class}, {}, LV_SCROLL_SNAP_CENTER},
    {{&menu_item_lvgl_class}, {{Normal, kMain}, {MenuItem, kMain}, {Focused, kFocused}}},
    {{&menu_icon_lvgl_class},
     {{MenuIcon, kFocused}, {Transparent, kMain}, {MarginRight, kMain}, {MarginRight, kFocused}}},
    {{&menu_sublabel_lvgl_class},
     {{MenuSublabel, kMain}, {Transparent, kMain}, {Focused, kFocused}}},
    {{&menu_arrow_lvgl_class}, {{MenuArrow, kMain}, {Transparent, kMain}, {Focused, kFocused}}},
    {{&submenu_lvgl_class},
     {{Normal, kMain}, {Submenu, kMain}, {Scrollbar, LV_PART_SCROLLBAR}},
     LV_SCROLL_SNAP_CENTER},
    {{&submenu_item_lvgl_class}, {{Focused, kFocused}}},
    {{&submenu_cursor_lvgl_class},
     {{Transparent, kMain}, {Focused, kFocused}, {SubmenuCursor, kMain}}},
    {{&var_item_list_lvgl_class},
     {{Normal, kMain}, {Scrollbar, LV_PART_SCROLLBAR}},
     LV_SCROLL_SNAP_CENTER},
    {{&var_item_lvgl_class}, {{Normal, kMain}, {Focused, kFocused}}},
    {{&var_item_editor_lvgl_class}, {{Normal, kMain}, {Focused, kEdited}, {VarItemEditor, kMain}}},
};

// No style above uses the small or the large font, so they take effect only where code asks the
// theme for them. The normal font repeats the one in Normal, and a change to one does not reach
// the other.
constexpr ThemeDef kTheme = {
    .font_small = &lv_font_tiny_6,
    .font_normal = &lv_font_tiny5_8,
    .font_large = &lv_font_ark_numerals_regular_10,
    .style_count = StyleCount,
    .styles = kStyles,
    .screen = {{Screen, kMain}, {Scrollbar, LV_PART_SCROLLBAR}},
    .rules = kRules,
};

}  // namespace

extern "C" lv_theme_t* lv_theme_front_alloc(lv_display_t* display) {
    return lv_theme_table::alloc(display, kTheme);
}
