/*
 * Renders two displays with one LVGL instance, hands finished frames to each display's service,
 * and offers queued input events to four layers in turn. gui_srv builds everything, then runs one
 * event loop whose thread does the timed rendering, requested refreshes and input handling. Other
 * threads reach it through the input queue and pended callbacks, or change widgets directly while
 * they hold LVGL's global lock, which also guards the layers' callback lists. Set-up order
 * matters: LVGL first, then the displays with their themes, then the layer roots, and the record
 * last, so that nobody can open a half-built GUI.
 */
#include "gui/gui.h"

#include <string.h>

#include "back_display.h"
#include "front_display.h"
#include "kelo/check.h"
#include "kelo/event_loop.h"
#include "kelo/kernel.h"
#include "kelo/log.h"
#include "kelo/memmgr.h"
#include "kelo/message_queue.h"
#include "kelo/record.h"
#include "kelo/string.h"
#include "kelo/thread.h"
#include "lv_fs.h"
#include "lv_theme_back.h"
#include "lv_theme_front.h"
#include "lvgl.h"
#include "power_service.h"

#define TAG "Gui"

#define GUI_INPUT_QUEUE_SIZE 16
#define GUI_TICK_INTERVAL 8
#define GUI_FRONT_WIDTH 72
#define GUI_FRONT_HEIGHT 16
#define GUI_BACK_MAIN_INSET 12

// Node of a layer's callback list. Nodes are added but not removed, so callback and context have
// to stay valid for as long as the GUI runs.
typedef struct GuiInputItem GuiInputItem;
struct GuiInputItem {
    GuiInputCallback callback;
    void* context;
    GuiInputItem* next;
};

typedef struct {
    GuiInputItem* head;
    GuiInputItem* tail;
} GuiInputItemList;

typedef struct {
    lv_display_t* lv_display;
    uint8_t* draw_buffer;
    void* driver;
} GuiDisplay;

struct GuiLayer {
    GuiInputItemList input_list;
    lv_obj_t* root_objs[GuiDisplayIdMax];
};

// LVGL keeps pointers to the entries of displays, and the event loop callbacks keep the Gui
// pointer, so the object has to stay at its address.
struct Gui {
    Power* power;  // opened at start, not used further
    KeloEventLoop* event_loop;
    KeloMessageQueue* input_queue;
    GuiDisplay displays[GuiDisplayIdMax];
    GuiLayer layers[GuiLayerIdMax];
};

static_assert(sizeof(InputEvent) == 8, "queued input events are 8 bytes");

namespace {

// Written once, before gui_alloc publishes the record, so gui_get_heap_used can read it without a
// lock.
size_t gui_startup_heap;

// Finds the GuiDisplay that gui_display_init stored as user data. The pixel map has to be the
// start of its buffer, since the flush callbacks pass it on as a whole frame.
GuiDisplay* gui_display_of(lv_display_t* disp, const uint8_t* px_map) {
    GuiDisplay* display = static_cast<GuiDisplay*>(lv_display_get_user_data(disp));
    kelo_check(display && px_map == display->draw_buffer, "Gui: foreign pixel map");
    return display;
}

// The services have taken the frame when their draw call returns, so the
// library may render into the buffer again at once.
void gui_front_flush(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map) {
    (void)area;
    GuiDisplay* display = gui_display_of(disp, px_map);
    // The area can be ignored: direct mode keeps the whole picture in the buffer, including pixels
    // that were not redrawn, and the service takes all 3456 bytes.
    front_display_draw(static_cast<FrontDisplaySrv*>(display->driver), px_map);
    lv_display_flush_ready(disp);
}

void gui_back_flush(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map) {
    (void)area;
    GuiDisplay* display = gui_display_of(disp, px_map);
    back_display_draw(static_cast<BackDisplaySrv*>(display->driver), px_map);
    lv_display_flush_ready(disp);
}

void gui_log_callback(lv_log_level_t level, const char* buf) {
    // Levels without a match below, such as LVGL's trace and user levels, go out as debug.
    KeloLogLevel kelo_level = KeloLogLevelDebug;
    if (level == LV_LOG_LEVEL_INFO) {
        kelo_level = KeloLogLevelInfo;
    } else if (level == LV_LOG_LEVEL_WARN) {
        kelo_level = KeloLogLevelWarn;
    } else if (level == LV_LOG_LEVEL_ERROR) {
        kelo_level = KeloLogLevelError;
    }
    // The library ends each line with a line feed; the log adds its own.
    KeloString* line = kelo_string_alloc_set_str(buf);
    const size_t size = kelo_string_size(line);
    // An empty line has nothing to cut, and size - 1 would wrap round. A line of three letters and
    // its line feed has size 4 and is cut to 3.
    if (size > 0) {
        kelo_string_left(line, size - 1);
    }
    kelo_log_print_format(kelo_level, TAG, "%s", kelo_string_get_cstr(line));
    kelo_string_free(line);
}

void gui_refresh_callback(void* context) {
    (void)context;
    lv_lock();
    lv_refr_now(NULL);
    lv_unlock();
}

void gui_tick_callback(void* context) {
    (void)context;
    // No lock is taken here because LVGL's timer handler takes the global lock itself, and that
    // lock is not recursive.
    lv_timer_periodic_handler();
}

// Offers the event to the widgets under both roots, and to the callbacks only if no widget took
// it. Neither loop stops at the first taker, so a widget on the front display does not hide the
// event from the back one, nor one callback from the next.
bool gui_layer_feed(GuiLayer* layer, const InputEvent* event) {
    bool consumed = false;
    for (lv_obj_t* root : layer->root_objs) {
        consumed |= widget_input_children(root, event);
    }
    if (consumed) {
        return true;
    }
    for (GuiInputItem* item = layer->input_list.head; item; item = item->next) {
        consumed |= item->callback(event, item->context);
    }
    return consumed;
}

// Empties the queue under a single hold of the lock. Layers are tried in id order, and the first
// that consumes an event keeps it from those below. Widget handlers and input callbacks run with
// the lock held, so they must not call gui_lock.
void gui_input_queue_callback(KeloEventLoopObject* object, void* context) {
    Gui* gui = static_cast<Gui*>(context);
    kelo_check(object == gui->input_queue);
    lv_lock();
    InputEvent event;
    while (kelo_message_queue_get(gui->input_queue, &event, 0) == KeloStatusOk) {
        for (GuiLayer& layer : gui->layers) {
            if (gui_layer_feed(&layer, &event)) {
                break;
            }
        }
    }
    lv_unlock();
}

void gui_display_init(GuiDisplay* display, uint32_t width, uint32_t height,
                      lv_color_format_t format, const char* record, lv_display_flush_cb_t flush,
                      lv_theme_t* (*theme_alloc)(lv_display_t*)) {
    // Direct mode needs room for a full frame: 72 * 16 * 3 = 3456 bytes for the front.
    const uint32_t size = width * height * lv_color_format_get_size(format);
    display->draw_buffer = static_cast<uint8_t*>(kelo_malloc(size));
    display->lv_display =
        lv_display_create(static_cast<int32_t>(width), static_cast<int32_t>(height));
    display->driver = kelo_record_open(record);
    lv_display_set_user_data(display->lv_display, display);
    lv_display_set_flush_cb(display->lv_display, flush);
    // Has to come before lv_display_set_buffers, which works out the buffer's stride from the
    // format.
    lv_display_set_color_format(display->lv_display, format);
    lv_display_set_buffers(display->lv_display, display->draw_buffer, NULL, size,
                           LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_theme(display->lv_display, theme_alloc(display->lv_display));
}

// LVGL draws its system layer above the top layer, the screen and the bottom layer, so input is
// offered in the order the layers are stacked. For the back main layer each call creates a new
// object, so call this once per layer and display.
lv_obj_t* gui_layer_root(lv_display_t* disp, GuiLayerId layer_id, GuiDisplayId display_id) {
    switch (layer_id) {
        case GuiLayerIdSystem:
            return lv_display_get_layer_sys(disp);
        case GuiLayerIdTop:
            return lv_display_get_layer_top(disp);
        case GuiLayerIdMain:
            if (display_id == GuiDisplayIdBack) {
                lv_obj_t* root = lv_obj_create(lv_display_get_screen_active(disp));
                lv_obj_set_pos(root, 0, 0);
                lv_obj_set_size(root,
                                lv_display_get_horizontal_resolution(disp) - GUI_BACK_MAIN_INSET,
                                lv_display_get_vertical_resolution(disp));
                return root;
            }
            return lv_display_get_screen_active(disp);
        default:
            return lv_display_get_layer_bottom(disp);
    }
}

Gui* gui_alloc(void) {
    const KeloThreadId self = kelo_thread_get_current_id();
    // Tracing starts before the first allocation and is read before it is switched off, so that
    // the figure covers the whole set-up.
    memmgr_heap_enable_thread_trace(self);
    Gui* gui = static_cast<Gui*>(kelo_malloc(sizeof(Gui)));
    gui->power = static_cast<Power*>(kelo_record_open(RECORD_POWER));
    gui->event_loop = kelo_event_loop_alloc();
    gui->input_queue = kelo_message_queue_alloc(GUI_INPUT_QUEUE_SIZE, sizeof(InputEvent));
    kelo_event_loop_subscribe_message_queue(gui->event_loop, gui->input_queue, KeloEventLoopEventIn,
                                            gui_input_queue_callback, gui);
    kelo_event_loop_tick_set(gui->event_loop, GUI_TICK_INTERVAL, gui_tick_callback, gui);

    lv_init();
    lv_storage_driver_init();
    // Set after lv_init, which resets LVGL's global state. LVGL takes the value as milliseconds,
    // so a kernel tick has to last 1 ms.
    lv_tick_set_cb(kelo_get_tick);
    lv_delay_set_cb(kelo_delay_ms);
    lv_log_register_print_cb(gui_log_callback);

    lv_lock();
    gui_display_init(&gui->displays[GuiDisplayIdFront], GUI_FRONT_WIDTH, GUI_FRONT_HEIGHT,
                     LV_COLOR_FORMAT_RGB888, RECORD_FRONT_DISPLAY, gui_front_flush,
                     lv_theme_front_alloc);
    gui_display_init(&gui->displays[GuiDisplayIdBack], back_display_get_width(),
                     back_display_get_height(), LV_COLOR_FORMAT_L8, RECORD_BACK_DISPLAY,
                     gui_back_flush, lv_theme_back_alloc);
    for (int layer_id = 0; layer_id < GuiLayerIdMax; layer_id++) {
        GuiLayer* layer = &gui->layers[layer_id];
        for (int display_id = 0; display_id < GuiDisplayIdMax; display_id++) {
            // Reads the slot before its first write, so it depends on kelo_malloc returning zeroed
            // memory.
            kelo_check(layer->root_objs[display_id] == NULL, "Gui: layer root made twice");
            lv_obj_t* root = gui_layer_root(gui->displays[display_id].lv_display,
                                            static_cast<GuiLayerId>(layer_id),
                                            static_cast<GuiDisplayId>(display_id));
            // LVGL objects scroll by default; without this, oversized content could shift the
            // whole layer.
            lv_obj_remove_flag(root, LV_OBJ_FLAG_SCROLLABLE);
            layer->root_objs[display_id] = root;
        }
        layer->input_list.head = NULL;
        layer->input_list.tail = NULL;
    }
    lv_unlock();

    gui_startup_heap = memmgr_heap_get_thread_memory(self);
    memmgr_heap_disable_thread_trace(self);
    kelo_record_create(RECORD_GUI, gui);
    return gui;
}

}  // namespace

extern "C" {

int32_t gui_srv(void* arg) {
    (void)arg;
    Gui* gui = gui_alloc();
    kelo_event_loop_run(gui->event_loop);
    return 0;
}

void gui_lock(Gui* gui) {
    kelo_check(gui);
    lv_lock();
}

void gui_unlock(Gui* gui) {
    kelo_check(gui);
    lv_unlock();
}

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id) {
    kelo_check(gui && layer_id < GuiLayerIdMax);
    return &gui->layers[layer_id];
}

Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id) {
    kelo_check(layer && display_id < GuiDisplayIdMax);
    return reinterpret_cast<Widget*>(layer->root_objs[display_id]);
}

void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context) {
    kelo_check(layer && callback);
    GuiInputItem* item = static_cast<GuiInputItem*>(kelo_malloc(sizeof(GuiInputItem)));
    item->callback = callback;
    item->context = context;
    // A null tail means an empty list, where the item becomes the head as well.
    if (layer->input_list.tail) {
        layer->input_list.tail->next = item;
    } else {
        layer->input_list.head = item;
    }
    layer->input_list.tail = item;
}

size_t gui_get_heap_used(Gui* gui) {
    kelo_check(gui);
    return gui_startup_heap;
}

void gui_refresh(Gui* gui) {
    kelo_check(gui);
    // A caller that holds gui_lock gets its picture only after letting go, when
    // gui_refresh_callback can take the lock.
    kelo_event_loop_pend_callback(gui->event_loop, gui_refresh_callback, gui);
}

// Call it without holding gui_lock: with all 16 slots taken, the GUI thread needs that lock before
// it can free one, and both would wait for ever.
void gui_input(Gui* gui, const InputEvent* event) {
    kelo_check(gui && event);
    kelo_check(kelo_message_queue_put(gui->input_queue, event, KeloWaitForever) == KeloStatusOk);
}

}  // extern "C"
