// Client side of the power service: each call queues one message with a lock
// and waits until the service has handled it.
#include "kelo/api_lock.h"
#include "kelo/check.h"
#include "power_service.h"
#include "power_service_i.h"

namespace {

// The lock starts out locked and the service unlocks it after handling the message, so this
// returns only when the answer is in place. Callers can therefore pass pointers to their own
// locals. It must not run on the service's own thread: the event loop that has to handle the
// message would be stuck waiting here.
void power_call(Power* power, PowerMessage* msg) {
    kelo_check(power);
    msg->lock = kelo_api_lock_alloc_locked();
    kelo_check(kelo_message_queue_put(power->message_queue, msg, KeloWaitForever) == KeloStatusOk);
    kelo_api_lock_wait_unlock_and_free(msg->lock);
}

bool power_ask_bool(Power* power, PowerMessageType type) {
    // The service writes through this address while power_call waits, so the local outlives its
    // use.
    bool answer = false;
    PowerMessage msg = {};
    msg.type = type;
    msg.param_bool = &answer;
    power_call(power, &msg);
    return answer;
}

}  // namespace

bool power_is_battery_ready(Power* power) {
    return power_ask_bool(power, PowerMessageTypeIsBatteryReady);
}

bool power_is_usb_connected(Power* power) {
    return power_ask_bool(power, PowerMessageTypeIsUsbConnected);
}

void power_get_info(Power* power, PowerInfo* info) {
    // Checked here so that a null pointer stops the caller, not the service thread that would
    // write through it.
    kelo_check(info);
    PowerMessage msg = {};
    msg.type = PowerMessageTypeGetInfo;
    msg.power_info = info;
    power_call(power, &msg);
}

void power_pd_get_info(Power* power, PowerPdInfo* info) {
    kelo_check(info);
    PowerMessage msg = {};
    msg.type = PowerMessageTypePdGetInfo;
    msg.pd_info = info;
    power_call(power, &msg);
}

void power_off(Power* power) {
    PowerMessage msg = {};
    msg.type = PowerMessageTypeOff;
    power_call(power, &msg);
}

void power_reboot(Power* power, PowerRebootMode mode) {
    PowerMessage msg = {};
    msg.type = PowerMessageTypeReboot;
    // The mode travels by value in the union, unlike the pointer arguments of the other calls.
    msg.reboot_mode = mode;
    power_call(power, &msg);
}

void power_enable_charging(Power* power, bool enable) {
    PowerMessage msg = {};
    msg.type = PowerMessageTypeChargeEnable;
    // Points at this function's own parameter, which stays valid until power_call returns.
    msg.param_bool = &enable;
    power_call(power, &msg);
}

void power_set_charge_current(Power* power, uint32_t current_ma) {
    PowerMessage msg = {};
    msg.type = PowerMessageTypeSetChargeCurrent;
    msg.param_int = &current_ma;
    power_call(power, &msg);
}

void power_pd_request(Power* power, uint32_t voltage_mv) {
    PowerMessage msg = {};
    msg.type = PowerMessageTypePdRequest;
    msg.param_int = &voltage_mv;
    power_call(power, &msg);
}
