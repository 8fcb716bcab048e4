// The display library's failed assertions end in the system's crash path,
// like the kernel's.
#include <lvgl/lv_core.h>

#include "kelo/check.h"

extern "C" void lv_assert_handler(const char* file, int line, const char* expr) {
    (void)file;
    (void)line;
    (void)expr;
    kelo_crash("LVGL Assert");
}
