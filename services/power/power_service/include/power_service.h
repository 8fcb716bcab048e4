// Power service: owns the battery charger and the USB Power Delivery sink on
// the "PowerSrv" thread, tracks the battery once a second and answers the
// other services through its message queue. Reached through the record
// RECORD_POWER; every client call blocks until the service has answered.
//
// Null Power arguments are fatal. Calls block; never from an interrupt.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "kelo/api_lock.h"
#include "kelo/pubsub.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_POWER "power"

typedef struct Power Power;

typedef enum {
    PowerBatteryStateNormal = 0,
    PowerBatteryStateLow = 1,
    PowerBatteryStateCritical = 2,
} PowerBatteryState;

typedef enum {
    PowerEventBatteryNormalStart = 0,
    PowerEventBatteryNormalStop = 1,
    PowerEventBatteryLowStart = 2,
    PowerEventBatteryLowStop = 3,
    PowerEventBatteryCriticalStart = 4,
    PowerEventBatteryCriticalStop = 5,
    PowerEventBatteryNotPresent = 6,
    PowerEventBatteryPresent = 7,
    PowerEventChargingStateUpdate = 8,
    PowerEventChargeAmountUpdate = 9,
    PowerEventUsbConnectionStateUpdate = 10,
} PowerEventType;

// Published on the service's hub (power_get_pubsub).
typedef struct {
    PowerEventType type;
} PowerEvent;

typedef enum {
    PowerRebootHardware = 0,
    PowerRebootNormal = 1,
    PowerRebootNormalU5 = 2,
    PowerRebootNormal917 = 3,
    PowerRebootDfuU5 = 4,
    PowerRebootDfu917 = 5,
} PowerRebootMode;

typedef enum {
    PowerMessageTypeOff = 0,
    PowerMessageTypeReboot = 1,
    PowerMessageTypeGetInfo = 2,
    PowerMessageTypeIsUsbConnected = 3,
    PowerMessageTypeIsBatteryReady = 4,
    PowerMessageTypeChargeEnable = 5,
    PowerMessageTypeSetChargeCurrent = 6,
    PowerMessageTypePdGetInfo = 7,
    PowerMessageTypePdRequest = 8,
    PowerMessageTypeUsbPdUpdate = 9,
} PowerMessageType;

// Battery and charger figures of the last one-second update.
typedef struct {
    bool is_charging;
    bool is_full_charged;
    bool charge_enabled;
    uint8_t charge;                // percent
    int32_t current_battery;       // mA, positive while charging
    uint32_t current_usb;          // mA
    float voltage_battery;         // mV, filtered
    float voltage_usb;             // mV
    float temperature_charger;     // degrees Celsius
    float temperature_battery;     // percent of the thermistor reference
    uint32_t charge_ilim_usb;      // mA
    uint32_t charge_ilim_battery;  // mA
    struct {
        uint8_t charger_status[5];
        uint8_t charger_fault[2];
    } debug;
} PowerInfo;

#define POWER_PD_CAP_MAX 7

typedef struct {
    uint32_t voltage_min;  // mV
    uint32_t voltage_max;  // mV
    uint32_t current_max;  // mA
    uint8_t pdo_id;        // 1-based position in the source's list
    bool is_fixed;         // fixed supply; otherwise programmable (PPS)
} PowerPdCapability;

// The USB supply as last reported by the USB PD sink.
typedef struct {
    uint8_t cap_number;
    uint8_t cc_line;                // 0 none, 1 CC1, 2 CC2
    uint8_t cap_id;                 // pdo_id of the contract, 0 without one
    uint32_t voltage_set;           // mV
    uint32_t current_max;           // mA
    uint32_t passive_mode_current;  // mA, the Type-C current
    PowerPdCapability cap[POWER_PD_CAP_MAX];
} PowerPdInfo;

// One request on the service's queue. `lock` (may be null) is unlocked once
// the answer is written.
typedef struct {
    PowerMessageType type;
    KeloApiLock lock;
    union {
        PowerRebootMode reboot_mode;
        struct {
            uint32_t voltage;  // mV
            uint32_t current;  // mA
        } pd_mode;
        PowerInfo* power_info;
        PowerPdInfo* pd_info;
        bool* param_bool;
        uint32_t* param_int;
    };
} PowerMessage;

// Service-table entry of "PowerSrv": allocates the service and runs it; never
// returns.
int32_t power_srv_app(void* context);

// The hub of PowerEvent messages.
KeloPubSub* power_get_pubsub(Power* power);

// True once the charger has reported a battery.
bool power_is_battery_ready(Power* power);
// True while the charger sees VBUS.
bool power_is_usb_connected(Power* power);
// Copies the last update's figures into `info` (null is fatal).
void power_get_info(Power* power, PowerInfo* info);
// Copies the USB supply into `info` (null is fatal).
void power_pd_get_info(Power* power, PowerPdInfo* info);
// Switches the device off through the charger's power switch.
void power_off(Power* power);
// Restarts as `mode` says; returns only if the restart failed to happen.
void power_reboot(Power* power, PowerRebootMode mode);
// Enables or disables charging.
void power_enable_charging(Power* power, bool enable);
// Charge current limit in mA (at most 5000; more is fatal in the service).
void power_set_charge_current(Power* power, uint32_t current_ma);
// Asks the USB PD sink for `voltage_mv` at any current; ignored without a
// battery or before USB PD has started.
void power_pd_request(Power* power, uint32_t voltage_mv);

// Called by the USB PD sink from its handler with each new supply contract or
// fallback; queues the update without a lock.
void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma);

#ifdef __cplusplus
}
#endif
