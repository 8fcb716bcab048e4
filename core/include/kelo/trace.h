// Trace points of the system, in the manner of the kernel's trace macros:
// each expands to nothing unless the build has a recorder for it. On the
// device there is none; the simulated board supplies one, which is how it
// learns what the firmware does.
#pragma once

#if defined(__has_include)
#if __has_include("sim/trace_recorder.h")
#include "sim/trace_recorder.h"
#endif
#endif

// The update task entered `stage` (its number) named `name` (its table text).
#ifndef traceUPDATE_STAGE_ENTERED
#define traceUPDATE_STAGE_ENTERED(stage, name)
#endif

// What the update task hands to the screen: status text, overall percentage,
// whether it is in its error stage.
#ifndef traceUPDATE_PROGRESS
#define traceUPDATE_PROGRESS(status, percent, failed)
#endif

// The update task's worker ended: `applied` true when every stage succeeded.
#ifndef traceUPDATE_RESULT
#define traceUPDATE_RESULT(applied)
#endif

// The resource stages removed `removed` old entries and reached `unpacked`
// archive entries (counts add up over calls).
#ifndef traceUPDATE_RESOURCES
#define traceUPDATE_RESOURCES(removed, unpacked)
#endif

// The updater's screen was built: heap bytes the GUI service holds, and those
// the screen's widgets took.
#ifndef traceUPDATER_SCREEN_HEAP
#define traceUPDATER_SCREEN_HEAP(gui_bytes, screen_bytes)
#endif

// The power service's battery level is now `state` (its number) named `name`:
// raised for the level it starts in and at every change.
#ifndef traceBATTERY_STATE
#define traceBATTERY_STATE(state, name)
#endif

// The firmware is about to reset the device; `cause` is a short text.
#ifndef traceRESET_REQUESTED
#define traceRESET_REQUESTED(cause)
#endif
