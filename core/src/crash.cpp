// The one fatal-error path: report on the raw log output, then halt for good.
#include <stdint.h>

#include "board_internal.h"
#include "kelo/check.h"
#include "kelo/fault_handlers.h"
#include "kelo/log.h"
#include "kelo/memmgr.h"
#include "kelo/thread.h"
#include "mmio/cpu.h"
#include "mmio/mmio.h"

namespace {

// The core's debug control register; bit 0 reads 1 while a debugger has halting debug enabled.
constexpr uintptr_t kDhcsr = 0xE000EDF0u;
constexpr uint32_t kDhcsrCDebugEn = 1u << 0;

// CFSR packs three status fields into one word: memory faults in bits 0 to 7, bus faults in 8 to
// 15, usage faults in 16 to 31. The handlers below test bit positions of the whole word, so bit 1
// of the bus field appears as 1u << 9.
constexpr uintptr_t kCfsr = 0xE000ED28u;
constexpr uintptr_t kMmfar = 0xE000ED34u;
constexpr uintptr_t kBfar = 0xE000ED38u;

// Addresses below this are reported as NULL dereferences.
constexpr uint32_t kNullRegionEnd = 0x100000u;

// The word is either a reserved code or the address of a text. Whatever matches no code is used as
// a pointer, so a caller must pass a readable, zero-terminated string.
const char* message_text(uintptr_t word) {
    switch (word) {
        case KELO_CRASH_CODE_NONE:
            return "Fatal Error";
        case KELO_CRASH_CODE_ASSERT:
            return "kelo_assert failed";
        case KELO_CRASH_CODE_CHECK:
            return "kelo_check failed";
        default:
            return reinterpret_cast<const char*>(word);
    }
}

struct FaultCause {
    uint32_t bit;
    const char* text;
};

// Several causes can be set at once; each gets its own line, in table order rather than bit order.
void write_causes(uint32_t cfsr, const FaultCause* causes, size_t count) {
    for (size_t i = 0; i < count; i++) {
        if (cfsr & causes[i].bit) {
            kelo_log_puts(causes[i].text);
        }
    }
}

void write_fault_address(uint32_t address) {
    kelo_log_puts(" -- at 0x");
    kelo_log_puthex32(address);
    kelo_log_puts("\r\n");
}

}  // namespace

extern "C" {

// The assembly entry reaches both variables by symbol name, hence the C linkage. Slots 0 to 11
// hold r0 to r11 and slot 12 holds lr, in the order the store instruction writes them.
volatile uintptr_t __kelo_check_message;
volatile uint32_t __kelo_check_registers[13];

// A strong definition elsewhere replaces this one at link time. It is called after the heap
// figures and before the halt message, with interrupts already off.
__attribute__((weak)) void kelo_crash_handler(void) {
    kelo_log_puts("No additional crash handler defined.\r\n");
}

// Everything between register capture and halt; returns whether a debugger
// is connected.
bool __kelo_crash_report(void) {
    // IPSR is 0 in thread context and otherwise holds the number of the active exception, so it
    // also selects between the ISR and the thread form of the heading.
    uint32_t ipsr = cpu_get_ipsr();
    bool isr = ipsr != 0;
    const char* message = message_text(__kelo_check_message);

    kelo_log_puts("\r\n\x1b[0;31m[CRASH]");
    KeloThreadId current = kelo_thread_get_current_id();
    if (isr) {
        kelo_log_puts("[ISR ");
        const KeloBoardPort* board = kelo_board_if_set();
        const char* name = board ? board->exception_name((uint8_t)(ipsr & 0xFF)) : nullptr;
        if (name) {
            kelo_log_puts(name);
        } else {
            kelo_log_putu32(ipsr);
        }
        kelo_log_puts("] ");
    } else if (current) {
        const char* name = kelo_thread_get_name(current);
        kelo_log_puts("[");
        kelo_log_puts(name ? name : "Thread");
        kelo_log_puts("] ");
    } else {
        kelo_log_puts("[main] ");
    }
    kelo_log_puts(message);

    for (uint32_t i = 0; i < 12; i++) {
        kelo_log_puts("\r\n\tr");
        kelo_log_putu32(i);
        kelo_log_puts(" : ");
        kelo_log_puthex32(__kelo_check_registers[i]);
    }
    kelo_log_puts("\r\n\tlr : ");
    kelo_log_puthex32(__kelo_check_registers[12]);

    // Handlers run on the main stack, so the watermark of the interrupted task would say nothing
    // about the failing code.
    if (!isr) {
        kelo_log_puts("\r\n\tstack watermark: ");
        kelo_log_putu32(kelo_thread_get_stack_space(current));
    }

    kelo_log_puts("\r\n\t     heap total: ");
    kelo_log_putu32((uint32_t)memmgr_get_total_heap());
    kelo_log_puts("\r\n\t      heap free: ");
    kelo_log_putu32((uint32_t)memmgr_get_free_heap());
    kelo_log_puts("\r\n\t heap watermark: ");
    kelo_log_putu32((uint32_t)memmgr_get_minimum_free_heap());
    kelo_log_puts("\r\n\n");

    kelo_crash_handler();

    // Sampled here and handed back, as the caller has to choose between stopping at a breakpoint
    // and halting quietly.
    bool debugger = mmio_read32(kDhcsr) & kDhcsrCDebugEn;
    kelo_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    kelo_log_puts("\x1b[0m\r\n");
    const KeloBoardPort* board = kelo_board_if_set();
    // The hook is optional. It comes after the last line of output, and the caller's own halt
    // follows if it returns.
    if (board && board->crash_halt) {
        board->crash_halt();
    }
    return debugger;
}

#if defined(__arm__)

// The message arrives in r12; r0..r11 and lr are stored before any of them is
// used, and loaded back before the halt so that a debugger sees them.
__attribute__((naked, noreturn)) void __kelo_crash_implementation(void) {
    // Interrupts go off first so nothing else runs during the report. r0 is saved because it is
    // needed as a scratch address before the registers are stored; popping it first puts its
    // original value into slot 0. The call overwrites lr, which is already stored by then. The
    // result is compared before r0 is reloaded, and the load leaves the flags alone, so the branch
    // still sees the comparison. The literal pool sits behind the endless loops, where it is never
    // executed.
    __asm volatile(
        "cpsid i\n"
        "push {r0}\n"
        "ldr r0, =__kelo_check_message\n"
        "str r12, [r0]\n"
        "ldr r12, =__kelo_check_registers\n"
        "pop {r0}\n"
        "stm r12, {r0-r11, lr}\n"
        "bl __kelo_crash_report\n"
        "ldr r12, =__kelo_check_registers\n"
        "cmp r0, #0\n"
        "ldm r12, {r0-r11}\n"
        "bne 2f\n"
        "1:\n"
        "wfi\n"
        "b 1b\n"
        "2:\n"
        "bkpt 0\n"
        "wfi\n"
        "b 2b\n"
        ".ltorg\n");
}

#else

// The simulated CPU has no general registers to offer: r0..r11 read 0, lr is
// the crash site's return address truncated to 32 bits.
void __kelo_crash_implementation(uintptr_t message_word) {
    cpu_disable_irq();
    // The report takes its message and registers from these globals, so they must be filled before
    // it is called.
    __kelo_check_message = message_word;
    for (int i = 0; i < 12; i++) {
        __kelo_check_registers[i] = 0;
    }
    __kelo_check_registers[12] = (uint32_t)(uintptr_t)__builtin_return_address(0);
    if (__kelo_crash_report()) {
        // The breakpoint is inside the loop so that resuming from the debugger stops here again
        // instead of running on.
        for (;;) {
            cpu_bkpt();
            cpu_wfi();
        }
    }
    cpu_halt();
}

#endif

// Does not read CFSR, so a fault that escalated to HardFault is reported by this name alone; the
// cause bits stay in the register.
void HardFault_Handler(void) {
    kelo_crash("HardFault");
}

void MemManage_Handler(void) {
    static const FaultCause kCauses[] = {
        {1u << 5, " - lazy stacking for exception entry\r\n"},
        {1u << 4, " - stacking for exception entry\r\n"},
        {1u << 3, " - unstacking for exception return\r\n"},
        {1u << 1, " - data access violation\r\n"},
        {1u << 0, " - instruction access violation\r\n"},
    };
    constexpr uint32_t kMmarValid = 1u << 7;
    uint32_t cfsr = mmio_read32(kCfsr);
    // These lines go out before kelo_crash, so the cause stands above the [CRASH] heading in the
    // log.
    kelo_log_puts("\r\n\x1b[0;31mMem fault:\r\n");
    write_causes(cfsr, kCauses, sizeof(kCauses) / sizeof(kCauses[0]));
    // MMFAR holds a meaningful address only while the valid bit is set. With CFSR 0x82 and MMFAR
    // 0x10 the output is the data access line, the address 0x10 and the NULL note, as 0x10 lies
    // below kNullRegionEnd; 0x20001000 gets the MPU note instead.
    if (cfsr & kMmarValid) {
        uint32_t address = mmio_read32(kMmfar);
        write_fault_address(address);
        kelo_log_puts(address < kNullRegionEnd ? " -- NULL pointer dereference"
                                               : " -- MPU fault, possibly stack overflow");
    }
    kelo_log_puts("\x1b[0m\r\n");
    kelo_crash("MemManage");
}

void BusFault_Handler(void) {
    static const FaultCause kCauses[] = {
        {1u << 13, " - lazy stacking for exception entry\r\n"},
        {1u << 12, " - stacking for exception entry\r\n"},
        {1u << 11, " - unstacking for exception return\r\n"},
        {1u << 10, " - imprecise data access\r\n"},
        {1u << 9, " - precise data access\r\n"},
        {1u << 8, " - instruction\r\n"},
    };
    constexpr uint32_t kBfarValid = 1u << 15;
    uint32_t cfsr = mmio_read32(kCfsr);
    kelo_log_puts("\r\n\x1b[0;31mBus fault:\r\n");
    write_causes(cfsr, kCauses, sizeof(kCauses) / sizeof(kCauses[0]));
    // An imprecise fault is raised after the access has passed, so it comes without a valid
    // address and only its cause line appears.
    if (cfsr & kBfarValid) {
        uint32_t address = mmio_read32(kBfar);
        write_fault_address(address);
        // Only address 0 itself counts as NULL here, unlike the whole low region in
        // MemManage_Handler.
        if (address == 0) {
            kelo_log_puts(" -- NULL pointer dereference");
        }
    }
    kelo_log_puts("\x1b[0m\r\n");
    kelo_crash("BusFault");
}

// Usage faults have no address register, so the cause lines are all there is to print.
void UsageFault_Handler(void) {
    static const FaultCause kCauses[] = {
        {1u << 25, " - division by zero\r\n"},
        {1u << 24, " - unaligned access\r\n"},
        {1u << 20, " - stack overflow\r\n"},
        {1u << 19, " - no coprocessor\r\n"},
        {1u << 18, " - invalid PC\r\n"},
        {1u << 17, " - invalid state\r\n"},
        {1u << 16, " - undefined instruction\r\n"},
    };
    uint32_t cfsr = mmio_read32(kCfsr);
    kelo_log_puts("\r\n\x1b[0;31mUsage fault\r\n");
    write_causes(cfsr, kCauses, sizeof(kCauses) / sizeof(kCauses[0]));
    kelo_log_puts("\x1b[0m");
    kelo_crash("UsageFault");
}

}  // extern "C"
