#include "kelo_hal_os.h"

#include <mmio/cpu.h>

#include "kelo/log.h"
#include "kelo_hal_power.h"

extern "C" {

void kelo_hal_os_init(void) {
    kelo_log_print_format(KeloLogLevelInfo, "KeloHalOs", "Init OK");
}

void vApplicationIdleHook(void) {
    if (kelo_hal_power_sleep_available()) {
        cpu_wfi();
    }
}

}  // extern "C"
