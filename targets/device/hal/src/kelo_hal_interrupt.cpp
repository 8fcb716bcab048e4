/*
 * Routes the chip's peripheral interrupts to handlers installed at run time and handles several
 * system exceptions itself. A driver installs a function and context under an interrupt id; the id
 * selects both a slot in a shared table and a hardware line. When the line fires, its fixed vector
 * function looks up that slot and calls the handler. Slots are filled before a line is enabled and
 * emptied only after it is disabled, because a line that fires with an empty slot is fatal. Clock
 * failures reset the system, while unknown NMIs and FPU faults crash with a message.
 */
#include "kelo_hal_interrupt.h"

#include <mmio/cpu.h>
#include <mmio/mmio.h>

#include "FreeRTOS.h"
#include "kelo/check.h"
#include "kelo/kernel.h"
#include "kelo/log.h"
#include "kelo/trace.h"
#include "kelo_hal_cortex.h"
#include "stm32u5.h"
#include "task.h"

#define TAG "KeloHalInterrupt"

namespace {

// A null isr marks a free slot.
struct Entry {
    KeloHalInterruptISR isr;
    void* context;
};

// Static storage starts zeroed, so every slot is free at boot.
Entry table[KeloHalInterruptIdMax];

constexpr int16_t kLines[KeloHalInterruptIdMax] = {
    78,                                   // SDMMC1
    29,  30,  31,  32,  33,  34, 35, 36,  // GPDMA1 channels 0-7
    80,  81,  82,  83,  84,  85, 86, 87,  // GPDMA1 channels 8-15
    114, 115, 116, 117,                   // LPDMA1 channels 0-3
    118,                                  // DMA2D
    0,   0,                               // GPU2D, GPU2D error: not on this chip's table
    61,  62,  63,  126, 64,  65,          // USART1, USART2, USART3, USART6, UART4, UART5
    9,                                    // RCC
    66,  67,  68,  98,  110,              // LPUART1, LPTIM1-4
    106,                                  // UCPD1
    73,                                   // OTG_HS
};

// Vector table names (without "_IRQHandler") of the chip's interrupt lines.
const char* const kLineNames[] = {
    "WWDG",
    "PVD_PVM",
    "RTC",
    "RTC_S",
    "TAMP",
    "RAMCFG",
    "FLASH",
    "FLASH_S",
    "GTZC",
    "RCC",
    "RCC_S",
    "EXTI0",
    "EXTI1",
    "EXTI2",
    "EXTI3",
    "EXTI4",
    "EXTI5",
    "EXTI6",
    "EXTI7",
    "EXTI8",
    "EXTI9",
    "EXTI10",
    "EXTI11",
    "EXTI12",
    "EXTI13",
    "EXTI14",
    "EXTI15",
    "IWDG",
    "SAES",
    "GPDMA1_Channel0",
    "GPDMA1_Channel1",
    "GPDMA1_Channel2",
    "GPDMA1_Channel3",
    "GPDMA1_Channel4",
    "GPDMA1_Channel5",
    "GPDMA1_Channel6",
    "GPDMA1_Channel7",
    "ADC1",
    "DAC1",
    "FDCAN1_IT0",
    "FDCAN1_IT1",
    "TIM1_BRK",
    "TIM1_UP",
    "TIM1_TRG_COM",
    "TIM1_CC",
    "TIM2",
    "TIM3",
    "TIM4",
    "TIM5",
    "TIM6",
    "TIM7",
    "TIM8_BRK",
    "TIM8_UP",
    "TIM8_TRG_COM",
    "TIM8_CC",
    "I2C1_EV",
    "I2C1_ER",
    "I2C2_EV",
    "I2C2_ER",
    "SPI1",
    "SPI2",
    "USART1",
    "USART2",
    "USART3",
    "UART4",
    "UART5",
    "LPUART1",
    "LPTIM1",
    "LPTIM2",
    "TIM15",
    "TIM16",
    "TIM17",
    "COMP",
    "OTG_HS",
    "CRS",
    "FMC",
    "OCTOSPI1",
    "PWR_S3WU",
    "SDMMC1",
    "SDMMC2",
    "GPDMA1_Channel8",
    "GPDMA1_Channel9",
    "GPDMA1_Channel10",
    "GPDMA1_Channel11",
    "GPDMA1_Channel12",
    "GPDMA1_Channel13",
    "GPDMA1_Channel14",
    "GPDMA1_Channel15",
    "I2C3_EV",
    "I2C3_ER",
    "SAI1",
    "SAI2",
    "TSC",
    "AES",
    "RNG",
    "FPU",
    "HASH",
    "PKA",
    "LPTIM3",
    "SPI3",
    "I2C4_ER",
    "I2C4_EV",
    "MDF1_FLT0",
    "MDF1_FLT1",
    "MDF1_FLT2",
    "MDF1_FLT3",
    "UCPD1",
    "ICACHE",
    "OTFDEC1",
    "OTFDEC2",
    "LPTIM4",
    "DCACHE1",
    "ADF1_FLT0",
    "ADC4",
    "LPDMA1_Channel0",
    "LPDMA1_Channel1",
    "LPDMA1_Channel2",
    "LPDMA1_Channel3",
    "DMA2D",
    "DCMI_PSSI",
    "OCTOSPI2",
    "MDF1_FLT4",
    "MDF1_FLT5",
    "CORDIC",
    "FMAC",
    "LSECSSD",
    "USART6",
    "I2C5_ER",
    "I2C5_EV",
    "I2C6_ER",
    "I2C6_EV",
    "HSPI1",
};
// The names are indexed by line number, so a dropped or extra entry would shift all the names
// after it; the count check below catches that.
constexpr unsigned kLineCount = sizeof(kLineNames) / sizeof(kLineNames[0]);
static_assert(kLineCount == 132, "vector table of the chip: lines 0 to 131");

void nvic_enable(int line) {
    mmio_write32(NVIC_ISER0 + 4u * ((unsigned)line / 32u), 1u << ((unsigned)line % 32u));
}

void nvic_disable(int line) {
    mmio_write32(NVIC_ICER0 + 4u * ((unsigned)line / 32u), 1u << ((unsigned)line % 32u));
    // The barriers make the disable take effect before the function returns, so the caller can
    // empty the slot without the line firing afterwards.
    cpu_dsb();
    cpu_isb();
}

// Drops a request that was latched earlier, even while the line was disabled.
void nvic_clear_pending(int line) {
    mmio_write32(NVIC_ICPR0 + 4u * ((unsigned)line / 32u), 1u << ((unsigned)line % 32u));
}

// Each line has one priority byte, of which only the top NVIC_PRIO_BITS bits exist. With four
// bits, priority 5 is stored as 0x50. A lower number is more urgent.
void nvic_set_priority(int line, uint32_t priority) {
    mmio_write8(NVIC_IPR0 + (unsigned)line, (uint8_t)(priority << (8u - NVIC_PRIO_BITS)));
}

// System handler priority of exception `n` (4..15) in SHPR1..3.
void set_system_priority(unsigned n, uint32_t priority) {
    // Exception 4 owns the first byte, so PendSV, exception 14, is at offset 10.
    mmio_write8(SCS_SHPR1 + (n - 4u), (uint8_t)(priority << (8u - NVIC_PRIO_BITS)));
}

// KamiSama is accepted by name because it need not lie in the range from lowest to highest.
bool priority_valid(KeloHalInterruptPriority priority) {
    return (priority >= KeloHalInterruptPriorityLowest &&
            priority <= KeloHalInterruptPriorityHighest) ||
           priority == KeloHalInterruptPriorityKamiSama;
}

// Runs in interrupt context, so the installed handler does too. An empty slot crashes at once
// instead of letting an unserved request fire again and again.
void dispatch(KeloHalInterruptId id) {
    Entry& entry = table[id];
    kelo_check(entry.isr != nullptr);
    entry.isr(entry.context);
}

}  // namespace

extern "C" {

void kelo_hal_interrupt_init(void) {
    // BASEPRI cannot mask priority 0, so the clock failure handler also gets through critical
    // sections that rely on it.
    nvic_set_priority(IRQN_TAMP, 0);
    nvic_enable(IRQN_TAMP);
    // At the lowest priority, a context switch waits until the other active interrupts are done.
    set_system_priority(14, 15);  // PendSV
    nvic_set_priority(IRQN_FPU, 15);
    nvic_enable(IRQN_FPU);
    // IOC, DZC, UFC, OFC, IDC, IXC masked: the line fires only for a cause unmasked later.
    mmio_clear_bits32(SYSCFG_FPUIMR, 0x3Fu);
    // Without these bits, memory, bus and usage faults would all arrive as a HardFault.
    mmio_set_bits32(SCS_SHCSR,
                    SCS_SHCSR_MEMFAULTENA | SCS_SHCSR_BUSFAULTENA | SCS_SHCSR_USGFAULTENA);
    kelo_log_print_format(KeloLogLevelInfo, TAG, "Init OK");
}

// Installs a handler, or removes it when isr is null. An occupied slot is fatal to install over,
// so a handler must be removed before another takes its place. Removing from a free slot is
// allowed.
void kelo_hal_interrupt_set_isr_ex(KeloHalInterruptId index, KeloHalInterruptPriority priority,
                                   KeloHalInterruptISR isr, void* context) {
    // The unsigned cast turns a negative id into a huge number, so one comparison covers both
    // ends.
    kelo_check((unsigned)index < KeloHalInterruptIdMax);
    kelo_check(priority_valid(priority));
    int line = kLines[index];
    // GPU2D has no line on this chip; line 0 would be the window watchdog's.
    kelo_check(line != 0);
    if (isr) {
        kelo_check(table[index].isr == nullptr);
    } else {
        // The line is silenced before the slot is emptied; the other way round, an interrupt in
        // between would find no handler and crash.
        nvic_disable(line);
        nvic_clear_pending(line);
    }
    table[index].isr = isr;
    table[index].context = context;
    // Fence and barrier make the new entry visible before the line is enabled below, so the first
    // interrupt cannot see a half-written slot.
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    cpu_dsb();
    if (isr) {
        // Throws away a request left over from before the handler existed. A peripheral that still
        // asserts its line will set it pending again.
        nvic_clear_pending(line);
        // The scales run in opposite directions: a higher id priority gives a lower, more urgent
        // NVIC number, so 2 becomes 8.
        nvic_set_priority(line, (uint32_t)(10 - (int)priority));
        nvic_enable(line);
    }
}

// The default priority depends on when the call is made: handlers installed before the kernel runs
// get KamiSama and keep it after the kernel starts.
void kelo_hal_interrupt_set_isr(KeloHalInterruptId index, KeloHalInterruptISR isr, void* context) {
    KeloHalInterruptPriority priority = kelo_kernel_is_running() ? KeloHalInterruptPriorityNormal
                                                                 : KeloHalInterruptPriorityKamiSama;
    kelo_hal_interrupt_set_isr_ex(index, priority, isr, context);
}

// Returns 0 for an id without a line, which is also the number of a real line, so the caller has
// to tell them apart.
int kelo_hal_interrupt_get_irqn(KeloHalInterruptId index) {
    kelo_check((unsigned)index < KeloHalInterruptIdMax);
    return kLines[index];
}

const char* kelo_hal_interrupt_get_name(uint8_t exception_number) {
    switch (exception_number) {
        case 2:
            return "NMI";
        case 3:
            return "HardFault";
        case 4:
            return "MemMgmt";
        case 5:
            return "BusFault";
        case 6:
            return "UsageFault";
        case 11:
            return "SVC";
        case 12:
            return "DebugMon";
        case 14:
            return "PendSV";
        case 15:
            return "SysTick";
        default:
            break;
    }
    if (exception_number >= 16 && exception_number - 16u < kLineCount) {
        return kLineNames[exception_number - 16u];
    }
    return nullptr;
}

// The flag is cleared and the cause logged and traced before the reset is requested, so the report
// is made while the system still runs.
void NMI_Handler(void) {
    if (mmio_read32(RCC_CIFR) & RCC_CIFR_HSECSSF) {
        mmio_write32(RCC_CICR, RCC_CICR_HSECSSC);
        kelo_log_print_format(KeloLogLevelError, TAG, "HSE CSS fired: resetting system");
        traceRESET_REQUESTED("HSE clock failure");
        kelo_hal_cortex_system_reset();
    }
    // A source this handler cannot clear would take the NMI again at once, for
    // ever: stop with the report instead.
    kelo_crash("NMI: unknown source");
}

// Tells a dead low-speed oscillator from a passing fault: the detector is switched off, then the
// ready flag is read. Not ready means a reset; still ready means the detector is armed again.
// Without the failure flag nothing happens.
void TAMP_IRQHandler(void) {
    if (mmio_read32(RCC_BDCR) & RCC_BDCR_LSECSSD) {
        mmio_clear_bits32(RCC_BDCR, RCC_BDCR_LSECSSON);
        if (!(mmio_read32(RCC_BDCR) & RCC_BDCR_LSERDY)) {
            kelo_log_print_format(KeloLogLevelError, TAG, "LSE CSS fired: resetting system");
            traceRESET_REQUESTED("LSE clock failure");
            kelo_hal_cortex_system_reset();
        }
        kelo_log_print_format(KeloLogLevelError, TAG, "LSE CSS fired: but LSE is alive");
        mmio_set_bits32(RCC_BDCR, RCC_BDCR_LSECSSON);
    }
}

void DebugMon_Handler(void) {}

// Reached only for a cause that was unmasked after init, and it is then fatal.
void FPU_IRQHandler(void) {
    kelo_crash("FpuFault");
}

// Ticks before the scheduler starts are dropped, since the kernel is not ready to count them. A
// suspended scheduler still gets its ticks, because only the not-started state is filtered out.
void KeloSysTick_Handler(void) {
    if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) {
        xPortSysTickHandler();
    }
}

// Defines one vector function per line. The expansions sit inside extern "C", so the names stay
// unmangled and can match the symbols in the vector table.
#define KELO_HAL_VECTOR(handler, id) \
    void handler(void) {             \
        dispatch(id);                \
    }

// Each handler must be paired with the id whose kLines entry is its own line; a mismatch would
// enable one line and call the slot of another. The GPU2D ids have no line and so no vector here.
KELO_HAL_VECTOR(SDMMC1_IRQHandler, KeloHalInterruptIdSdMmc1)
KELO_HAL_VECTOR(GPDMA1_Channel0_IRQHandler, KeloHalInterruptIdGPDMA1Channel0)
KELO_HAL_VECTOR(GPDMA1_Channel1_IRQHandler, KeloHalInterruptIdGPDMA1Channel1)
KELO_HAL_VECTOR(GPDMA1_Channel2_IRQHandler, KeloHalInterruptIdGPDMA1Channel2)
KELO_HAL_VECTOR(GPDMA1_Channel3_IRQHandler, KeloHalInterruptIdGPDMA1Channel3)
KELO_HAL_VECTOR(GPDMA1_Channel4_IRQHandler, KeloHalInterruptIdGPDMA1Channel4)
KELO_HAL_VECTOR(GPDMA1_Channel5_IRQHandler, KeloHalInterruptIdGPDMA1Channel5)
KELO_HAL_VECTOR(GPDMA1_Channel6_IRQHandler, KeloHalInterruptIdGPDMA1Channel6)
KELO_HAL_VECTOR(GPDMA1_Channel7_IRQHandler, KeloHalInterruptIdGPDMA1Channel7)
KELO_HAL_VECTOR(GPDMA1_Channel8_IRQHandler, KeloHalInterruptIdGPDMA1Channel8)
KELO_HAL_VECTOR(GPDMA1_Channel9_IRQHandler, KeloHalInterruptIdGPDMA1Channel9)
KELO_HAL_VECTOR(GPDMA1_Channel10_IRQHandler, KeloHalInterruptIdGPDMA1Channel10)
KELO_HAL_VECTOR(GPDMA1_Channel11_IRQHandler, KeloHalInterruptIdGPDMA1Channel11)
KELO_HAL_VECTOR(GPDMA1_Channel12_IRQHandler, KeloHalInterruptIdGPDMA1Channel12)
KELO_HAL_VECTOR(GPDMA1_Channel13_IRQHandler, KeloHalInterruptIdGPDMA1Channel13)
KELO_HAL_VECTOR(GPDMA1_Channel14_IRQHandler, KeloHalInterruptIdGPDMA1Channel14)
KELO_HAL_VECTOR(GPDMA1_Channel15_IRQHandler, KeloHalInterruptIdGPDMA1Channel15)
KELO_HAL_VECTOR(LPDMA1_Channel0_IRQHandler, KeloHalInterruptIdLPDMA1Channel0)
KELO_HAL_VECTOR(LPDMA1_Channel1_IRQHandler, KeloHalInterruptIdLPDMA1Channel1)
KELO_HAL_VECTOR(LPDMA1_Channel2_IRQHandler, KeloHalInterruptIdLPDMA1Channel2)
KELO_HAL_VECTOR(LPDMA1_Channel3_IRQHandler, KeloHalInterruptIdLPDMA1Channel3)
KELO_HAL_VECTOR(DMA2D_IRQHandler, KeloHalInterruptIdDMA2D)
KELO_HAL_VECTOR(USART1_IRQHandler, KeloHalInterruptIdUsart1)
KELO_HAL_VECTOR(USART2_IRQHandler, KeloHalInterruptIdUsart2)
KELO_HAL_VECTOR(USART3_IRQHandler, KeloHalInterruptIdUsart3)
KELO_HAL_VECTOR(USART6_IRQHandler, KeloHalInterruptIdUsart6)
KELO_HAL_VECTOR(UART4_IRQHandler, KeloHalInterruptIdUart4)
KELO_HAL_VECTOR(UART5_IRQHandler, KeloHalInterruptIdUart5)
KELO_HAL_VECTOR(RCC_IRQHandler, KeloHalInterruptIdRcc)
KELO_HAL_VECTOR(LPUART1_IRQHandler, KeloHalInterruptIdLPUART1)
KELO_HAL_VECTOR(LPTIM1_IRQHandler, KeloHalInterruptIdLPTIM1)
KELO_HAL_VECTOR(LPTIM2_IRQHandler, KeloHalInterruptIdLPTIM2)
KELO_HAL_VECTOR(LPTIM3_IRQHandler, KeloHalInterruptIdLPTIM3)
KELO_HAL_VECTOR(LPTIM4_IRQHandler, KeloHalInterruptIdLPTIM4)
KELO_HAL_VECTOR(UCPD1_IRQHandler, KeloHalInterruptIdUCPD1)
KELO_HAL_VECTOR(OTG_HS_IRQHandler, KeloHalInterruptIdUSBHS)

}  // extern "C"
