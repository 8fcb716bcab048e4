// Peripheral clock and reset control (RCC enable and reset registers).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One id per peripheral clock. Groups by id: 0-14 AHB1, 15-38 AHB2 (first
// register), 39-47 AHB3, 48-53 AHB2 (second register), 54-70 APB1 (first),
// 71-77 APB1 (second), 78-87 APB2, 88-99 APB3. The first id of each group is a
// marker with no clock bit.
typedef enum {
    KeloHalBusAHB1_GRP1 = 0,
    KeloHalBusGPDMA1 = 1,
    KeloHalBusCORDIC = 2,
    KeloHalBusFMAC = 3,
    KeloHalBusMDF1 = 4,
    KeloHalBusFLASH = 5,
    KeloHalBusCRC = 6,
    KeloHalBusJPEG = 7,
    KeloHalBusTSC = 8,
    KeloHalBusRAMCFG = 9,
    KeloHalBusDMA2D = 10,
    KeloHalBusGFXMMU = 11,
    KeloHalBusGPU2D = 12,
    KeloHalBusDCACHE2 = 13,
    KeloHalBusGTZC1 = 14,
    KeloHalBusAHB2_GRP1 = 15,
    KeloHalBusGPIOA = 16,
    KeloHalBusGPIOB = 17,
    KeloHalBusGPIOC = 18,
    KeloHalBusGPIOD = 19,
    KeloHalBusGPIOE = 20,
    KeloHalBusGPIOF = 21,
    KeloHalBusGPIOG = 22,
    KeloHalBusGPIOH = 23,
    KeloHalBusGPIOI = 24,
    KeloHalBusGPIOJ = 25,
    KeloHalBusADC12 = 26,
    KeloHalBusDCMI_PSSI = 27,
    KeloHalBusOTG = 28,
    KeloHalBusOTGHSPHY = 29,
    KeloHalBusAES = 30,
    KeloHalBusRNG = 31,
    KeloHalBusHASH = 32,
    KeloHalBusOCTOSPIM = 33,
    KeloHalBusPKA = 34,
    KeloHalBusSDMMC1 = 35,
    KeloHalBusSDMMC2 = 36,
    KeloHalBusSRAM2 = 37,
    KeloHalBusSRAM3 = 38,
    KeloHalBusAHB3_GRP1 = 39,
    KeloHalBusLPGPIO1 = 40,
    KeloHalBusPWR = 41,
    KeloHalBusADC4 = 42,
    KeloHalBusDAC1 = 43,
    KeloHalBusLPDMA1 = 44,
    KeloHalBusADF1 = 45,
    KeloHalBusGTZC2 = 46,
    KeloHalBusSRAM4 = 47,
    KeloHalBusAHB2_GRP2 = 48,
    KeloHalBusFMC = 49,
    KeloHalBusOCTOSPI1 = 50,
    KeloHalBusOCTOSPI2 = 51,
    KeloHalBusHSPI1 = 52,
    KeloHalBusSRAM5 = 53,
    KeloHalBusAPB1_GRP1 = 54,
    KeloHalBusTIM2 = 55,
    KeloHalBusTIM3 = 56,
    KeloHalBusTIM4 = 57,
    KeloHalBusTIM5 = 58,
    KeloHalBusTIM6 = 59,
    KeloHalBusTIM7 = 60,
    KeloHalBusWWDG = 61,
    KeloHalBusSPI2 = 62,
    KeloHalBusUSART2 = 63,
    KeloHalBusUSART3 = 64,
    KeloHalBusUART4 = 65,
    KeloHalBusUART5 = 66,
    KeloHalBusI2C1 = 67,
    KeloHalBusI2C2 = 68,
    KeloHalBusCRS = 69,
    KeloHalBusUSART6 = 70,
    KeloHalBusAPB1_GRP2 = 71,
    KeloHalBusI2C4 = 72,
    KeloHalBusLPTIM2 = 73,
    KeloHalBusI2C5 = 74,
    KeloHalBusUCPD1 = 75,
    KeloHalBusFDCAN1 = 76,
    KeloHalBusI2C6 = 77,
    KeloHalBusAPB2_GRP1 = 78,
    KeloHalBusTIM1 = 79,
    KeloHalBusSPI1 = 80,
    KeloHalBusTIM8 = 81,
    KeloHalBusUSART1 = 82,
    KeloHalBusTIM15 = 83,
    KeloHalBusTIM16 = 84,
    KeloHalBusTIM17 = 85,
    KeloHalBusSAI1 = 86,
    KeloHalBusSAI2 = 87,
    KeloHalBusAPB3_GRP1 = 88,
    KeloHalBusSYSCFG = 89,
    KeloHalBusSPI3 = 90,
    KeloHalBusLPUART1 = 91,
    KeloHalBusI2C3 = 92,
    KeloHalBusLPTIM1 = 93,
    KeloHalBusLPTIM3 = 94,
    KeloHalBusLPTIM4 = 95,
    KeloHalBusOPAMP = 96,
    KeloHalBusCOMP = 97,
    KeloHalBusVREF = 98,
    KeloHalBusRTCAPB = 99,
    KeloHalBusMax = 100,
} KeloHalBus;

// Enables the clock of `bus` and releases its reset. An APB peripheral whose
// clock is already on, or that is not held in reset, is a fatal check (it means
// two drivers claim it); AHB peripherals may be enabled twice. Ids above 99 are
// fatal; group markers do nothing. Runs in a critical section.
void kelo_hal_bus_enable(KeloHalBus bus);

// Puts `bus` in reset and stops its clock. Same id rules as enable.
void kelo_hal_bus_disable(KeloHalBus bus);

// Pulses the reset of `bus`. Same id rules as enable.
void kelo_hal_bus_reset(KeloHalBus bus);

// True when the clock of `bus` is on (group markers: false).
bool kelo_hal_bus_is_enabled(KeloHalBus bus);

// Early set-up: every APB peripheral held in reset with its clock off.
void kelo_hal_bus_init_early(void);
void kelo_hal_bus_deinit_early(void);

#ifdef __cplusplus
}
#endif
