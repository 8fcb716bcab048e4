#include "kelo/kelo.h"

#include "kernel_port.h"

#if KELO_HAVE_CJSON
#include "cjson_hooks.h"
#endif

extern "C" void kelo_init(void) {
    kelo_check(!kelo_kernel_is_irq_or_masked());
    kelo_check(!kelo_port_scheduler_started());
    kelo_thread_init();
    kelo_log_init();
    kelo_record_init();
#if KELO_HAVE_CJSON
    kelo_cjson_init_hooks();
#endif
}

extern "C" void kelo_run(void) {
    kelo_check(!kelo_kernel_is_irq_or_masked());
    kelo_check(!kelo_port_scheduler_started());
    vTaskStartScheduler();
}

extern "C" void kelo_background(void) {
    kelo_thread_scrub();
}
