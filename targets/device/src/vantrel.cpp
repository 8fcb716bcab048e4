/*
 * Brings the system up from the Init thread: init_task sets up the hardware, routes the log to a
 * serial port, reports version and boot mode, then starts the services from a constant table. The
 * thread then stays in kelo_background. Services run as separate threads, so an early row may wait
 * for a record that a later row creates.
 */
#include "vantrel.h"

#include "kelo/kelo.h"
#include "kelo_hal.h"

#define TAG "Vantrel"
#define TAG_STARTUP "SvcStartup"

extern "C" {

// Fewer rows than VANTREL_SERVICES_COUNT would still compile and leave zeroed rows, whose null
// entry the start loop would use; change both together.
const VantrelInternalApplication VANTREL_SERVICES[VANTREL_SERVICES_COUNT] = {
    {storage_srv, "StorageSrv", "storage", 8192, VantrelInternalApplicationFlagDefault},
    {power_srv_app, "PowerSrv", "power_srv", 2048, VantrelInternalApplicationFlagDefault},
    {back_display_srv, "BackDisplaySrv", "back_display", 4096,
     VantrelInternalApplicationFlagDefault},
    {front_display_srv, "FrontDisplaySrv", "front_display", 4096,
     VantrelInternalApplicationFlagDefault},
    {gui_srv, "Gui", "gui", 13312, VantrelInternalApplicationFlagDefault},
    {updater_srv, "UpdaterSvc", "updater", 12288, VantrelInternalApplicationFlagDefault},
};

void vantrel_print_version(const char* target, const Version* version) {
    if (!version) {
        kelo_log_print_format(KeloLogLevelInfo, TAG, "No build info for %s", target);
        return;
    }
    kelo_log_print_format(
        KeloLogLevelInfo, TAG,
        "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit "
        "Branch:\t\t%s",
        target, version_get_version(version), version_get_builddate(version),
        version_get_githash(version), version_get_gitbranchnum(version),
        version_get_dirty_flag(version) ? " (dirty)" : "", version_get_gitbranch(version));
}

void vantrel_init_services(void) {
    kelo_log_print_format(KeloLogLevelInfo, TAG_STARTUP, "Starting %d services",
                          VANTREL_SERVICES_COUNT);
    for (size_t i = 0; i < VANTREL_SERVICES_COUNT; i++) {
        const VantrelInternalApplication* service = &VANTREL_SERVICES[i];
        kelo_log_print_format(KeloLogLevelDebug, TAG_STARTUP, "Starting service %s", service->name);
        KeloThread* thread = kelo_thread_alloc_service(service->name, (uint32_t)service->stack_size,
                                                       service->app, nullptr);
        // Set before the start, because a service may read its own appid as soon as it runs.
        kelo_thread_set_appid(thread, service->appid);
        kelo_thread_start(thread);
    }
}

void vantrel_init(void) {
    vantrel_print_version("Firmware", kelo_hal_version_get_firmware_version());
    kelo_log_print_format(KeloLogLevelInfo, TAG, "Boot mode %d", (int)kelo_hal_nvm_get_boot_mode());
    vantrel_init_services();
    // Says that the service threads have been started, not that they have finished their own
    // set-up.
    kelo_log_print_format(KeloLogLevelInfo, TAG, "Startup complete");
}

int32_t init_task(void* context) {
    (void)context;
    kelo_hal_init();
    // Comes before vantrel_init so that the banner and the lines after it reach this port.
    kelo_hal_serial_control_set_logging_config(KeloHalSerialIdUsart6, 230400);
    vantrel_init();
    kelo_background();
    return 0;
}

}  // extern "C"
