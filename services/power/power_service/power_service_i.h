// The power service object, shared by its sources.
#pragma once

#include "kelo/event_loop.h"
#include "kelo/message_queue.h"
#include "kelo/pubsub.h"
#include "kelo/semaphore.h"
#include "power_service.h"
#include "usb_pd.h"

struct Power {
    KeloEventLoop* event_loop;
    KeloMessageQueue* message_queue;
    KeloSemaphore* gpio_semaphore;  // released by the charger's interrupt
    PowerUsbPd* usb_pd;
    KeloPubSub* event_pubsub;
    struct {
        bool charger_alive;
        bool battery_ready;
        bool usb_connected;
        bool pd_initialized;
    } state;
    PowerInfo info;  // voltage_battery holds the filtered reading
    PowerPdInfo pd_info;
    uint32_t input_current_limit;    // mA
    uint32_t charger_current_limit;  // mA
    bool charger_enabled;
    PowerBatteryState battery_state;
};

// Creates the service's objects; the thread that calls it owns the event loop.
Power* power_alloc(void);
// Sets up the charger, publishes the record and serves the event loop for ever.
void power_run(Power* power);
