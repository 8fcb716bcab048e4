// Start-up of the system: the service table and the "Init" thread's work.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kelo/thread.h"
#include "kelo/version.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t VantrelInternalApplicationFlag;
enum {
    VantrelInternalApplicationFlagDefault = 0,
    VantrelInternalApplicationFlagInsomniaSafe = 1,
};

typedef struct {
    // A service entry never returns.
    KeloThreadCallback app;
    const char* name;
    const char* appid;
    size_t stack_size;
    VantrelInternalApplicationFlag flags;
} VantrelInternalApplication;

#define VANTREL_SERVICES_COUNT 6
extern const VantrelInternalApplication VANTREL_SERVICES[VANTREL_SERVICES_COUNT];

// Service entries (each in its own module).
int32_t storage_srv(void* context);
int32_t power_srv_app(void* context);
int32_t back_display_srv(void* context);
int32_t front_display_srv(void* context);
int32_t gui_srv(void* context);
int32_t updater_srv(void* context);

// Banner, boot mode, services, "Startup complete".
void vantrel_init(void);
// The version banner of one component; "No build info for %s" without record.
void vantrel_print_version(const char* target, const Version* version);
// Starts the table's rows in order, each on its own service thread.
void vantrel_init_services(void);

// The body of the "Init" thread.
int32_t init_task(void* context);

#ifdef __cplusplus
}
#endif
