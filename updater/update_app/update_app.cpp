// The updater service and its screen: stage and percentage on the back
// display, percentage and a bar on the front.
#include "update_app.h"

#include "gui/gui.h"
#include "kelo/check.h"
#include "kelo/event_loop.h"
#include "kelo/memmgr.h"
#include "kelo/record.h"
#include "kelo/string.h"
#include "kelo/thread.h"
#include "kelo/trace.h"
#include "modules/canvas/canvas.h"
#include "modules/flex_layout/flex_layout.h"
#include "modules/label/label.h"
#include "storage.h"
#include "updater/worker/update_task.h"

// Runs the updater's screen around one update task. updater_srv builds everything through
// updater_alloc, whose last step starts the task's worker, and then blocks in the event loop. From
// there the worker drives the displays: its reports enter updater_task_on_progress, which compares
// them with the shown_ fields and redraws under the GUI lock when something differs. updater_free
// ends the worker before the screen, because the callback uses the widgets and strings.
struct Updater {
    Gui* gui;
    Storage* storage;
    KeloEventLoop* event_loop;
    FlexLayout* flex;
    Label* stage_label;
    Label* progress_label;
    Canvas* canvas;
    UpdateTask* update_task;
    KeloString* startup_arg;
    // What the screen shows now: a report that would draw the same is skipped.
    KeloString* shown_status;
    int16_t shown_pct;
    bool shown_failed;
};

namespace {

// The bar: rows 7 to 14 from x = 1, 70 pixels at 100 %, corners left out.
constexpr int32_t kBarX = 1;
constexpr int32_t kBarY = 7;
constexpr int32_t kBarHeight = 8;
constexpr int32_t kBarWidth = 70;
constexpr int32_t kTextX = 16;
constexpr int32_t kTextY = 0;
constexpr Color kColorRunning = {.b = 20, .g = 140, .r = 0, .a = 0};
constexpr Color kColorFailed = {.b = 10, .g = 0, .r = 140, .a = 0};
constexpr Color kColorText = {.b = 255, .g = 255, .r = 255, .a = 0};

// Builds the bar from two overlapping rectangles, one a pixel short at each end, the other a pixel
// short at top and bottom. For bar_w = 3 the first fills x = 2 on rows 7 to 14 and the second x =
// 1 to 3 on rows 8 to 13, so the four corners stay dark.
void draw_bar(Canvas* canvas, int32_t bar_w) {
    if (bar_w <= 0) {
        return;
    }
    // At 1 or 2 pixels the inset rectangle would be -1 or 0 wide, so the bar is one plain
    // rectangle that keeps its corners.
    if (bar_w <= 2) {
        canvas_draw_rect(canvas, kBarX, kBarY, bar_w, kBarHeight, true);
        return;
    }
    canvas_draw_rect(canvas, kBarX + 1, kBarY, bar_w - 2, kBarHeight, true);
    canvas_draw_rect(canvas, kBarX, kBarY + 1, bar_w, kBarHeight - 2, true);
}

}  // namespace

extern "C" {

Updater* updater_alloc(void* arg) {
    Updater* instance = static_cast<Updater*>(kelo_malloc(sizeof(Updater)));
    instance->storage = static_cast<Storage*>(kelo_record_open(RECORD_STORAGE));
    instance->startup_arg = kelo_string_alloc_set_str(arg ? static_cast<const char*>(arg) : "");
    instance->update_task = update_task_alloc();
    instance->shown_status = kelo_string_alloc();
    // No uint8_t percentage equals -1, so the first report is drawn, and the comparison stops
    // before it reads shown_failed, which that report then sets.
    instance->shown_pct = -1;
    instance->gui = static_cast<Gui*>(kelo_record_open(RECORD_GUI));
    instance->event_loop = kelo_event_loop_alloc();

    const KeloThreadId self = kelo_thread_get_current_id();
    memmgr_heap_enable_thread_trace(self);
    gui_lock(instance->gui);
    GuiLayer* layer = gui_get_layer(instance->gui, GuiLayerIdMain);
    instance->flex =
        flex_layout_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack), FlexLayoutTypeColumn);
    instance->stage_label = label_alloc(flex_layout_get_base(instance->flex));
    label_set_text(instance->stage_label, "Updater is starting...");
    instance->progress_label = label_alloc(flex_layout_get_base(instance->flex));
    label_set_text(instance->progress_label, "Waiting for update...");
    instance->canvas = canvas_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront), 72, 16);
    gui_unlock(instance->gui);
    traceUPDATER_SCREEN_HEAP(gui_get_heap_used(instance->gui), memmgr_heap_get_thread_memory(self));
    memmgr_heap_disable_thread_trace(self);

    // The worker may report as soon as it runs, so the callback and the widgets it draws on must
    // exist before the start.
    update_task_set_progress_cb(instance->update_task, updater_task_on_progress, instance);
    update_task_start(instance->update_task);
    return instance;
}

void updater_free(Updater* instance) {
    kelo_check(instance);
    update_task_set_progress_cb(instance->update_task, NULL, NULL);
    // Joins the worker, so no report of its can reach the labels, canvas or shown_status freed
    // below.
    update_task_free(instance->update_task);
    gui_lock(instance->gui);
    label_free(instance->stage_label);
    label_free(instance->progress_label);
    flex_layout_free(instance->flex);
    canvas_free(instance->canvas);
    gui_unlock(instance->gui);
    kelo_event_loop_free(instance->event_loop);
    kelo_string_free(instance->startup_arg);
    kelo_string_free(instance->shown_status);
    kelo_record_close(RECORD_GUI);
    kelo_record_close(RECORD_STORAGE);
    kelo_free(instance);
}

void updater_task_on_progress(const char* status, uint8_t stage_pct, bool failed, void* state) {
    kelo_check(state);
    Updater* instance = static_cast<Updater*>(state);
    // File passes report every 512 bytes while the overall percentage moves
    // far less often; redrawing the same screen would cost each report the
    // GUI lock, the rendering and a panel refresh.
    if (status != NULL && stage_pct == instance->shown_pct && failed == instance->shown_failed &&
        kelo_string_cmp_str(instance->shown_status, status) == 0) {
        return;
    }
    kelo_string_set_str(instance->shown_status, status != NULL ? status : "");
    // A report without text is stored as -1, not as its percentage. The screen then shows a
    // substitute such as "Unknown stage", so a following report with an empty text and the same
    // number must still be drawn.
    instance->shown_pct = status != NULL ? stage_pct : -1;
    instance->shown_failed = failed;
    KeloString* pct_text = kelo_string_alloc_printf("%d%%", stage_pct);

    gui_lock(instance->gui);
    if (failed) {
        label_set_text_fmt(instance->stage_label, "Error: %s", status ? status : "Unknown error");
        label_set_text_fmt(instance->progress_label, "Failed at %d%%", stage_pct);
    } else {
        // The text goes through "%s" so that a percent sign inside it is printed and not read as a
        // format.
        label_set_text_fmt(instance->stage_label, "%s", status ? status : "Unknown stage");
        label_set_text_fmt(instance->progress_label, "Update progress: %d%%", stage_pct);
    }
    Canvas* canvas = instance->canvas;
    canvas_draw_begin(canvas);
    canvas_clear(canvas);
    const Color bar_color = failed ? kColorFailed : kColorRunning;
    canvas_set_fill_color(canvas, bar_color);
    canvas_set_line_color(canvas, bar_color);
    canvas_set_line_width(canvas, 1);
    // Multiplying first keeps the integer division from losing the fraction: 42 gives 2940 / 100 =
    // 29 pixels, and 1 gives 70 / 100 = 0, which draws no bar.
    draw_bar(canvas, stage_pct * kBarWidth / 100);
    canvas_set_fill_color(canvas, kColorText);
    canvas_draw_text(canvas, kTextX, kTextY, kelo_string_get_cstr(pct_text));
    canvas_draw_end(canvas);
    // The last report comes right before the restart: show it at once.
    gui_refresh(instance->gui);
    gui_unlock(instance->gui);

    kelo_string_free(pct_text);
}

int32_t updater_srv(void* arg) {
    Updater* instance = updater_alloc(arg);
    kelo_event_loop_run(instance->event_loop);
    updater_free(instance);
    return 0;
}

}  // extern "C"
