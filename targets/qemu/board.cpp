// The mps2-an505 board: start-up hooks, vector table, UART0, timers,
// semihosting, and the hardware-layer calls of the runtime. Addresses and
// fields from Arm's AN505 and CMSDK documentation and the Armv8-M
// architecture (system control space).
#include "board.h"

#include <FreeRTOS.h>
#include <string.h>
#include <task.h>

#include "kelo/board.h"
#include "kelo/check.h"
#include "kelo_hal_board.h"
#include "kelo_hal_cortex.h"
#include "kelo_hal_debug.h"
#include "kelo_hal_interrupt.h"
#include "mmio/cpu.h"
#include "mmio/mmio.h"

namespace {

// CMSDK APB UART0 (secure alias).
constexpr uintptr_t kUart0 = 0x50200000u;
constexpr uintptr_t kUartData = kUart0 + 0x00u;
constexpr uintptr_t kUartState = kUart0 + 0x04u;
constexpr uintptr_t kUartCtrl = kUart0 + 0x08u;
constexpr uintptr_t kUartBauddiv = kUart0 + 0x10u;
constexpr uint32_t kUartStateTxFull = 1u << 0;
constexpr uint32_t kUartCtrlTxEnable = 1u << 0;

// CMSDK APB timers: TIMER0 on the main clock, the S32K timer on its own.
constexpr uintptr_t kTimer0 = 0x50000000u;
constexpr uintptr_t kS32kTimer = 0x5002F000u;
constexpr uintptr_t kTimerCtrl = 0x00u;
constexpr uintptr_t kTimerValue = 0x04u;
constexpr uintptr_t kTimerReload = 0x08u;
constexpr uint32_t kTimerCtrlEnable = 1u << 0;

// System control space.
constexpr uintptr_t kVtor = 0xE000ED08u;
constexpr uintptr_t kShcsr = 0xE000ED24u;
constexpr uint32_t kShcsrFaultsEnable =
    (1u << 16) | (1u << 17) | (1u << 18);  // MemManage, BusFault, UsageFault
constexpr uintptr_t kCpacr = 0xE000ED88u;
constexpr uint32_t kCpacrCp10Cp11Full = 0xFu << 20;
constexpr uintptr_t kNvicIser = 0xE000E100u;
constexpr uintptr_t kNvicIcpr = 0xE000E280u;
constexpr uintptr_t kNvicIspr = 0xE000E200u;
constexpr uintptr_t kNvicIpr = 0xE000E400u;

// Semihosting operations.
constexpr uint32_t kSysGetCmdline = 0x15u;
constexpr uint32_t kSysExitExtended = 0x20u;
constexpr uint32_t kAdpStoppedApplicationExit = 0x20026u;

BoardIrqHandler irq_handlers[kBoardIrqLines];
char command_line[128];

uint32_t semihost(uint32_t operation, const void* block) {
    register uint32_t r0 asm("r0") = operation;
    register const void* r1 asm("r1") = block;
    __asm volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

void timer_start(uintptr_t timer) {
    mmio_write32(timer + kTimerCtrl, 0);
    mmio_write32(timer + kTimerReload, 0xFFFFFFFFu);
    mmio_write32(timer + kTimerValue, 0xFFFFFFFFu);
    mmio_write32(timer + kTimerCtrl, kTimerCtrlEnable);
}

// The timers count down; the difference of two negated readings counts up.
uint32_t timer_now(uintptr_t timer) {
    return ~mmio_read32(timer + kTimerValue);
}

void irq_dispatch(void) {
    uint32_t line = cpu_get_ipsr() - 16u;
    BoardIrqHandler handler = line < kBoardIrqLines ? irq_handlers[line] : nullptr;
    kelo_check(handler != nullptr);
    handler();
}

void unused_vector(void) {
    for (;;) {
        cpu_wfi();
    }
}

void systick_handler(void) {
    if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) {
        xPortSysTickHandler();
    }
}

using Vector = void (*)(void);

struct VectorTable {
    uint32_t* initial_stack;
    Vector core[15];
    Vector lines[kBoardIrqLines];
};

}  // namespace

extern "C" {

extern uint32_t _estack[];
void Reset_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void SVC_Handler(void);
void PendSV_Handler(void);

uint32_t SystemCoreClock = kBoardCoreClockHz;

}  // extern "C"

namespace {

constexpr VectorTable make_vector_table() {
    VectorTable table{};
    table.initial_stack = _estack;
    table.core[0] = Reset_Handler;
    table.core[1] = unused_vector;  // NMI
    table.core[2] = HardFault_Handler;
    table.core[3] = MemManage_Handler;
    table.core[4] = BusFault_Handler;
    table.core[5] = UsageFault_Handler;
    table.core[6] = unused_vector;  // SecureFault
    table.core[10] = SVC_Handler;
    table.core[11] = unused_vector;  // DebugMonitor
    table.core[13] = PendSV_Handler;
    table.core[14] = systick_handler;
    for (Vector& line : table.lines) {
        line = irq_dispatch;
    }
    return table;
}

// VTOR's alignment: 111 entries round up to 128 words.
__attribute__((section(".isr_vector"), used, aligned(512))) const VectorTable vector_table =
    make_vector_table();

}  // namespace

extern "C" {

// Reset state of the core as the image needs it: the FPU open to thread and
// handler code, the vector table this image links.
void SystemInit(void) {
    mmio_set_bits32(kCpacr, kCpacrCp10Cp11Full);
    mmio_write32(kVtor, (uint32_t)(uintptr_t)&vector_table);
    cpu_dsb();
    cpu_isb();
}

// The processor's own exceptions; the board's interrupt lines have no names.
const char* kelo_hal_interrupt_get_name(uint8_t exception_number) {
    static const char* const kNames[16] = {
        nullptr, nullptr, "NMI",   "HardFault", "MemMgmt",  "BusFault", "UsageFault", nullptr,
        nullptr, nullptr, nullptr, "SVC",       "DebugMon", nullptr,    "PendSV",     "SysTick"};
    return exception_number < 16 ? kNames[exception_number] : nullptr;
}

// The board has no debug MCU block to keep awake in low-power modes.
void kelo_hal_debug_enable(void) {}

void kelo_hal_cortex_delay_us(uint32_t microseconds) {
    constexpr uint32_t kCyclesPerUs = kBoardCoreClockHz / 1000000u;
    kelo_check(microseconds < 0xFFFFFFFFu / kCyclesPerUs);
    uint32_t start = timer_now(kTimer0);
    while (timer_now(kTimer0) - start < microseconds * kCyclesPerUs) {
    }
}

// The idle task spins: with QEMU's instruction-counted clock a core asleep in
// WFI sees SysTick at half its rate, while the board's timers keep time.
void vApplicationIdleHook(void) {}

}  // extern "C"

void board_init(void) {
    kelo_board_set(&kelo_hal_board_port);
    mmio_write32(kUartBauddiv, kBoardCoreClockHz / 115200u);
    mmio_write32(kUartCtrl, kUartCtrlTxEnable);
    mmio_set_bits32(kShcsr, kShcsrFaultsEnable);
    timer_start(kTimer0);
    timer_start(kS32kTimer);
    cpu_dsb();
    cpu_isb();
}

void board_uart_write(const uint8_t* data, size_t size, void* context) {
    (void)context;
    for (size_t i = 0; i < size; i++) {
        while (mmio_read32(kUartState) & kUartStateTxFull) {
        }
        mmio_write32(kUartData, data[i]);
    }
}

uint32_t board_s32k_now(void) {
    return timer_now(kS32kTimer);
}

void board_irq_set(uint32_t line, uint8_t priority, BoardIrqHandler handler) {
    kelo_check(line < kBoardIrqLines && handler != nullptr);
    irq_handlers[line] = handler;
    cpu_dsb();
    mmio_write8(kNvicIpr + line, priority);
    mmio_write32(kNvicIcpr + 4u * (line / 32u), 1u << (line % 32u));
    mmio_write32(kNvicIser + 4u * (line / 32u), 1u << (line % 32u));
}

uintptr_t board_irq_pend_address(uint32_t line) {
    return kNvicIspr + 4u * (line / 32u);
}

uint32_t board_irq_pend_bit(uint32_t line) {
    return 1u << (line % 32u);
}

void board_irq_pend(uint32_t line) {
    kelo_check(line < kBoardIrqLines);
    mmio_write32(board_irq_pend_address(line), board_irq_pend_bit(line));
    cpu_dsb();
    cpu_isb();
}

const char* board_command_word(void) {
    struct {
        char* buffer;
        uint32_t size;
    } block = {command_line, sizeof(command_line) - 1};
    if (semihost(kSysGetCmdline, &block) != 0) {
        return "";
    }
    command_line[block.size] = '\0';
    const char* word = strrchr(command_line, ' ');
    return word ? word + 1 : command_line;
}

void board_exit(uint32_t status) {
    const uint32_t block[2] = {kAdpStoppedApplicationExit, status};
    for (;;) {
        semihost(kSysExitExtended, block);
    }
}
