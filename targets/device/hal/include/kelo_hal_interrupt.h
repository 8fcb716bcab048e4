// Interrupt registration by id, exception priorities, clock-security alarms.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KeloHalInterruptIdSdMmc1 = 0,
    KeloHalInterruptIdGPDMA1Channel0 = 1,
    KeloHalInterruptIdGPDMA1Channel1,
    KeloHalInterruptIdGPDMA1Channel2,
    KeloHalInterruptIdGPDMA1Channel3,
    KeloHalInterruptIdGPDMA1Channel4,
    KeloHalInterruptIdGPDMA1Channel5,
    KeloHalInterruptIdGPDMA1Channel6,
    KeloHalInterruptIdGPDMA1Channel7,
    KeloHalInterruptIdGPDMA1Channel8 = 9,
    KeloHalInterruptIdGPDMA1Channel9,
    KeloHalInterruptIdGPDMA1Channel10,
    KeloHalInterruptIdGPDMA1Channel11,
    KeloHalInterruptIdGPDMA1Channel12,
    KeloHalInterruptIdGPDMA1Channel13,
    KeloHalInterruptIdGPDMA1Channel14,
    KeloHalInterruptIdGPDMA1Channel15,
    KeloHalInterruptIdLPDMA1Channel0 = 17,
    KeloHalInterruptIdLPDMA1Channel1 = 18,
    KeloHalInterruptIdLPDMA1Channel2 = 19,
    KeloHalInterruptIdLPDMA1Channel3 = 20,
    KeloHalInterruptIdDMA2D = 21,
    KeloHalInterruptIdGPU2D = 22,
    KeloHalInterruptIdGPU2DError = 23,
    KeloHalInterruptIdUsart1 = 24,
    KeloHalInterruptIdUsart2 = 25,
    KeloHalInterruptIdUsart3 = 26,
    KeloHalInterruptIdUsart6 = 27,
    KeloHalInterruptIdUart4 = 28,
    KeloHalInterruptIdUart5 = 29,
    KeloHalInterruptIdRcc = 30,
    KeloHalInterruptIdLPUART1 = 31,
    KeloHalInterruptIdLPTIM1 = 32,
    KeloHalInterruptIdLPTIM2 = 33,
    KeloHalInterruptIdLPTIM3 = 34,
    KeloHalInterruptIdLPTIM4 = 35,
    KeloHalInterruptIdUCPD1 = 36,
    KeloHalInterruptIdUSBHS = 37,
    KeloHalInterruptIdMax = 38,
} KeloHalInterruptId;

typedef enum {
    KeloHalInterruptPriorityLowest = -3,
    KeloHalInterruptPriorityLower = -2,
    KeloHalInterruptPriorityLow = -1,
    KeloHalInterruptPriorityNormal = 0,
    KeloHalInterruptPriorityHigh = 1,
    KeloHalInterruptPriorityHigher = 2,
    KeloHalInterruptPriorityHighest = 3,
    KeloHalInterruptPriorityKamiSama = 6,
} KeloHalInterruptPriority;

typedef void (*KeloHalInterruptISR)(void* context);

// Exception priorities (tamper 0, PendSV 15, FPU line 15 with every cause
// masked), separate fault exceptions on. Logs "Init OK" (tag "KeloHalInterrupt").
void kelo_hal_interrupt_init(void);

// Registers (`isr` not NULL) or removes (`isr` NULL) the callback of `index` at
// `priority` (hardware priority 10 - priority). Registering clears the line's
// pending bit, sets its priority and enables it; removing disables the line and
// clears its pending bit before the entry is cleared. Fatal (code 2): index
// above 37, a priority other than -3..3 or 6, registering over a callback.
void kelo_hal_interrupt_set_isr_ex(KeloHalInterruptId index, KeloHalInterruptPriority priority,
                                   KeloHalInterruptISR isr, void* context);

// As above at Normal priority once the kernel runs, KamiSama before.
void kelo_hal_interrupt_set_isr(KeloHalInterruptId index, KeloHalInterruptISR isr, void* context);

// NVIC line (IRQ number) of `index`; fatal above 37.
int kelo_hal_interrupt_get_irqn(KeloHalInterruptId index);

// Short name of `exception_number` for the crash report ("HardFault",
// "USART2", "GPDMA1_Channel0"), or NULL where the table has none.
const char* kelo_hal_interrupt_get_name(uint8_t exception_number);

// Vector handlers owned by this layer (the vector table names them).
void NMI_Handler(void);
void DebugMon_Handler(void);
void FPU_IRQHandler(void);
void TAMP_IRQHandler(void);
void KeloSysTick_Handler(void);
void SDMMC1_IRQHandler(void);
void GPDMA1_Channel0_IRQHandler(void);
void GPDMA1_Channel1_IRQHandler(void);
void GPDMA1_Channel2_IRQHandler(void);
void GPDMA1_Channel3_IRQHandler(void);
void GPDMA1_Channel4_IRQHandler(void);
void GPDMA1_Channel5_IRQHandler(void);
void GPDMA1_Channel6_IRQHandler(void);
void GPDMA1_Channel7_IRQHandler(void);
void GPDMA1_Channel8_IRQHandler(void);
void GPDMA1_Channel9_IRQHandler(void);
void GPDMA1_Channel10_IRQHandler(void);
void GPDMA1_Channel11_IRQHandler(void);
void GPDMA1_Channel12_IRQHandler(void);
void GPDMA1_Channel13_IRQHandler(void);
void GPDMA1_Channel14_IRQHandler(void);
void GPDMA1_Channel15_IRQHandler(void);
void LPDMA1_Channel0_IRQHandler(void);
void LPDMA1_Channel1_IRQHandler(void);
void LPDMA1_Channel2_IRQHandler(void);
void LPDMA1_Channel3_IRQHandler(void);
void DMA2D_IRQHandler(void);
void USART1_IRQHandler(void);
void USART2_IRQHandler(void);
void USART3_IRQHandler(void);
void USART6_IRQHandler(void);
void UART4_IRQHandler(void);
void UART5_IRQHandler(void);
void RCC_IRQHandler(void);
void LPUART1_IRQHandler(void);
void LPTIM1_IRQHandler(void);
void LPTIM2_IRQHandler(void);
void LPTIM3_IRQHandler(void);
void LPTIM4_IRQHandler(void);
void UCPD1_IRQHandler(void);
void OTG_HS_IRQHandler(void);

#ifdef __cplusplus
}
#endif
