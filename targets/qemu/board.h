// QEMU's mps2-an505 board (Arm AN505: Cortex-M33 with FPU on the IoTKit
// subsystem) as the kernel test image uses it. The core runs in the secure
// state without a TrustZone set-up, so every block is reached at its secure
// alias. The board also supplies the few hardware-layer calls the runtime
// makes (exception names, delays, debug keep-alive).
#pragma once

#include <stddef.h>
#include <stdint.h>

// The board's main clock, which also drives SysTick.
constexpr uint32_t kBoardCoreClockHz = 20000000u;
// The IoTKit's always-on S32K timer, independent of the main clock (QEMU
// models it at 32 kHz).
constexpr uint32_t kBoardS32kHz = 32000u;
// Device interrupt lines of the NVIC (ICTR: 96); none of the lines below 92
// is used by this image, so tests pend spare ones by software.
constexpr uint32_t kBoardIrqLines = 96u;

// The core clock, as the kernel's port reads it.
extern "C" uint32_t SystemCoreClock;

using BoardIrqHandler = void (*)(void);

// UART0 at 115200 baud (transmit only), the fault exceptions, the timers.
// Called by main before the runtime starts.
void board_init(void);

// Polled UART0 output; the runtime's log handler.
void board_uart_write(const uint8_t* data, size_t size, void* context);

// Free-running S32K counter, counting up (wraps at 2^32).
uint32_t board_s32k_now(void);

// Routes interrupt line `line` (< kBoardIrqLines) to `handler` at hardware
// priority `priority` (8-bit field) and enables it. A line that fires without
// a handler is a fatal check.
void board_irq_set(uint32_t line, uint8_t priority, BoardIrqHandler handler);
// Sets the line's pending bit, as a device would.
void board_irq_pend(uint32_t line);
// The register and value that pend `line` (for code that pends it without a
// call).
uintptr_t board_irq_pend_address(uint32_t line);
uint32_t board_irq_pend_bit(uint32_t line);

// The last word of the semihosting command line (the scenario to run); an
// empty text when there is none.
const char* board_command_word(void);

// Ends the QEMU run with `status` as its exit status (semihosting).
[[noreturn]] void board_exit(uint32_t status);
