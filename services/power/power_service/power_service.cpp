/*
 * Runs the power service on a single event loop that handles client messages, USB PD messages,
 * charger interrupts and a one-second tick. Each tick reads the charger over I2C, refreshes the
 * figures that clients later copy out, and publishes events on changes. Since the handlers share
 * one thread, the state in Power needs no lock of its own; other threads reach it through the
 * message queue. power_alloc must come before power_run, which sets up the charger before it
 * publishes the record.
 */
#include "power_service.h"

#include <string.h>

#include "bq25798.h"
#include "kelo/check.h"
#include "kelo/event_loop.h"
#include "kelo/kernel.h"
#include "kelo/log.h"
#include "kelo/memmgr.h"
#include "kelo/record.h"
#include "kelo/semaphore.h"
#include "kelo/trace.h"
#include "kelo_hal.h"
#include "kelo_hal_cortex.h"
#include "kelo_hal_gpio.h"
#include "kelo_hal_i2c.h"
#include "kelo_hal_power.h"
#include "power_battery.h"
#include "power_service_i.h"
#include "toolbox/dsp.h"
#include "usb_pd.h"

#define TAG "Power"

namespace {

// Senders wait without a time limit while the queue is full.
constexpr uint32_t kQueueLength = 4;
constexpr uint32_t kTickMs = 1000;
constexpr uint32_t kChargeVoltageLimitMv = 4200;
constexpr uint32_t kPdRequestMv = 9000;
constexpr float kFilterStartMv = 2500.0f;
constexpr float kFilterAlpha = 0.9f;

KeloHalI2cBusHandle* const charger_bus = &kelo_hal_i2c_handle_1;

// Interrupt flag texts by bit.
const char* const interrupt_flag_names[32] = {
    "\tVbus present",
    "\tAC1 present",
    "\tAC2 present",
    "\tPower good",
    "\tPoor source",
    "\tWatchdog",
    "\tVindpm Votg",
    "\tIindpm Iotg",
    "\tBC1.2 done",
    "\tVbat present",
    "\tThermal regulation",
    nullptr,
    "\tVbus status",
    nullptr,
    "\tICO status",
    "\tCharge status",
    "\tTop off timer",
    "\tPre charge timer",
    "\tTrickle charge timer",
    "\tFast charge timer",
    "\tVsys min regulation",
    "\tADC done",
    "\tDP DM done",
    nullptr,
    "\tThermal shutdown",
    "\tThermal warm",
    "\tThermal cool",
    "\tThermal cold",
    "\tVbat OTG low",
    nullptr,
    nullptr,
    nullptr,
};

void power_publish(Power* power, PowerEventType type) {
    PowerEvent event = {.type = type};
    kelo_pubsub_publish(power->event_pubsub, &event);
}

// Termination is left out, so a cell that has finished charging is judged on the load curves and
// by the voltage thresholds.
bool charge_phase_charging(uint8_t phase) {
    return phase == Bq25798ChargerStatusChargeStatTrickle ||
           phase == Bq25798ChargerStatusChargeStatPre ||
           phase == Bq25798ChargerStatusChargeStatFast ||
           phase == Bq25798ChargerStatusChargeStatTaper ||
           phase == Bq25798ChargerStatusChargeStatTopOff;
}

// Unlike charge_phase_charging this leaves out trickle and pre-charge but takes in termination.
// power_update_info starts USB PD only in one of these phases.
bool charge_phase_healthy(uint8_t phase) {
    return phase == Bq25798ChargerStatusChargeStatFast ||
           phase == Bq25798ChargerStatusChargeStatTaper ||
           phase == Bq25798ChargerStatusChargeStatTopOff ||
           phase == Bq25798ChargerStatusChargeStatTermination;
}

// Volts and amperes with three decimals from mV and mA: the log formats no
// floating point, so "%.3f" becomes "%lu.%03lu" of the whole and the rest.
#define MILLI "%lu.%03lu"
// 9000 prints as 9.000 and 5050 as 5.050. The argument is expanded twice, so it must have no side
// effects.
#define MILLI_ARGS(x) (unsigned long)((x) / 1000u), (unsigned long)((x) % 1000u)

// Both event tables are indexed by PowerBatteryState and must keep the order of that enum.
const PowerEventType battery_stop_events[] = {PowerEventBatteryNormalStop, PowerEventBatteryLowStop,
                                              PowerEventBatteryCriticalStop};
const PowerEventType battery_start_events[] = {
    PowerEventBatteryNormalStart, PowerEventBatteryLowStart, PowerEventBatteryCriticalStart};

// Publishes the stop event of the old level, then the start event of the new one, with the stored
// level changed in between. An unchanged level publishes nothing, so it can be called on every
// tick.
void power_battery_state_transition(Power* power, PowerBatteryState state) {
    if (state == power->battery_state)
        return;
    KELO_LOG_D(TAG, "Battery state transition: %s -> %s",
               power_battery_state_name(power->battery_state), power_battery_state_name(state));
    power_publish(power, battery_stop_events[power->battery_state]);
    power->battery_state = state;
    traceBATTERY_STATE(state, power_battery_state_name(state));
    power_publish(power, battery_start_events[state]);
}

void power_print_interrupt_flags(uint32_t flags) {
    KELO_LOG_D(TAG, "Charger Interrupt flags: %08lX", (unsigned long)flags);
    for (unsigned bit = 0; bit < 32; bit++) {
        // Bits without a text are skipped here but still show in the hexadecimal line above.
        if ((flags & (1u << bit)) && interrupt_flag_names[bit])
            KELO_LOG_D(TAG, "%s", interrupt_flag_names[bit]);
    }
}

// One pass of the tick: read the charger, publish what changed, store the new figures, start USB
// PD when the charge phase allows it, then move the battery level. A failed read is fatal.
void power_update_info(Power* power) {
    kelo_assert(power);
    Bq25798ChargerStatus status;
    Bq25798ChargerFault fault;
    Bq25798AdcValues adc = {};
    // The bus is held across the three reads and released before events are published or USB PD is
    // started.
    kelo_hal_i2c_acquire(charger_bus);
    kelo_check(bq25798_get_charger_status(charger_bus, &status));
    kelo_check(bq25798_get_charger_fault(charger_bus, &fault));
    kelo_check(bq25798_get_adc_values(charger_bus, &adc));
    kelo_hal_i2c_release(charger_bus);
    memcpy(power->info.debug.charger_status, status.raw, sizeof(status.raw));
    memcpy(power->info.debug.charger_fault, fault.raw, sizeof(fault.raw));

    // Only a change against the stored flag publishes an event; power_run sets the flag's first
    // value.
    if (!power->state.battery_ready && status.vbat_present_stat) {
        power->state.battery_ready = true;
        power_publish(power, PowerEventBatteryPresent);
        KELO_LOG_I(TAG, "Battery is ready");
    } else if (power->state.battery_ready && !status.vbat_present_stat) {
        power->state.battery_ready = false;
        power_publish(power, PowerEventBatteryNotPresent);
        KELO_LOG_I(TAG, "Battery is not present");
    }
    power->state.usb_connected = status.vbus_present;

    const float reading = (float)adc.bat_v;
    // power_run sets the voltage to 0, so the first reading is taken over whole instead of
    // creeping up from zero through the filter. The same happens again whenever the filtered value
    // is below 2500 mV.
    if (power->info.voltage_battery < kFilterStartMv)
        power->info.voltage_battery = reading;
    else
        power->info.voltage_battery =
            dsp_low_pass(reading, power->info.voltage_battery, kFilterAlpha);

    const bool charging = charge_phase_charging(status.chg_stat);
    if (charging != power->info.is_charging) {
        power->info.is_charging = charging;
        power_publish(power, PowerEventChargingStateUpdate);
    }
    if (power_get_battery_charge(reading, adc.bat_i, charging) != power->info.charge) {
        power_publish(power, PowerEventChargeAmountUpdate);
    }
    power->info.is_full_charged = status.chg_stat == Bq25798ChargerStatusChargeStatTermination;
    power->info.current_battery = adc.bat_i;
    power->info.current_usb = adc.usb_i;
    power->info.voltage_usb = (float)adc.usb_v;
    power->info.temperature_charger = adc.temp_charger;
    power->info.temperature_battery = adc.temp_bat_pct;

    // The charge and the level both use the filtered voltage cut to whole millivolts, so 3299.8
    // counts as 3299 and turns Normal into Low.
    const uint32_t filtered_mv = (uint32_t)power->info.voltage_battery;
    power->info.charge = power_get_battery_charge((float)filtered_mv, adc.bat_i, charging);
    // These are the values the service last set, not ones read back from the charger.
    power->info.charge_ilim_usb = power->input_current_limit;
    power->info.charge_ilim_battery = power->charger_current_limit;
    power->info.charge_enabled = power->charger_enabled;

    // The flag makes this happen once per run. It also gates the voltage requests in
    // power_handle_pd_update and power_message_callback.
    if (charge_phase_healthy(status.chg_stat) && !power->state.pd_initialized) {
        KELO_LOG_I(TAG, "Initializing USB PD");
        power->state.pd_initialized = true;
        power_usb_pd_start(power->usb_pd);
    }
    power_battery_state_transition(
        power, power_battery_next_state(power->battery_state, filtered_mv, charging));
}

void power_tick_callback(void* context) {
    power_update_info((Power*)context);
}

// Runs in interrupt context, so it only releases the semaphore; the I2C work follows in
// power_on_interrupt on the service thread.
void power_gpio_isr(void* context) {
    kelo_check(context);
    Power* power = (Power*)context;
    (void)kelo_semaphore_release(power->gpio_semaphore);
}

void power_on_interrupt(KeloEventLoopObject* object, void* context) {
    Power* power = (Power*)context;
    kelo_assert(power);
    kelo_assert(object == power->gpio_semaphore);
    // The loop calls this when the semaphore is available, so taking it without waiting must
    // succeed.
    kelo_check(kelo_semaphore_acquire(power->gpio_semaphore, 0) == KeloStatusOk);
    kelo_hal_i2c_acquire(charger_bus);
    uint32_t flags = 0;
    bq25798_get_charger_irq_flags(charger_bus, &flags);
    power_print_interrupt_flags(flags);
    Bq25798ChargerStatus status = {};
    bq25798_get_charger_status(charger_bus, &status);
    // Bit 0 is the Vbus present flag, as in the first entry of interrupt_flag_names.
    if (flags & 0x1u) {
        // When a supply appears, the stored input limit is written to the charger again.
        if (status.vbus_present)
            bq25798_set_input_current_limit(charger_bus, power->input_current_limit);
        const bool connected = status.vbus_present;
        // Compared before the flag is overwritten below, so an interrupt that leaves VBUS as it
        // was publishes nothing.
        if (connected != power->state.usb_connected)
            power_publish(power, PowerEventUsbConnectionStateUpdate);
        power->state.usb_connected = connected;
    }
    // Done on every interrupt, whichever flags were set, because power_update_info relies on the
    // values of this converter.
    bq25798_adc_enable(charger_bus, true);
    kelo_hal_i2c_release(charger_bus);
}

// The Off message passes false, which selects Bq25798PowerOff.
void power_handle_shutdown(bool shutdown) {
    kelo_hal_i2c_acquire(charger_bus);
    bq25798_power_switch(charger_bus, shutdown ? Bq25798PowerShutdown : Bq25798PowerOff);
    kelo_hal_i2c_release(charger_bus);
}

void power_handle_reboot(PowerRebootMode mode) {
    switch (mode) {
        case PowerRebootHardware:
            kelo_hal_i2c_acquire(charger_bus);
            bq25798_power_switch(charger_bus, Bq25798PowerReset);
            kelo_hal_i2c_release(charger_bus);
            // Leaves the charger 100 ms to cut the power; getting past the delay means the reset
            // did not happen, which is fatal.
            kelo_delay_ms(100);
            kelo_crash("Should never happen");
        case PowerRebootNormal:
            kelo_hal_power_reset_917(false);
            kelo_hal_power_reset();
        case PowerRebootNormalU5:
            kelo_hal_power_reset();
        // Leaves the switch afterwards, so the service carries on and the message callback
        // releases the caller's lock.
        case PowerRebootNormal917:
            kelo_hal_power_reset_917(false);
            break;
        case PowerRebootDfuU5:
            kelo_hal_deinit_early();
            kelo_hal_cortex_jump(KeloHalCortexJumpDFU);
            break;
        case PowerRebootDfu917:
            kelo_hal_power_reset_917(true);
            break;
    }
}

// Takes over a new supply contract: logs it, copies it into the figures that power_pd_get_info
// returns, may ask for a higher voltage, and sets the charger's input limit to the contract's
// current.
void power_handle_pd_update(Power* power, uint32_t voltage, uint32_t current) {
    KELO_LOG_I(TAG, "USB PD Mode: " MILLI "V " MILLI "A", MILLI_ARGS(voltage), MILLI_ARGS(current));

    PowerUsbPdCapability caps;
    power_usb_pd_get_capabilities(power->usb_pd, &caps);
    KELO_LOG_I(TAG, "PD Capabilities: %u (default " MILLI "A)", caps.cap_number,
               MILLI_ARGS(caps.passive_mode_current));
    // Bounded by the table size as well, so a larger reported count cannot read past the array.
    for (uint8_t i = 0; i < caps.cap_number && i < PD_CAP_MAX; i++) {
        const PowerUsbPdCapabilityEntry* c = &caps.cap[i];
        if (c->is_fixed) {
            KELO_LOG_I(TAG, "[%u] fixed " MILLI "V " MILLI "A", c->pdo_id,
                       MILLI_ARGS(c->voltage_max), MILLI_ARGS(c->current_max));
        } else {
            KELO_LOG_I(TAG, "[%u] PPS " MILLI "-" MILLI "V " MILLI "A", c->pdo_id,
                       MILLI_ARGS(c->voltage_min), MILLI_ARGS(c->voltage_max),
                       MILLI_ARGS(c->current_max));
        }
    }

    PowerPdInfo* info = &power->pd_info;
    info->voltage_set = voltage;
    info->current_max = current;
    info->cc_line = caps.cc_line;
    info->cap_id = caps.cap_id_current;
    info->passive_mode_current = caps.passive_mode_current;
    info->cap_number = caps.cap_number;
    // Every slot is copied, also those past cap_number, so readers must go by cap_number.
    // PD_CAP_MAX must not exceed POWER_PD_CAP_MAX, the size of the target.
    for (uint8_t i = 0; i < PD_CAP_MAX; i++) {
        info->cap[i].voltage_min = caps.cap[i].voltage_min;
        info->cap[i].voltage_max = caps.cap[i].voltage_max;
        info->cap[i].current_max = caps.cap[i].current_max;
        info->cap[i].pdo_id = caps.cap[i].pdo_id;
        info->cap[i].is_fixed = caps.cap[i].is_fixed;
    }

    // A source that offers more than its 5 V entry is asked for 9 V. The contract that follows
    // arrives here with 9000, fails this test and ends the exchange.
    if (voltage == 5000 && caps.cap_number > 1 && power->state.pd_initialized) {
        power_usb_pd_request_power(power->usb_pd, kPdRequestMv, 0);
    }

    kelo_hal_i2c_acquire(charger_bus);
    // Kept so that the VBUS interrupt can apply it again and the tick can report it.
    power->input_current_limit = current;
    bq25798_set_input_current_limit(charger_bus, current);
    kelo_hal_i2c_release(charger_bus);
}

// Handles one client request or USB PD update per call. Pointers in the message belong to the
// waiting client and are valid only until its lock is released.
void power_message_callback(KeloEventLoopObject* object, void* context) {
    Power* power = (Power*)context;
    kelo_assert(power);
    kelo_assert(object == power->message_queue);
    PowerMessage msg;
    // The loop has seen a message waiting, so a get with no wait time must succeed.
    kelo_check(kelo_message_queue_get(power->message_queue, &msg, 0) == KeloStatusOk);
    switch (msg.type) {
        case PowerMessageTypeOff:
            power_handle_shutdown(false);
            break;
        case PowerMessageTypeReboot:
            power_handle_reboot(msg.reboot_mode);
            break;
        case PowerMessageTypeGetInfo:
            kelo_assert(msg.power_info);
            *msg.power_info = power->info;
            break;
        case PowerMessageTypeIsUsbConnected:
            *msg.param_bool = power->state.usb_connected;
            break;
        case PowerMessageTypeIsBatteryReady:
            *msg.param_bool = power->state.battery_ready;
            break;
        case PowerMessageTypeChargeEnable:
            // Stored as well as sent to the charger, because power_update_info reports the stored
            // value.
            power->charger_enabled = *msg.param_bool;
            kelo_hal_i2c_acquire(charger_bus);
            bq25798_charge_enable(charger_bus, power->charger_enabled);
            kelo_hal_i2c_release(charger_bus);
            break;
        case PowerMessageTypeSetChargeCurrent:
            power->charger_current_limit = *msg.param_int;
            kelo_hal_i2c_acquire(charger_bus);
            bq25798_set_charge_current_limit(charger_bus, power->charger_current_limit);
            kelo_hal_i2c_release(charger_bus);
            break;
        case PowerMessageTypePdGetInfo:
            kelo_assert(msg.pd_info);
            *msg.pd_info = power->pd_info;
            break;
        case PowerMessageTypePdRequest:
            // The request is dropped silently otherwise; the client is still released and gets no
            // sign of it.
            if (power->state.battery_ready && power->state.pd_initialized) {
                power_usb_pd_request_power(power->usb_pd, *msg.param_int, 0);
            }
            break;
        case PowerMessageTypeUsbPdUpdate:
            power_handle_pd_update(power, msg.pd_mode.voltage, msg.pd_mode.current);
            break;
        default:
            // An unknown type is fatal.
            kelo_crash(0);
    }
    // Must stay the last step: once unlocked, the client returns and the locals its message points
    // to are gone. USB PD updates carry no lock.
    if (msg.lock)
        kelo_api_lock_unlock(msg.lock);
}

}  // namespace

// Creates the queues, the semaphore and the hub and hooks the handlers into the loop. The charger
// is not touched until power_run.
Power* power_alloc(void) {
    Power* power = (Power*)kelo_malloc(sizeof(Power));
    power->event_loop = kelo_event_loop_alloc();
    // Holds at most one token and starts empty, so several interrupts before the loop gets to run
    // merge into one pass of power_on_interrupt.
    power->gpio_semaphore = kelo_semaphore_alloc(1, 0);
    power->message_queue = kelo_message_queue_alloc(kQueueLength, sizeof(PowerMessage));
    // Starting limits in mA; the input limit holds until the first USB PD update replaces it.
    power->input_current_limit = 500;
    power->charger_current_limit = 1500;
    power->charger_enabled = true;
    power->battery_state = PowerBatteryStateNormal;
    traceBATTERY_STATE(power->battery_state, power_battery_state_name(power->battery_state));
    kelo_event_loop_subscribe_message_queue(power->event_loop, power->message_queue,
                                            KeloEventLoopEventIn, power_message_callback, power);
    // The USB PD part supplies its own queue, and its handler is run by this same loop.
    KeloMessageQueue* pd_queue = nullptr;
    power->usb_pd = power_usb_pd_alloc(&pd_queue);
    kelo_event_loop_subscribe_message_queue(power->event_loop, pd_queue, KeloEventLoopEventIn,
                                            power_usb_pd_msg_handler, power->usb_pd);
    kelo_event_loop_tick_set(power->event_loop, kTickMs, power_tick_callback, power);
    power->event_pubsub = kelo_pubsub_alloc();
    return power;
}

// Connects the interrupt, sets up the charger, records the first battery and USB state, then
// offers the service to clients and enters the loop.
void power_run(Power* power) {
    KELO_LOG_I(TAG, "Configuring interrupt source");
    // Subscribed before the pin interrupt is enabled, so the first release already has a handler.
    kelo_event_loop_subscribe_semaphore(power->event_loop, power->gpio_semaphore,
                                        KeloEventLoopEventIn, power_on_interrupt, power);
    kelo_hal_gpio_init(&gpio_bq25798_irq, GpioModeInterruptFall, GpioPullNo, GpioSpeedLow);
    kelo_hal_gpio_add_int_callback(&gpio_bq25798_irq, power_gpio_isr, power);

    KELO_LOG_I(TAG, "Initializing charger");
    kelo_hal_i2c_acquire(charger_bus);
    power->state.charger_alive = bq25798_init(charger_bus);
    if (power->state.charger_alive) {
        KELO_LOG_I(TAG, "Charger is ready");
        bq25798_reset(charger_bus);
        // Must follow the reset, which would otherwise undo the configuration; the charge limits
        // further down come after it for the same reason.
        bq25798_set_cfg(charger_bus);
    } else {
        KELO_LOG_E(TAG, "Charger is absent");
    }

    Bq25798ChargerStatus status = {};
    bq25798_get_charger_status(charger_bus, &status);
    power->state.usb_connected = status.vbus_present;
    if (status.vbat_present_stat) {
        power->state.battery_ready = true;
        // This goes out before the record exists, so a client that opens the record later has to
        // ask power_is_battery_ready for the starting state.
        power_publish(power, PowerEventBatteryPresent);
        KELO_LOG_I(TAG, "Battery is present");
    } else {
        power->state.battery_ready = false;
        power_publish(power, PowerEventBatteryNotPresent);
        KELO_LOG_I(TAG, "Battery is not present");
    }

    power->state.pd_initialized = false;
    // Makes the first tick seed the voltage filter with its reading.
    power->info.voltage_battery = 0.0f;
    bq25798_set_charge_current_limit(charger_bus, power->charger_current_limit);
    bq25798_set_charge_voltage_limit(charger_bus, kChargeVoltageLimitMv);
    kelo_hal_i2c_release(charger_bus);

    // Created only after the charger is set up. A request sent before the loop starts waits in the
    // queue.
    kelo_record_create(RECORD_POWER, power);
    KELO_LOG_I(TAG, "Running event loop");
    kelo_event_loop_run(power->event_loop);
}

int32_t power_srv_app(void* context) {
    (void)context;
    Power* power = power_alloc();
    power_run(power);
    return 0;
}

// Needs no message to the service, because the hub is created once in power_alloc and the pointer
// is not changed afterwards.
KeloPubSub* power_get_pubsub(Power* power) {
    kelo_check(power);
    return power->event_pubsub;
}

void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    kelo_check(power);
    // Zeroing leaves the lock null, so the sender does not wait for the update to be handled. The
    // sink's handler runs on the service's own loop, where such a wait would never end.
    PowerMessage msg = {};
    msg.type = PowerMessageTypeUsbPdUpdate;
    msg.pd_mode.voltage = voltage_mv;
    msg.pd_mode.current = current_ma;
    kelo_check(kelo_message_queue_put(power->message_queue, &msg, KeloWaitForever) == KeloStatusOk);
}
