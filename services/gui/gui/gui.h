// The GUI service (record "gui"): owns the display library, renders the front
// LED matrix and the back OLED panel through their services, and routes input
// through four layers of widgets and callbacks.
//
// Threads other than the GUI's hold gui_lock around every change to widgets.
// Misuse (null objects, ids out of range) is a fatal check.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "gui/input.h"
#include "widget/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_GUI "gui"

typedef struct Gui Gui;
typedef struct GuiLayer GuiLayer;

typedef enum {
    GuiDisplayIdFront = 0,
    GuiDisplayIdBack = 1,
    GuiDisplayIdMax = 2,
} GuiDisplayId;

typedef enum {
    GuiLayerIdSystem = 0,
    GuiLayerIdTop = 1,
    GuiLayerIdMain = 2,
    GuiLayerIdBottom = 3,
    GuiLayerIdMax = 4,
} GuiLayerId;

// True when the callback consumed the event.
typedef bool (*GuiInputCallback)(const InputEvent* event, void* context);

// Service thread body: builds the GUI, publishes "gui" and runs for ever.
int32_t gui_srv(void* arg);

// The display library's global lock: not recursive, a holder must not take
// it again. The display services' draw calls never take it.
void gui_lock(Gui* gui);
void gui_unlock(Gui* gui);

// Layer id above GuiLayerIdBottom: fatal.
GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id);
// The layer's root object on that display, as the parent of new widgets. The
// back display's main root is 12 pixels narrower than the panel.
Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id);

// Appends a callback that sees events no widget of the layer consumed, after
// the callbacks added before it. Under the GUI lock.
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context);

// Asks the GUI thread to render the invalidated areas of both displays now
// rather than at the next refresh period, so that a change shows at once
// (a last report before a restart, for example). Any thread; does not take
// the GUI lock itself, so it may be called with it held.
void gui_refresh(Gui* gui);

// Heap bytes the GUI held once started (its object, event loop, queue, both
// displays with their buffers, themes and layer roots): a figure for reports.
size_t gui_get_heap_used(Gui* gui);

// Queues an event for the GUI thread, waiting for room. Any thread.
void gui_input(Gui* gui, const InputEvent* event);

#ifdef __cplusplus
}
#endif
