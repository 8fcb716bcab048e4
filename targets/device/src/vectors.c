/* The vector table of the image, in the chip's order (index = exception
 * number). Every handler that no module defines is a weak alias of
 * Default_Handler, as on the device. */
#include <stddef.h>

#include "device_image.h"
#include "mmio/cpu.h"

/* Unused or unhandled vectors end here: an endless wait that writes nothing. */
void Default_Handler(void) {
    /* Returning would resume the interrupted code, and a source that still asserts its request
       would bring the handler straight back. Staying here keeps the exception active on the chip,
       so exceptions of the same or lower priority stay blocked while more urgent ones still
       preempt and then return into the loop. */
    for (;;) {
        /* WFI can complete without this handler having anything to do, for example after a more
           urgent interrupt was served, so it has to sit inside the loop. */
        cpu_wfi();
    }
}

/* A normal definition of the same name in any linked module replaces the weak one at link time,
   with no edit here. The alias attribute needs its target defined in the same translation unit, so
   Default_Handler has to stay in this file. A misspelt handler name in a module still links, and
   its vector silently keeps ending in Default_Handler. The semicolon is part of the macro because
   the lists below put no separator between their entries. */
#define KELO_WEAK_HANDLER(name) void name(void) __attribute__((weak, alias("Default_Handler")));

/* This list only produces the weak declarations; the table spells out its core entries by hand
   because reserved slots lie between them, so a name added here does not reach the table by
   itself. Order does not matter here, unlike in the line list. The tick entry is
   KeloSysTick_Handler, so a function called SysTick_Handler is not reached through this table. */
#define KELO_CORE_HANDLERS(X) \
    X(NMI_Handler)            \
    X(HardFault_Handler)      \
    X(MemManage_Handler)      \
    X(BusFault_Handler)       \
    X(UsageFault_Handler)     \
    X(SecureFault_Handler)    \
    X(SVC_Handler)            \
    X(DebugMon_Handler)       \
    X(PendSV_Handler)         \
    X(KeloSysTick_Handler)

/* Device interrupt lines 0 to 131. */
#define KELO_LINE_HANDLERS(X)      \
    X(WWDG_IRQHandler)             \
    X(PVD_PVM_IRQHandler)          \
    X(RTC_IRQHandler)              \
    X(RTC_S_IRQHandler)            \
    X(TAMP_IRQHandler)             \
    X(RAMCFG_IRQHandler)           \
    X(FLASH_IRQHandler)            \
    X(FLASH_S_IRQHandler)          \
    X(GTZC_IRQHandler)             \
    X(RCC_IRQHandler)              \
    X(RCC_S_IRQHandler)            \
    X(EXTI0_IRQHandler)            \
    X(EXTI1_IRQHandler)            \
    X(EXTI2_IRQHandler)            \
    X(EXTI3_IRQHandler)            \
    X(EXTI4_IRQHandler)            \
    X(EXTI5_IRQHandler)            \
    X(EXTI6_IRQHandler)            \
    X(EXTI7_IRQHandler)            \
    X(EXTI8_IRQHandler)            \
    X(EXTI9_IRQHandler)            \
    X(EXTI10_IRQHandler)           \
    X(EXTI11_IRQHandler)           \
    X(EXTI12_IRQHandler)           \
    X(EXTI13_IRQHandler)           \
    X(EXTI14_IRQHandler)           \
    X(EXTI15_IRQHandler)           \
    X(IWDG_IRQHandler)             \
    X(SAES_IRQHandler)             \
    X(GPDMA1_Channel0_IRQHandler)  \
    X(GPDMA1_Channel1_IRQHandler)  \
    X(GPDMA1_Channel2_IRQHandler)  \
    X(GPDMA1_Channel3_IRQHandler)  \
    X(GPDMA1_Channel4_IRQHandler)  \
    X(GPDMA1_Channel5_IRQHandler)  \
    X(GPDMA1_Channel6_IRQHandler)  \
    X(GPDMA1_Channel7_IRQHandler)  \
    X(ADC1_IRQHandler)             \
    X(DAC1_IRQHandler)             \
    X(FDCAN1_IT0_IRQHandler)       \
    X(FDCAN1_IT1_IRQHandler)       \
    X(TIM1_BRK_IRQHandler)         \
    X(TIM1_UP_IRQHandler)          \
    X(TIM1_TRG_COM_IRQHandler)     \
    X(TIM1_CC_IRQHandler)          \
    X(TIM2_IRQHandler)             \
    X(TIM3_IRQHandler)             \
    X(TIM4_IRQHandler)             \
    X(TIM5_IRQHandler)             \
    X(TIM6_IRQHandler)             \
    X(TIM7_IRQHandler)             \
    X(TIM8_BRK_IRQHandler)         \
    X(TIM8_UP_IRQHandler)          \
    X(TIM8_TRG_COM_IRQHandler)     \
    X(TIM8_CC_IRQHandler)          \
    X(I2C1_EV_IRQHandler)          \
    X(I2C1_ER_IRQHandler)          \
    X(I2C2_EV_IRQHandler)          \
    X(I2C2_ER_IRQHandler)          \
    X(SPI1_IRQHandler)             \
    X(SPI2_IRQHandler)             \
    X(USART1_IRQHandler)           \
    X(USART2_IRQHandler)           \
    X(USART3_IRQHandler)           \
    X(UART4_IRQHandler)            \
    X(UART5_IRQHandler)            \
    X(LPUART1_IRQHandler)          \
    X(LPTIM1_IRQHandler)           \
    X(LPTIM2_IRQHandler)           \
    X(TIM15_IRQHandler)            \
    X(TIM16_IRQHandler)            \
    X(TIM17_IRQHandler)            \
    X(COMP_IRQHandler)             \
    X(OTG_HS_IRQHandler)           \
    X(CRS_IRQHandler)              \
    X(FMC_IRQHandler)              \
    X(OCTOSPI1_IRQHandler)         \
    X(PWR_S3WU_IRQHandler)         \
    X(SDMMC1_IRQHandler)           \
    X(SDMMC2_IRQHandler)           \
    X(GPDMA1_Channel8_IRQHandler)  \
    X(GPDMA1_Channel9_IRQHandler)  \
    X(GPDMA1_Channel10_IRQHandler) \
    X(GPDMA1_Channel11_IRQHandler) \
    X(GPDMA1_Channel12_IRQHandler) \
    X(GPDMA1_Channel13_IRQHandler) \
    X(GPDMA1_Channel14_IRQHandler) \
    X(GPDMA1_Channel15_IRQHandler) \
    X(I2C3_EV_IRQHandler)          \
    X(I2C3_ER_IRQHandler)          \
    X(SAI1_IRQHandler)             \
    X(SAI2_IRQHandler)             \
    X(TSC_IRQHandler)              \
    X(AES_IRQHandler)              \
    X(RNG_IRQHandler)              \
    X(FPU_IRQHandler)              \
    X(HASH_IRQHandler)             \
    X(PKA_IRQHandler)              \
    X(LPTIM3_IRQHandler)           \
    X(SPI3_IRQHandler)             \
    X(I2C4_ER_IRQHandler)          \
    X(I2C4_EV_IRQHandler)          \
    X(MDF1_FLT0_IRQHandler)        \
    X(MDF1_FLT1_IRQHandler)        \
    X(MDF1_FLT2_IRQHandler)        \
    X(MDF1_FLT3_IRQHandler)        \
    X(UCPD1_IRQHandler)            \
    X(ICACHE_IRQHandler)           \
    X(OTFDEC1_IRQHandler)          \
    X(OTFDEC2_IRQHandler)          \
    X(LPTIM4_IRQHandler)           \
    X(DCACHE1_IRQHandler)          \
    X(ADF1_FLT0_IRQHandler)        \
    X(ADC4_IRQHandler)             \
    X(LPDMA1_Channel0_IRQHandler)  \
    X(LPDMA1_Channel1_IRQHandler)  \
    X(LPDMA1_Channel2_IRQHandler)  \
    X(LPDMA1_Channel3_IRQHandler)  \
    X(DMA2D_IRQHandler)            \
    X(DCMI_PSSI_IRQHandler)        \
    X(OCTOSPI2_IRQHandler)         \
    X(MDF1_FLT4_IRQHandler)        \
    X(MDF1_FLT5_IRQHandler)        \
    X(CORDIC_IRQHandler)           \
    X(FMAC_IRQHandler)             \
    X(LSECSSD_IRQHandler)          \
    X(USART6_IRQHandler)           \
    X(I2C5_ER_IRQHandler)          \
    X(I2C5_EV_IRQHandler)          \
    X(I2C6_ER_IRQHandler)          \
    X(I2C6_EV_IRQHandler)          \
    X(HSPI1_IRQHandler)

/* Both expansions must precede the table, whose initialiser uses these names. The line list is
   expanded a second time inside the table, so one entry there gives a line both its fallback and
   its slot. */
KELO_CORE_HANDLERS(KELO_WEAK_HANDLER)
KELO_LINE_HANDLERS(KELO_WEAK_HANDLER)

#define KELO_VECTOR_ENTRY(name) name,

#if defined(__arm__)
extern uint32_t _estack[];
/* The linker symbol's address is itself the value, hence the array declaration. The core loads
   this word into the stack pointer at reset and never calls it; the casts only make it fit the
   table's element type. */
#define KELO_INITIAL_STACK ((kelo_vector_t)(uintptr_t)_estack)
/* Reset has no weak fallback in the lists above, so an Arm link without a Reset_Handler fails
   instead of starting in the endless wait. */
#define KELO_RESET_ENTRY Reset_Handler
#else
/* The simulated CPU starts the reset context itself and keeps no stack. */
#define KELO_INITIAL_STACK NULL
/* The two leading slots stay in place as NULL, so an exception number gives the same index in both
   builds. */
#define KELO_RESET_ENTRY NULL
#endif

__attribute__((section(".isr_vector"), used))
const kelo_vector_t kelo_vector_table[KELO_VECTOR_COUNT] = {KELO_INITIAL_STACK,
                                                            KELO_RESET_ENTRY,
                                                            NMI_Handler,
                                                            HardFault_Handler,
                                                            MemManage_Handler,
                                                            BusFault_Handler,
                                                            UsageFault_Handler,
                                                            SecureFault_Handler,
                                                            NULL,
                                                            NULL,
                                                            NULL,
                                                            SVC_Handler,
                                                            DebugMon_Handler,
                                                            NULL,
                                                            PendSV_Handler,
                                                            KeloSysTick_Handler,
                                                            KELO_LINE_HANDLERS(KELO_VECTOR_ENTRY)};
