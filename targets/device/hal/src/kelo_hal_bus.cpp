#include "kelo_hal_bus.h"

#include <mmio/mmio.h>

#include "kelo/base.h"
#include "kelo/check.h"
#include "stm32u5.h"

namespace {

struct BusGroup {
    uint8_t first;  // marker id of the group
    uint8_t last;
    uintptr_t enr;
    uintptr_t rstr;
    bool apb;
};

constexpr BusGroup kGroups[] = {
    {0, 14, RCC_AHB1ENR, RCC_AHB1RSTR, false},   {15, 38, RCC_AHB2ENR1, RCC_AHB2RSTR1, false},
    {39, 47, RCC_AHB3ENR, RCC_AHB3RSTR, false},  {48, 53, RCC_AHB2ENR2, RCC_AHB2RSTR2, false},
    {54, 70, RCC_APB1ENR1, RCC_APB1RSTR1, true}, {71, 77, RCC_APB1ENR2, RCC_APB1RSTR2, true},
    {78, 87, RCC_APB2ENR, RCC_APB2RSTR, true},   {88, 99, RCC_APB3ENR, RCC_APB3RSTR, true},
};

// Bit of each id in its group's enable and reset registers (RM0456 RCC map);
// 0xFF marks group markers and ids without a clock bit.
constexpr uint8_t kNone = 0xFF;
constexpr uint8_t kBits[KeloHalBusMax] = {
    // AHB1: marker, GPDMA1 0, CORDIC 1, FMAC 2, MDF1 3, FLASH 8, CRC 12, JPEG 15, TSC 16, RAMCFG
    // 17,
    // DMA2D 18, GFXMMU 19, GPU2D 20, DCACHE2 21, GTZC1 24
    kNone,
    0,
    1,
    2,
    3,
    8,
    12,
    15,
    16,
    17,
    18,
    19,
    20,
    21,
    24,
    // AHB2 (first): marker, GPIOA..J 0-9, ADC12 10, DCMI_PSSI 12, OTG 14, OTGHSPHY 15, AES 16, RNG
    // 18,
    // HASH 17, OCTOSPIM 21, PKA 19, SDMMC1 27, SDMMC2 28, SRAM2 30, SRAM3 31
    kNone,
    0,
    1,
    2,
    3,
    4,
    5,
    6,
    7,
    8,
    9,
    10,
    12,
    14,
    15,
    16,
    18,
    17,
    21,
    19,
    27,
    28,
    30,
    31,
    // AHB3: marker, LPGPIO1 0, PWR 2, ADC4 5, DAC1 6, LPDMA1 9, ADF1 10, GTZC2 12, SRAM4 31
    kNone,
    0,
    2,
    5,
    6,
    9,
    10,
    12,
    31,
    // AHB2 (second): marker, FMC 0, OCTOSPI1 4, OCTOSPI2 8, HSPI1 12, SRAM5 0 (no reset bit: none)
    kNone,
    0,
    4,
    8,
    12,
    kNone,
    // APB1 (first): marker, TIM2 0 .. TIM7 5, WWDG 11, SPI2 14, USART2 17, USART3 18, UART4 19,
    // UART5 20,
    // I2C1 21, I2C2 22, CRS 24, USART6 25
    kNone,
    0,
    1,
    2,
    3,
    4,
    5,
    11,
    14,
    17,
    18,
    19,
    20,
    21,
    22,
    24,
    25,
    // APB1 (second): marker, I2C4 1, LPTIM2 5, I2C5 6, UCPD1 23, FDCAN1 9, I2C6 7
    kNone,
    1,
    5,
    6,
    23,
    9,
    7,
    // APB2: marker, TIM1 11, SPI1 12, TIM8 13, USART1 14, TIM15 16, TIM16 17, TIM17 18, SAI1 21,
    // SAI2 22
    kNone,
    11,
    12,
    13,
    14,
    16,
    17,
    18,
    21,
    22,
    // APB3: marker, SYSCFG 1, SPI3 5, LPUART1 6, I2C3 7, LPTIM1 11, LPTIM3 12, LPTIM4 13, OPAMP 14,
    // COMP 15, VREF 20, RTCAPB 21
    kNone,
    1,
    5,
    6,
    7,
    11,
    12,
    13,
    14,
    15,
    20,
    21,
};

const BusGroup& group_of(KeloHalBus bus) {
    kelo_check((unsigned)bus < KeloHalBusMax);
    for (const BusGroup& g : kGroups) {
        if (bus >= g.first && bus <= g.last)
            return g;
    }
    kelo_crash(KELO_CRASH_CODE_CHECK);
}

uint32_t mask_of(KeloHalBus bus) {
    uint8_t bit = kBits[bus];
    return bit == kNone ? 0 : (1u << bit);
}

// Runs `change` on the bus's register group and bit with interrupts masked; a
// bus without a bit of its own is left alone.
template <typename Change>
void change_bus(KeloHalBus bus, Change change) {
    const BusGroup& g = group_of(bus);
    uint32_t mask = mask_of(bus);
    if (!mask)
        return;
    KELO_CRITICAL_ENTER();
    change(g, mask);
    KELO_CRITICAL_EXIT();
}

}  // namespace

extern "C" {

void kelo_hal_bus_enable(KeloHalBus bus) {
    change_bus(bus, [](const BusGroup& g, uint32_t mask) {
        if (g.apb) {
            // A second enable means two drivers claim the same peripheral.
            kelo_check(!(mmio_read32(g.enr) & mask));
            kelo_check((mmio_read32(g.rstr) & mask) == mask);
        }
        mmio_set_bits32(g.enr, mask);
        (void)mmio_read32(g.enr);
        mmio_clear_bits32(g.rstr, mask);
    });
}

void kelo_hal_bus_disable(KeloHalBus bus) {
    change_bus(bus, [](const BusGroup& g, uint32_t mask) {
        mmio_set_bits32(g.rstr, mask);
        mmio_clear_bits32(g.enr, mask);
    });
}

void kelo_hal_bus_reset(KeloHalBus bus) {
    change_bus(bus, [](const BusGroup& g, uint32_t mask) {
        mmio_set_bits32(g.rstr, mask);
        mmio_clear_bits32(g.rstr, mask);
    });
}

bool kelo_hal_bus_is_enabled(KeloHalBus bus) {
    const BusGroup& g = group_of(bus);
    uint32_t mask = mask_of(bus);
    return mask && (mmio_read32(g.enr) & mask);
}

void kelo_hal_bus_init_early(void) {
    KELO_CRITICAL_ENTER();
    mmio_write32(RCC_APB1RSTR1, 0xFFFFFFFFu);
    mmio_write32(RCC_APB1RSTR2, 0xFFFFFFFFu);
    mmio_write32(RCC_APB2RSTR, 0xFFFFFFFFu);
    mmio_write32(RCC_APB3RSTR, 0xFFFFFFFFu);
    mmio_write32(RCC_APB1ENR1, 0);
    mmio_write32(RCC_APB1ENR2, 0);
    mmio_write32(RCC_APB2ENR, 0);
    mmio_write32(RCC_APB3ENR, 0);
    KELO_CRITICAL_EXIT();
}

void kelo_hal_bus_deinit_early(void) {
    kelo_hal_bus_init_early();
}

}  // extern "C"
