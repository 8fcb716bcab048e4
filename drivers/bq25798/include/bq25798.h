// BQ25798 buck-boost battery charger on I2C bus 1 (7-bit address 0x6B): a thin
// register layer. The caller holds the bus (kelo_hal_i2c_acquire) around every
// group of calls; the driver never takes it.
//
// Every function takes the bus handle first. A null handle or output pointer
// is an assertion failure. Results are true when the bus transfer succeeded,
// unless stated otherwise.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "kelo_hal_i2c.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BQ25798_I2C_ADDRESS 0xD6u  // 0x6B << 1
#define BQ25798_I2C_TIMEOUT_MS 50u
#define BQ25798_PART_NUMBER 3u

#define BQ25798_INPUT_CURRENT_LIMIT_MAX_MA 3300u
#define BQ25798_CHARGE_CURRENT_LIMIT_MAX_MA 5000u
#define BQ25798_CHARGE_VOLTAGE_LIMIT_MAX_MV 4200u

typedef enum {
    Bq25798ChargerStatusChargeStatNot = 0,
    Bq25798ChargerStatusChargeStatTrickle = 1,
    Bq25798ChargerStatusChargeStatPre = 2,
    Bq25798ChargerStatusChargeStatFast = 3,
    Bq25798ChargerStatusChargeStatTaper = 4,
    Bq25798ChargerStatusChargeStatTopOff = 6,
    Bq25798ChargerStatusChargeStatTermination = 7,
} Bq25798ChargerStatusChargeStat;

typedef enum {
    Bq25798ChargerStatusVbusStatNoInput = 0,
    Bq25798ChargerStatusVbusStatSdp = 1,
    Bq25798ChargerStatusVbusStatCdp = 2,
    Bq25798ChargerStatusVbusStatDcp = 3,
    Bq25798ChargerStatusVbusStatHVDCP = 4,
    Bq25798ChargerStatusVbusStatUnknown = 5,
    Bq25798ChargerStatusVbusStatNonStandard = 6,
    Bq25798ChargerStatusVbusStatOtg = 7,
    Bq25798ChargerStatusVbusStatNotQualified = 8,
    Bq25798ChargerStatusVbusStatVbus = 11,
    Bq25798ChargerStatusVbusStatBackup = 12,
} Bq25798ChargerStatusVbusStat;

typedef enum {
    Bq25798ChargerStatusIcoDisabled = 0,
    Bq25798ChargerStatusIcoOptimization = 1,
    Bq25798ChargerStatusIcoMaximum = 2,
} Bq25798ChargerStatusIco;

// Registers 0x1B-0x1F, bit 0 of 0x1B first.
typedef union {
    uint8_t raw[5];
    struct __attribute__((packed)) {
        uint8_t vbus_present : 1;
        uint8_t ac1_present : 1;
        uint8_t ac2_present : 1;
        uint8_t power_good : 1;
        uint8_t : 1;
        uint8_t wd : 1;
        uint8_t vindpm_votg : 1;
        uint8_t iindpm_iotg : 1;
        uint8_t bc1_2_done_stat : 1;
        uint8_t vbus_stat : 4;  // Bq25798ChargerStatusVbusStat
        uint8_t chg_stat : 3;   // Bq25798ChargerStatusChargeStat
        uint8_t vbat_present_stat : 1;
        uint8_t dpdm_stat : 1;
        uint8_t treg_stat : 1;
        uint8_t : 3;
        uint8_t ico_stat : 2;  // Bq25798ChargerStatusIco
        uint8_t : 1;
        uint8_t prechg_timer_stat : 1;
        uint8_t trichg_timer_stat : 1;
        uint8_t chg_timer_stat : 1;
        uint8_t vsys_stat : 1;
        uint8_t adc_done_stat : 1;
        uint8_t acrb1_stat : 1;
        uint8_t acrb2_stat : 1;
        uint8_t ts_hot_stat : 1;
        uint8_t ts_warm_stat : 1;
        uint8_t ts_cool_stat : 1;
        uint8_t ts_cold_stat : 1;
        uint8_t vbat_otg_low_stat : 1;
        uint8_t : 3;
    };
} Bq25798ChargerStatus;

// Registers 0x20-0x21.
typedef union {
    uint8_t raw[2];
    struct __attribute__((packed)) {
        uint8_t vac1_ovp : 1;
        uint8_t vac2_ovp : 1;
        uint8_t conv_ocp : 1;
        uint8_t ibat_ocp : 1;
        uint8_t ibus_ocp : 1;
        uint8_t vbat_ovp : 1;
        uint8_t vbus_ovp : 1;
        uint8_t ibat_reg : 1;
        uint8_t : 2;
        uint8_t therm_shut : 1;
        uint8_t : 1;
        uint8_t otg_uvp : 1;
        uint8_t otg_ovp : 1;
        uint8_t vsys_ovp : 1;
        uint8_t vsys_short : 1;
    };
} Bq25798ChargerFault;

typedef struct {
    uint16_t bat_v;      // mV
    int16_t bat_i;       // mA, positive while charging
    uint16_t usb_v;      // mV
    uint16_t usb_i;      // mA
    uint16_t sys_v;      // mV
    float temp_bat_pct;  // thermistor, percent of REGN
    float temp_charger;  // die, degrees Celsius
} Bq25798AdcValues;

// Values of the SDRV_CTRL field.
typedef enum {
    Bq25798PowerIdle = 0,
    Bq25798PowerShutdown = 1,
    Bq25798PowerOff = 2,
    Bq25798PowerReset = 3,
} Bq25798PowerSwitch;

// Reads the part information; logs "ret: %u pn: %u rev: %u" (tag "bq25798").
// True only when the read succeeded and the part number is 3 (BQ25798).
bool bq25798_init(KeloHalI2cBusHandle* handle);
// REG_RST: every register back to its default.
bool bq25798_reset(KeloHalI2cBusHandle* handle);
// This board's configuration: watchdog off, only the VBUS-present flag drives
// INT, ADC continuous, power switch idle, PFM off in forward mode, battery
// current sensing on, JEITA and thermistor windows, input limit 500 mA.
// Individual transfer results are not reported: returns true.
bool bq25798_set_cfg(KeloHalI2cBusHandle* handle);
// ADC_EN = `enabled`, continuous conversion, 15-bit, no averaging.
bool bq25798_adc_enable(KeloHalI2cBusHandle* handle, bool enabled);
bool bq25798_get_charger_status(KeloHalI2cBusHandle* handle, Bq25798ChargerStatus* status);
bool bq25798_get_charger_fault(KeloHalI2cBusHandle* handle, Bq25798ChargerFault* fault);
// The four flag registers, 0x22 in bits 0-7. Reading clears them in the chip.
bool bq25798_get_charger_irq_flags(KeloHalI2cBusHandle* handle, uint32_t* flags);
// False when a read fails; the fields read before it stay set.
bool bq25798_get_adc_values(KeloHalI2cBusHandle* handle, Bq25798AdcValues* values);
// `value_ma` at most 3300 (else assertion failure), 10 mA steps. Returns true
// whatever the transfer gave.
bool bq25798_set_input_current_limit(KeloHalI2cBusHandle* handle, uint32_t value_ma);
// `value_ma` at most 5000 (else assertion failure), 10 mA steps.
bool bq25798_set_charge_current_limit(KeloHalI2cBusHandle* handle, uint32_t value_ma);
// `value_mv` at most 4200 (else assertion failure), 10 mV steps.
bool bq25798_set_charge_voltage_limit(KeloHalI2cBusHandle* handle, uint32_t value_mv);
// Read-modify-write of EN_CHG.
bool bq25798_charge_enable(KeloHalI2cBusHandle* handle, bool enabled);
// `mode` a Bq25798PowerSwitch (above 3 is an assertion failure), applied
// without the 10 s delay.
bool bq25798_power_switch(KeloHalI2cBusHandle* handle, Bq25798PowerSwitch mode);

// Bus primitives at 0x6B with the 50 ms timeout.
bool bq25798_read_reg_8(KeloHalI2cBusHandle* handle, uint8_t reg, uint8_t* value);
bool bq25798_write_reg_8(KeloHalI2cBusHandle* handle, uint8_t reg, uint8_t value);
// Register, high byte, low byte.
bool bq25798_write_reg_16(KeloHalI2cBusHandle* handle, uint8_t reg, uint16_t value);
bool bq25798_read_mem(KeloHalI2cBusHandle* handle, uint8_t reg, uint8_t* data, size_t size);

#ifdef __cplusplus
}
#endif
