/*
 * Drives the BQ25798 charger through its registers over I2C. Bit-level settings are built in
 * unions that overlay bit fields on a register byte, then sent through small bus helpers, which
 * also hold the null check on the handle. Where the other bits of a register must survive, it is
 * read, changed and written back; otherwise the whole byte is written. Status, flags and
 * measurements are fetched as bursts of consecutive registers. No state is kept here, so the
 * chip's registers are the only memory between calls, and bq25798_reset discards what
 * bq25798_set_cfg wrote.
 */
#include "bq25798.h"

#include "kelo/check.h"
#include "kelo/log.h"

#define TAG "bq25798"

namespace {

// Register addresses (BQ25798 register map).
enum : uint8_t {
    // A value or burst wider than one byte is named by its lowest address, which holds the high
    // byte of a 16-bit value: the charge voltage limit occupies 0x01 and 0x02.
    kRegChargeVoltageLimit = 0x01,
    kRegChargeCurrentLimit = 0x03,
    kRegInputCurrentLimit = 0x06,
    kRegTerminationControl = 0x09,
    kRegChargerControl0 = 0x0F,
    kRegChargerControl1 = 0x10,
    kRegChargerControl2 = 0x11,
    kRegChargerControl3 = 0x12,
    kRegChargerControl5 = 0x14,
    kRegNtcControl0 = 0x17,
    kRegNtcControl1 = 0x18,
    kRegChargerStatus0 = 0x1B,
    kRegFaultStatus0 = 0x20,
    kRegChargerFlag0 = 0x22,
    kRegChargerMask0 = 0x28,
    kRegChargerMask1 = 0x29,
    kRegChargerMask2 = 0x2A,
    kRegChargerMask3 = 0x2B,
    kRegAdcControl = 0x2E,
    kRegIbusAdc = 0x31,
    kRegVbatAdc = 0x3B,
    kRegPartInformation = 0x48,
};

// These unions rely on the compiler placing the first bit field at bit 0, so the order of fields
// is the layout of the register and unnamed fields must stay to hold the later ones in place. Here
// iterm fills bits 0-4, which puts reg_rst at bit 6.
union Bq25798Reg09TerminationControl {
    uint8_t raw;
    struct {
        uint8_t iterm : 5;
        uint8_t stop_wd_chg : 1;
        uint8_t reg_rst : 1;
        uint8_t : 1;
    };
};

union Bq25798Reg0FChargerControl0 {
    uint8_t raw;
    struct {
        uint8_t en_backup : 1;
        uint8_t en_term : 1;
        uint8_t en_hiz : 1;
        uint8_t force_ico : 1;
        uint8_t en_ico : 1;
        uint8_t en_chg : 1;
        uint8_t force_ibatdis : 1;
        uint8_t en_auto_ibatdis : 1;
    };
};

union Bq25798Reg10ChargerControl1 {
    uint8_t raw;
    struct {
        uint8_t watchdog : 3;
        uint8_t wd_rst : 1;
        uint8_t vac_ovp : 2;
        uint8_t vbus_backup : 2;
    };
};

// sdrv_ctrl sits in bits 1-2 and takes a Bq25798PowerSwitch value, so 3 shows up in the byte as
// 0x06.
union Bq25798Reg11ChargerControl2 {
    uint8_t raw;
    struct {
        uint8_t sdrv_dly : 1;
        uint8_t sdrv_ctrl : 2;
        uint8_t hvdcp_en : 1;
        uint8_t en_9v : 1;
        uint8_t en_12v : 1;
        uint8_t auto_indet_en : 1;
        uint8_t force_indet : 1;
    };
};

union Bq25798Reg12ChargerControl3 {
    uint8_t raw;
    struct {
        uint8_t dis_fwd_ooa : 1;
        uint8_t dis_otg_ooa : 1;
        uint8_t dis_ldo : 1;
        uint8_t wkup_dly : 1;
        uint8_t pfm_fwd_dis : 1;
        uint8_t pfm_otg_dis : 1;
        uint8_t en_otg : 1;
        uint8_t dis_acdrv : 1;
    };
};

union Bq25798Reg14ChargerControl5 {
    uint8_t raw;
    struct {
        uint8_t en_batoc : 1;
        uint8_t en_extilim : 1;
        uint8_t en_iindpm : 1;
        uint8_t ibat_reg : 2;
        uint8_t en_ibat : 1;
        uint8_t : 1;
        uint8_t sfet_present : 1;
    };
};

union Bq25798Reg17NtcControl0 {
    uint8_t raw;
    struct {
        uint8_t : 1;
        uint8_t jeita_isetc : 2;
        uint8_t jeita_iseth : 2;
        uint8_t jeita_vset : 3;
    };
};

union Bq25798Reg18NtcControl1 {
    uint8_t raw;
    struct {
        uint8_t ts_ignore : 1;
        uint8_t bcold : 1;
        uint8_t bhot : 2;
        uint8_t ts_warm : 2;
        uint8_t ts_cool : 2;
    };
};

union Bq25798Reg2EADCControl {
    uint8_t raw;
    struct {
        uint8_t : 2;
        uint8_t adc_avg_init : 1;
        uint8_t adc_avg : 1;
        uint8_t adc_sample : 2;
        uint8_t adc_rate : 1;
        uint8_t adc_en : 1;
    };
};

// The part number is in bits 3-5: 0x19 splits into pn 3 and dev_rev 1.
union Bq25798Reg48PartInformation {
    uint8_t raw;
    struct {
        uint8_t dev_rev : 3;
        uint8_t pn : 3;
        uint8_t : 2;
    };
};

// The burst reads take their length from raw, so the bit fields must not outgrow it. Fields
// totalling more than 40 or 16 bits would enlarge the union and stop the build here.
static_assert(sizeof(Bq25798ChargerStatus) == 5);
static_assert(sizeof(Bq25798ChargerFault) == 2);

// The chip stores the high byte at the lower address: 0x13, 0x88 gives 0x1388, which is 5000.
uint16_t be16(const uint8_t* bytes) {
    return (uint16_t)((bytes[0] << 8) | bytes[1]);
}

}  // namespace

bool bq25798_read_reg_8(KeloHalI2cBusHandle* handle, uint8_t reg, uint8_t* value) {
    kelo_assert(handle);
    kelo_assert(value);
    return kelo_hal_i2c_read_reg_8(handle, BQ25798_I2C_ADDRESS, reg, value, BQ25798_I2C_TIMEOUT_MS);
}

bool bq25798_write_reg_8(KeloHalI2cBusHandle* handle, uint8_t reg, uint8_t value) {
    kelo_assert(handle);
    return kelo_hal_i2c_write_reg_8(handle, BQ25798_I2C_ADDRESS, reg, value,
                                    BQ25798_I2C_TIMEOUT_MS);
}

bool bq25798_write_reg_16(KeloHalI2cBusHandle* handle, uint8_t reg, uint16_t value) {
    kelo_assert(handle);
    return kelo_hal_i2c_write_reg_16(handle, BQ25798_I2C_ADDRESS, reg, value,
                                     BQ25798_I2C_TIMEOUT_MS);
}

bool bq25798_read_mem(KeloHalI2cBusHandle* handle, uint8_t reg, uint8_t* data, size_t size) {
    kelo_assert(handle);
    kelo_assert(data);
    return kelo_hal_i2c_read_mem(handle, BQ25798_I2C_ADDRESS, reg, data, size,
                                 BQ25798_I2C_TIMEOUT_MS);
}

bool bq25798_init(KeloHalI2cBusHandle* handle) {
    Bq25798Reg48PartInformation info = {};
    bool ret = bq25798_read_reg_8(handle, kRegPartInformation, &info.raw);
    KELO_LOG_I(TAG, "ret: %u pn: %u rev: %u", ret, info.pn, info.dev_rev);
    // ret is tested first, so after a failed read the result is false whatever info holds.
    return ret && info.pn == BQ25798_PART_NUMBER;
}

bool bq25798_reset(KeloHalI2cBusHandle* handle) {
    Bq25798Reg09TerminationControl reg = {};
    // The other bits go out as zero and need no preserving, because the reset returns this
    // register to its default too.
    reg.reg_rst = 1;
    return bq25798_write_reg_8(handle, kRegTerminationControl, reg.raw);
}

bool bq25798_set_cfg(KeloHalI2cBusHandle* handle) {
    Bq25798Reg10ChargerControl1 control1 = {};
    bq25798_read_reg_8(handle, kRegChargerControl1, &control1.raw);
    // The read before this keeps vac_ovp and vbus_backup. Watchdog 0 stops the timer; left running
    // without service, it would put charger settings back to their defaults.
    control1.wd_rst = 1;
    control1.watchdog = 0;
    bq25798_write_reg_8(handle, kRegChargerControl1, control1.raw);

    // Only a change of VBUS presence pulls INT.
    bq25798_write_reg_8(handle, kRegChargerMask0, 0xFE);
    bq25798_write_reg_8(handle, kRegChargerMask1, 0xFF);
    bq25798_write_reg_8(handle, kRegChargerMask2, 0xFF);
    bq25798_write_reg_8(handle, kRegChargerMask3, 0xFF);

    Bq25798Reg2EADCControl adc = {};
    // The fields left at 0 select the conversion mode, so the byte is 0x80, the same one
    // bq25798_adc_enable writes for true.
    adc.adc_en = 1;
    bq25798_write_reg_8(handle, kRegAdcControl, adc.raw);

    // Clears the whole register, so auto_indet_en and the other input detection bits go off along
    // with the power switch control.
    bq25798_write_reg_8(handle, kRegChargerControl2, 0x00);

    Bq25798Reg12ChargerControl3 control3 = {};
    bq25798_read_reg_8(handle, kRegChargerControl3, &control3.raw);
    control3.pfm_fwd_dis = 1;
    bq25798_write_reg_8(handle, kRegChargerControl3, control3.raw);

    Bq25798Reg14ChargerControl5 control5 = {};
    bq25798_read_reg_8(handle, kRegChargerControl5, &control5.raw);
    // Only these three fields change; en_iindpm and ibat_reg stay as read. A register at 0x16
    // drops to 0x14 without en_extilim, then becomes 0xB4 with bits 5 and 7 set.
    control5.en_extilim = 0;
    control5.en_ibat = 1;
    control5.sfet_present = 1;
    bq25798_write_reg_8(handle, kRegChargerControl5, control5.raw);

    Bq25798Reg17NtcControl0 ntc0 = {};
    // Written whole, without a read: 3 in bits 5-7, 2 in bits 3-4 and 1 in bits 1-2 give 0x60 +
    // 0x10 + 0x02 = 0x72.
    ntc0.jeita_vset = 3;
    ntc0.jeita_iseth = 2;
    ntc0.jeita_isetc = 1;
    bq25798_write_reg_8(handle, kRegNtcControl0, ntc0.raw);

    Bq25798Reg18NtcControl1 ntc1 = {};
    // ts_warm 3 in bits 4-5 and bhot 1 in bits 2-3 give 0x34. ts_ignore must stay 0 for the
    // thermistor to have any effect on charging.
    ntc1.ts_cool = 0;
    ntc1.ts_warm = 3;
    ntc1.bhot = 1;
    ntc1.bcold = 0;
    ntc1.ts_ignore = 0;
    bq25798_write_reg_8(handle, kRegNtcControl1, ntc1.raw);

    bq25798_set_input_current_limit(handle, 500);
    return true;
}

bool bq25798_adc_enable(KeloHalI2cBusHandle* handle, bool enabled) {
    Bq25798Reg2EADCControl adc = {};
    adc.adc_en = enabled ? 1 : 0;
    return bq25798_write_reg_8(handle, kRegAdcControl, adc.raw);
}

bool bq25798_get_charger_status(KeloHalI2cBusHandle* handle, Bq25798ChargerStatus* status) {
    kelo_assert(status);
    // The bytes land in address order and the bit fields decode them in place: the top three bits
    // of 0x1C, for example, are read as chg_stat.
    return bq25798_read_mem(handle, kRegChargerStatus0, status->raw, sizeof(status->raw));
}

bool bq25798_get_charger_fault(KeloHalI2cBusHandle* handle, Bq25798ChargerFault* fault) {
    kelo_assert(fault);
    return bq25798_read_mem(handle, kRegFaultStatus0, fault->raw, sizeof(fault->raw));
}

bool bq25798_get_charger_irq_flags(KeloHalI2cBusHandle* handle, uint32_t* flags) {
    kelo_assert(flags);
    // The four bytes are joined lowest address first, the opposite of be16, so 0x25 ends up in
    // bits 24-31. As the read clears the flags, a caller has to handle every bit it needs from
    // this one value.
    uint8_t bytes[4] = {};
    bool ok = bq25798_read_mem(handle, kRegChargerFlag0, bytes, sizeof(bytes));
    *flags = (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) | ((uint32_t)bytes[2] << 16) |
             ((uint32_t)bytes[3] << 24);
    return ok;
}

bool bq25798_get_adc_values(KeloHalI2cBusHandle* handle, Bq25798AdcValues* values) {
    kelo_assert(values);
    // Six bytes cover 0x31-0x36; a second burst starts at 0x3B because the registers in between
    // are not used.
    uint8_t bus[6];
    if (!bq25798_read_mem(handle, kRegIbusAdc, bus, sizeof(bus)))
        return false;
    values->usb_i = be16(&bus[0]);
    // The cast restores the sign that be16 drops: 0xFF9C is 65436 unsigned but -100 mA here.
    values->bat_i = (int16_t)be16(&bus[2]);
    values->usb_v = be16(&bus[4]);

    uint8_t bat[8];
    if (!bq25798_read_mem(handle, kRegVbatAdc, bat, sizeof(bat)))
        return false;
    values->bat_v = be16(&bat[0]);
    values->sys_v = be16(&bat[2]);
    // One step is 100/1024 percent, so a raw 512 reads as 50 %.
    values->temp_bat_pct = (float)be16(&bat[4]) * 0.0976563f;
    values->temp_charger = (float)be16(&bat[6]) * 0.5f;
    return true;
}

bool bq25798_set_input_current_limit(KeloHalI2cBusHandle* handle, uint32_t value_ma) {
    // Checked before the division and the narrowing cast. The division rounds down: 3300 mA is
    // sent as 330, and 505 mA as 50, which means 500 mA.
    kelo_assert(value_ma <= BQ25798_INPUT_CURRENT_LIMIT_MAX_MA);
    bq25798_write_reg_16(handle, kRegInputCurrentLimit, (uint16_t)(value_ma / 10u));
    return true;
}

bool bq25798_set_charge_current_limit(KeloHalI2cBusHandle* handle, uint32_t value_ma) {
    kelo_assert(value_ma <= BQ25798_CHARGE_CURRENT_LIMIT_MAX_MA);
    // The field is 9 bits wide. The largest accepted value, 5000 mA, gives 500 and fits below
    // 0x1FF, so the mask alters no value that passed the assertion.
    return bq25798_write_reg_16(handle, kRegChargeCurrentLimit,
                                (uint16_t)((value_ma / 10u) & 0x1FFu));
}

bool bq25798_set_charge_voltage_limit(KeloHalI2cBusHandle* handle, uint32_t value_mv) {
    kelo_assert(value_mv <= BQ25798_CHARGE_VOLTAGE_LIMIT_MAX_MV);
    // 4200 mV gives 420, well inside the 11-bit mask.
    return bq25798_write_reg_16(handle, kRegChargeVoltageLimit,
                                (uint16_t)((value_mv / 10u) & 0x7FFu));
}

bool bq25798_charge_enable(KeloHalI2cBusHandle* handle, bool enabled) {
    Bq25798Reg0FChargerControl0 control0 = {};
    // A failed read must end the call here: writing back the zeroed image would also clear
    // en_term, en_ico and the other fields. With a good read, 0xA2 becomes 0x82 when charging is
    // disabled.
    if (!bq25798_read_reg_8(handle, kRegChargerControl0, &control0.raw))
        return false;
    control0.en_chg = enabled ? 1 : 0;
    return bq25798_write_reg_8(handle, kRegChargerControl0, control0.raw);
}

bool bq25798_power_switch(KeloHalI2cBusHandle* handle, Bq25798PowerSwitch mode) {
    // The field is two bits wide, so without this check a mode of 4 would be cut down to 0 and act
    // as idle.
    kelo_assert((uint32_t)mode <= Bq25798PowerReset);
    Bq25798Reg11ChargerControl2 control2 = {};
    if (!bq25798_read_reg_8(handle, kRegChargerControl2, &control2.raw))
        return false;
    // Setting sdrv_dly skips the chip's wait, so the mode takes effect with this write and
    // Bq25798PowerReset may cut the system's own power before the function returns.
    control2.sdrv_dly = 1;
    control2.sdrv_ctrl = (uint8_t)mode;
    return bq25798_write_reg_8(handle, kRegChargerControl2, control2.raw);
}
