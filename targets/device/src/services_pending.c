/* Entries of the service table whose services have not landed yet. Each
 * blocks for ever and logs nothing; a service's module removes its line here
 * when it brings the real entry. */
#include "kelo/thread.h"
#include "vantrel.h"

/* No one sets this bit: the wait never ends. */
#define PENDING_SERVICE_NEVER 0x40000000u

__attribute__((noreturn)) static void pending_service(void) {
    for(;;) {
        kelo_thread_flags_wait(PENDING_SERVICE_NEVER, KeloFlagWaitAll, KeloWaitForever);
    }
}

#define PENDING_SERVICE(entry) \
    int32_t entry(void* context) {  \
        (void)context;              \
        pending_service();          \
    }

PENDING_SERVICE(gui_srv)
