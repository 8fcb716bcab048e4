/* The simulated board's recorder behind the firmware's trace points
 * (kelo/trace.h). The firmware reaches it only through those macros; the
 * front end and tests listen through sim/trace.h. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* C linkage gives C and C++ callers the same symbol, which carries no parameter types, so the
   linker cannot notice a caller built against a different signature. */
void sim_trace_update_stage(unsigned stage, const char* name);
void sim_trace_update_progress(const char* status, unsigned percent, bool failed);
void sim_trace_update_result(bool applied);
void sim_trace_update_resources(uint32_t removed, uint32_t unpacked);
void sim_trace_reset_requested(const char* cause);
void sim_trace_updater_screen_heap(size_t gui_bytes, size_t screen_bytes);
void sim_trace_battery_state(unsigned state, const char* name);

#ifdef __cplusplus
}
#endif

/* The cast also admits a scoped C++ enum, which would not convert to unsigned by itself. */
#define traceUPDATE_STAGE_ENTERED(stage, name) sim_trace_update_stage((unsigned)(stage), (name))
/* Nothing clamps `percent`: a signed -1 arrives as 4294967295, so callers must keep it in range. */
#define traceUPDATE_PROGRESS(status, percent, failed) \
    sim_trace_update_progress((status), (unsigned)(percent), (failed))
#define traceUPDATE_RESULT(applied) sim_trace_update_result(applied)
/* Without casts the prototype converts both counts to uint32_t, so a 64-bit value keeps only its
   low 32 bits. */
#define traceUPDATE_RESOURCES(removed, unpacked) sim_trace_update_resources((removed), (unpacked))
#define traceRESET_REQUESTED(cause) sim_trace_reset_requested(cause)
#define traceUPDATER_SCREEN_HEAP(gui_bytes, screen_bytes) \
    sim_trace_updater_screen_heap((size_t)(gui_bytes), (size_t)(screen_bytes))
#define traceBATTERY_STATE(state, name) sim_trace_battery_state((unsigned)(state), (name))
