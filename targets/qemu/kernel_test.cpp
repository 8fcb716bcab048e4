// On-chip tests of the kernel's Cortex-M33 port and the runtime, run on an
// emulated Cortex-M33. The semihosting command line names the scenario:
// "kernel" runs every test and ends the run with the number of failures as
// exit status; the other scenarios end in the crash report, which the runner
// reads from the UART.
#include <FreeRTOS.h>
#include <semphr.h>
#include <string.h>
#include <task.h>

#include "board.h"
#include "kelo/check.h"
#include "kelo/kelo.h"
#include "kelo_hal_mpu.h"
#include "mmio/cpu.h"
#include "mmio/mmio.h"

namespace {

constexpr const char* TAG = "KernelTest";

constexpr uintptr_t kIcsr = 0xE000ED04u;
constexpr uint32_t kIcsrPendSvSet = 1u << 28;
constexpr uintptr_t kSystRvr = 0xE000E014u;
constexpr uintptr_t kMmfar = 0xE000ED34u;
constexpr uintptr_t kMpuRnr = 0xE000ED98u;
constexpr uintptr_t kMpuRbar = 0xE000ED9Cu;
constexpr uintptr_t kMpuRlar = 0xE000EDA0u;
constexpr uint32_t kMpuAddressMask = ~0x1Fu;

// Spare interrupt lines: one at a priority the kernel's critical sections
// mask (it may call the kernel), one above that ceiling (it must not).
constexpr uint32_t kLineKernel = 90;
constexpr uint32_t kLineHigh = 91;
constexpr uint32_t kLineFpu = 89;
constexpr uint8_t kPriorityKernel = 6u << 4;
constexpr uint8_t kPriorityHigh = 3u << 4;
static_assert(kPriorityKernel >= configMAX_SYSCALL_INTERRUPT_PRIORITY &&
              kPriorityHigh < configMAX_SYSCALL_INTERRUPT_PRIORITY);

// An address no block of the board answers.
constexpr uintptr_t kUnmappedAddress = 0x60000000u;

const char* scenario = "";
const char* test_name = "";
uint32_t failures;

void expect(bool ok, const char* what, int line) {
    if (!ok) {
        failures++;
        kelo_log_print_format(KeloLogLevelError, TAG, "FAIL %s: %s (line %d)", test_name, what,
                              line);
    }
}

#define EXPECT(condition) expect((condition), #condition, __LINE__)

// The order in which threads and handlers ran.
char trace[32];
volatile uint32_t trace_length;

void trace_reset() {
    trace_length = 0;
}

void mark(char c) {
    uint32_t primask = cpu_get_primask();
    cpu_disable_irq();
    if (trace_length < sizeof(trace)) {
        trace[trace_length] = c;
        trace_length = trace_length + 1;
    }
    cpu_set_primask(primask);
}

void expect_trace(const char* expected, int line) {
    if (trace_length != strlen(expected) || memcmp(trace, expected, trace_length) != 0) {
        failures++;
        kelo_log_print_format(KeloLogLevelError, TAG, "FAIL %s: order %.*s, expected %s (line %d)",
                              test_name, (int)trace_length, trace, expected, line);
    }
}

#define EXPECT_TRACE(expected) expect_trace((expected), __LINE__)

KeloThread* spawn(const char* name, KeloThreadPriority priority, KeloThreadCallback body,
                  void* context, uint32_t stack_size = 1024) {
    KeloThread* thread = kelo_thread_alloc_ex(name, stack_size, body, context);
    kelo_thread_set_priority(thread, priority);
    kelo_thread_start(thread);
    return thread;
}

void finish(KeloThread* thread) {
    kelo_thread_join(thread);
    kelo_thread_free(thread);
}

void* as_context(char c) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(c));
}
char context_char(void* context) {
    return static_cast<char>(reinterpret_cast<uintptr_t>(context));
}

int32_t mark_body(void* context) {
    mark(context_char(context));
    return 0;
}

SemaphoreHandle_t wake;

int32_t waiter_body(void* context) {
    xSemaphoreTake(wake, portMAX_DELAY);
    mark(context_char(context));
    return 0;
}

// ---- Preemption ---------------------------------------------------------

void test_preemption() {
    trace_reset();
    mark('a');
    KeloThread* high = spawn("High", KeloThreadPriorityHighest, mark_body, as_context('H'));
    mark('b');
    KeloThread* low = spawn("Low", KeloThreadPriorityLowest, mark_body, as_context('L'));
    mark('c');
    EXPECT_TRACE("aHbc");
    finish(low);  // joining sleeps, so the lower thread gets its turn
    EXPECT_TRACE("aHbcL");
    finish(high);

    trace_reset();
    wake = xSemaphoreCreateBinary();
    KeloThread* waiter = spawn("Waiter", KeloThreadPriorityHighest, waiter_body, as_context('W'));
    mark('g');
    xSemaphoreGive(wake);
    mark('r');
    EXPECT_TRACE("gWr");
    finish(waiter);
    vSemaphoreDelete(wake);
}

bool isr_passes_woken;

void line_kernel_gives(void) {
    BaseType_t woken = pdFALSE;
    xSemaphoreGiveFromISR(wake, isr_passes_woken ? &woken : nullptr);
    mark('I');
    portYIELD_FROM_ISR(woken);
}

void spin_s32k(uint32_t ticks) {
    uint32_t start = board_s32k_now();
    while (board_s32k_now() - start < ticks) {
    }
}

// A thread woken by an interrupt runs when the handler returns, before the
// interrupted thread goes on; without the woken flag, at the next tick.
void test_interrupt_wakes_thread() {
    board_irq_set(kLineKernel, kPriorityKernel, line_kernel_gives);
    const bool kPassesWoken[] = {true, false};
    for (bool passes_woken : kPassesWoken) {
        trace_reset();
        isr_passes_woken = passes_woken;
        wake = xSemaphoreCreateBinary();
        KeloThread* waiter =
            spawn("Waiter", KeloThreadPriorityHighest, waiter_body, as_context('W'));
        mark('p');
        board_irq_pend(kLineKernel);
        mark('q');
        spin_s32k(kBoardS32kHz / 500);  // 2 ms, without a kernel call
        mark('t');
        EXPECT_TRACE(passes_woken ? "pIWqt" : "pIqWt");
        finish(waiter);
        vSemaphoreDelete(wake);
    }
}

// ---- Critical sections and BASEPRI --------------------------------------

volatile uint32_t kernel_line_runs;
volatile uint32_t high_line_runs;
volatile uint32_t basepri_in_handler_section;
volatile uint32_t basepri_after_handler_section;

void line_kernel_counts(void) {
    uint32_t mask = taskENTER_CRITICAL_FROM_ISR();
    basepri_in_handler_section = cpu_get_basepri();
    taskEXIT_CRITICAL_FROM_ISR(mask);
    basepri_after_handler_section = cpu_get_basepri();
    kernel_line_runs = kernel_line_runs + 1;
}

void line_high_counts(void) {
    high_line_runs = high_line_runs + 1;
}

void test_critical_sections() {
    kernel_line_runs = 0;
    high_line_runs = 0;
    board_irq_set(kLineKernel, kPriorityKernel, line_kernel_counts);
    board_irq_set(kLineHigh, kPriorityHigh, line_high_counts);

    taskENTER_CRITICAL();
    EXPECT(cpu_get_basepri() == configMAX_SYSCALL_INTERRUPT_PRIORITY);
    board_irq_pend(kLineKernel);
    board_irq_pend(kLineHigh);
    EXPECT(high_line_runs == 1);
    EXPECT(kernel_line_runs == 0);
    taskENTER_CRITICAL();
    taskEXIT_CRITICAL();
    EXPECT(cpu_get_basepri() == configMAX_SYSCALL_INTERRUPT_PRIORITY);
    EXPECT(kernel_line_runs == 0);
    TickType_t tick = xTaskGetTickCount();
    spin_s32k(kBoardS32kHz / 200);  // 5 ms
    EXPECT(xTaskGetTickCount() == tick);
    taskEXIT_CRITICAL();
    EXPECT(cpu_get_basepri() == 0);
    EXPECT(kernel_line_runs == 1);
    EXPECT(basepri_in_handler_section == configMAX_SYSCALL_INTERRUPT_PRIORITY);
    EXPECT(basepri_after_handler_section == 0);
    EXPECT(xTaskGetTickCount() != tick);

    // A thread woken inside a critical section runs when the section ends.
    trace_reset();
    wake = xSemaphoreCreateBinary();
    KeloThread* waiter = spawn("Waiter", KeloThreadPriorityHighest, waiter_body, as_context('W'));
    taskENTER_CRITICAL();
    xSemaphoreGive(wake);
    mark('g');
    taskEXIT_CRITICAL();
    mark('x');
    EXPECT_TRACE("gWx");
    finish(waiter);
    vSemaphoreDelete(wake);
}

// ---- SysTick --------------------------------------------------------------

uint32_t s32k_to_us(uint32_t ticks) {
    return (uint32_t)((uint64_t)ticks * 1000000u / kBoardS32kHz);
}

// Tick periods measured against the S32K timer, which has a clock of its own.
void test_systick_timing() {
    EXPECT(mmio_read32(kSystRvr) == SystemCoreClock / configTICK_RATE_HZ - 1);

    vTaskDelay(1);  // from a tick boundary on
    TickType_t tick = xTaskGetTickCount();
    uint32_t start = board_s32k_now();
    vTaskDelay(200);
    uint32_t delay_us = s32k_to_us(board_s32k_now() - start);
    EXPECT(xTaskGetTickCount() - tick == 200);
    EXPECT(delay_us >= 198000 && delay_us <= 202000);

    TickType_t wake_time = xTaskGetTickCount();
    start = board_s32k_now();
    for (int i = 0; i < 10; i++) {
        EXPECT(xTaskDelayUntil(&wake_time, 10) == pdTRUE);
    }
    uint32_t periodic_us = s32k_to_us(board_s32k_now() - start);
    EXPECT(periodic_us >= 99000 && periodic_us <= 101000);
    kelo_log_print_format(KeloLogLevelInfo, TAG,
                          "a 200-tick delay took %lu us, ten 10-tick periods %lu us",
                          (unsigned long)delay_us, (unsigned long)periodic_us);
}

// ---- Context switches with and without floating-point state ------------

// Fills s0-s31 and FPSCR from `seed`, stores `value` at `address` (an
// exception request) unless it is 0, spins `spin` rounds, then counts the
// registers that lost their value. The switches happen while the registers
// are live. Not inlined: its caller would save s16-s31 on entry, giving the
// core-only holder a floating-point context.
__attribute__((noinline)) uint32_t hold_fpu(uint32_t seed, uint32_t fpscr, uintptr_t address,
                                            uint32_t value, uint32_t spin) {
    uint32_t lost;
    __asm volatile(
        "vmsr fpscr, %[fpscr]\n"
        "mov r4, %[seed]\n"
        ".irp "
        "n,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n"
        "vmov s\\n, r4\n"
        "add r4, r4, #0x01010101\n"
        ".endr\n"
        "cmp %[address], #0\n"
        "beq 1f\n"
        "str %[value], [%[address]]\n"
        "dsb\n"
        "isb\n"
        "1:\n"
        "subs %[spin], %[spin], #1\n"
        "bcs 1b\n"
        "mov r4, %[seed]\n"
        "movs %[lost], #0\n"
        ".irp "
        "n,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n"
        "vmov r5, s\\n\n"
        "cmp r5, r4\n"
        "it ne\n"
        "addne %[lost], %[lost], #1\n"
        "add r4, r4, #0x01010101\n"
        ".endr\n"
        "vmrs r5, fpscr\n"
        "cmp r5, %[fpscr]\n"
        "it ne\n"
        "addne %[lost], %[lost], #1\n"
        "movs r5, #0\n"
        "vmsr fpscr, r5\n"
        : [lost] "=&r"(lost), [spin] "+r"(spin)
        : [seed] "r"(seed), [fpscr] "r"(fpscr), [address] "r"(address), [value] "r"(value)
        : "r4", "r5", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11",
          "s12", "s13", "s14", "s15", "s16", "s17", "s18", "s19", "s20", "s21", "s22", "s23", "s24",
          "s25", "s26", "s27", "s28", "s29", "s30", "s31", "cc", "memory");
    return lost;
}

// The same for the callee-saved core registers, without touching the FPU.
__attribute__((noinline)) uint32_t hold_core(uint32_t seed, uintptr_t address, uint32_t value) {
    uint32_t lost;
    uint32_t expected;
    __asm volatile(
        "mov %[expected], %[seed]\n"
        ".irp r,r4,r5,r6,r8,r9,r10,r11\n"
        "mov \\r, %[expected]\n"
        "add %[expected], %[expected], #0x01010101\n"
        ".endr\n"
        "str %[value], [%[address]]\n"
        "dsb\n"
        "isb\n"
        "mov %[expected], %[seed]\n"
        "movs %[lost], #0\n"
        ".irp r,r4,r5,r6,r8,r9,r10,r11\n"
        "cmp \\r, %[expected]\n"
        "it ne\n"
        "addne %[lost], %[lost], #1\n"
        "add %[expected], %[expected], #0x01010101\n"
        ".endr\n"
        : [lost] "=&r"(lost), [expected] "=&r"(expected)
        : [seed] "r"(seed), [address] "r"(address), [value] "r"(value)
        : "r4", "r5", "r6", "r8", "r9", "r10", "r11", "cc", "memory");
    return lost;
}

bool fpu_context_active() {
    uint32_t control;
    __asm volatile("mrs %0, control" : "=r"(control));
    return (control & (1u << 2)) != 0;  // FPCA
}

struct Holder {
    uint32_t id;
    bool fpu;
    uint32_t seed;
    uint32_t fpscr;
    uintptr_t address;  // exception request made while the registers are live
    uint32_t value;
    uint32_t spin;
    uint32_t rounds;
    uint32_t lost;
    uint32_t switched;  // rounds after which another holder had run
    bool fpu_context_seen;
};

volatile uint32_t last_holder;

int32_t holder_body(void* context) {
    Holder* h = static_cast<Holder*>(context);
    for (uint32_t i = 0; i < h->rounds; i++) {
        if (h->fpu) {
            h->lost += hold_fpu(h->seed + i, h->fpscr, h->address, h->value, h->spin);
        } else {
            h->lost += hold_core(h->seed + i, h->address, h->value);
            h->fpu_context_seen = h->fpu_context_seen || fpu_context_active();
        }
        if (last_holder != h->id) {
            h->switched++;
        }
        last_holder = h->id;
    }
    return 0;
}

void run_holders(Holder* holders, size_t count) {
    KeloThread* threads[3];
    last_holder = 0;
    // Above this thread, so none starts before all are ready.
    kelo_thread_set_current_priority(KeloThreadPriorityHighest);
    for (size_t i = 0; i < count; i++) {
        threads[i] = spawn("Holder", KeloThreadPriorityHigh, holder_body, &holders[i]);
    }
    kelo_thread_set_current_priority(KeloThreadPriorityNormal);
    for (size_t i = 0; i < count; i++) {
        finish(threads[i]);
    }
}

volatile uint32_t fpu_line_runs;

void line_fpu_clobbers(void) {
    fpu_line_runs = fpu_line_runs + 1;
    __asm volatile(
        "mov r0, #0xDEAD\n"
        ".irp n,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n"
        "vmov s\\n, r0\n"
        ".endr\n"
        "mov r0, #0x00C00000\n"
        "vmsr fpscr, r0\n" ::
            : "r0", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12",
              "s13", "s14", "s15", "memory");
}

void test_fpu_context() {
    // Yields while the registers are live: two threads with a floating-point
    // context and one without take turns.
    Holder yielding[] = {
        {1, true, 0x10000000u, 0x00400000u, kIcsr, kIcsrPendSvSet, 0, 200, 0, 0, false},
        {2, true, 0x20000000u, 0x00800000u, kIcsr, kIcsrPendSvSet, 0, 200, 0, 0, false},
        {3, false, 0x30000000u, 0, kIcsr, kIcsrPendSvSet, 0, 200, 0, 0, false},
    };
    run_holders(yielding, 3);
    for (const Holder& h : yielding) {
        EXPECT(h.lost == 0);
        EXPECT(h.switched >= h.rounds - 1);
    }
    EXPECT(!yielding[2].fpu_context_seen);

    // Preempted by the tick (time slicing among equals) in the middle of a
    // long spin.
    Holder sliced[] = {
        {1, true, 0x40000000u, 0x00400000u, 0, 0, 20000, 40, 0, 0, false},
        {2, true, 0x50000000u, 0x00C00000u, 0, 0, 20000, 40, 0, 0, false},
    };
    run_holders(sliced, 2);
    for (const Holder& h : sliced) {
        EXPECT(h.lost == 0);
        EXPECT(h.switched > 1);
    }

    // An interrupt handler that uses the FPU in the middle: lazy stacking
    // keeps the thread's registers.
    board_irq_set(kLineFpu, kPriorityKernel, line_fpu_clobbers);
    Holder interrupted[] = {
        {1, true, 0x60000000u, 0x00400000u, board_irq_pend_address(kLineFpu),
         board_irq_pend_bit(kLineFpu), 0, 50, 0, 0, false},
    };
    fpu_line_runs = 0;
    run_holders(interrupted, 1);
    EXPECT(interrupted[0].lost == 0);
    EXPECT(fpu_line_runs == interrupted[0].rounds);
}

// ---- The stack guard follows the running thread ----------------------

// Whether the guard region covers the 32 bytes at the running task's stack
// base rounded up to 64.
bool guard_is_own() {
    uintptr_t base = ((uintptr_t)xTaskGetCurrentTaskHandle()->pxStack + 63u) & ~(uintptr_t)63u;
    taskENTER_CRITICAL();
    mmio_write32(kMpuRnr, KeloHalMpuRegionStack);
    uint32_t rbar = mmio_read32(kMpuRbar);
    uint32_t rlar = mmio_read32(kMpuRlar);
    taskEXIT_CRITICAL();
    return (rbar & kMpuAddressMask) == base && (rlar & kMpuAddressMask) == base && (rlar & 1u);
}

int32_t guard_checker_body(void* context) {
    uint32_t* wrong = static_cast<uint32_t*>(context);
    for (int i = 0; i < 20; i++) {
        taskYIELD();
        *wrong += guard_is_own() ? 0 : 1;
    }
    return 0;
}

void test_stack_guard_follows() {
    uint32_t wrong[2] = {0, 0};
    EXPECT(guard_is_own());
    KeloThread* a = spawn("GuardA", KeloThreadPriorityLow, guard_checker_body, &wrong[0]);
    KeloThread* b = spawn("GuardB", KeloThreadPriorityLow, guard_checker_body, &wrong[1]);
    finish(a);
    finish(b);
    EXPECT(wrong[0] == 0 && wrong[1] == 0);
    EXPECT(guard_is_own());
}

// ---- The image ------------------------------------------------------------

// A test of the kernel scenario, or a scenario of the image.
struct Named {
    const char* name;
    void (*run)();
};

const Named kTests[] = {
    {"preemption", test_preemption},
    {"interrupt_wakes_thread", test_interrupt_wakes_thread},
    {"critical_sections", test_critical_sections},
    {"systick_timing", test_systick_timing},
    {"fpu_context", test_fpu_context},
    {"stack_guard_follows", test_stack_guard_follows},
};

void run_kernel_tests() {
    for (const Named& test : kTests) {
        test_name = test.name;
        uint32_t before = failures;
        test.run();
        kelo_log_print_format(KeloLogLevelInfo, TAG, "%s %s", failures == before ? "PASS" : "FAIL",
                              test.name);
    }
    kelo_log_print_format(KeloLogLevelInfo, TAG, "kernel tests done: %lu failed",
                          (unsigned long)failures);
    board_exit(failures);
}

// A load from a bus address nobody answers, with interrupts masked: the bus
// fault cannot be taken and escalates.
void run_hardfault() {
    cpu_disable_irq();
    (void)mmio_read32(kUnmappedAddress);
}

void run_busfault() {
    (void)mmio_read32(kUnmappedAddress);
}

// Through a variable: the compiler refuses a constant address this low.
volatile uintptr_t null_address = 0x4u;

// A write: privileged reads of the NULL region pass (Armv8-M has no
// no-access permission; the region is privileged read-only).
void run_null() {
    mmio_write32(null_address, 0);
}

// The registers as they stood at the failed check reach the report.
void run_check() {
    __asm volatile(
        ".irp n,0,1,2,3,4,5,6,7,8,9,10,11\n"
        "mov r\\n, #(0xA0 + \\n)\n"
        ".endr\n"
        "mov r12, #2\n"
        "bl __kelo_crash_implementation\n");
    __builtin_unreachable();
}

// The thread that overflows its stack: a kernel task whose stack bottom is
// 64-byte aligned, so its guard starts at the very bottom and the exception
// frame stacked when the guard is hit reaches below the stack, into the
// neighbour, unless the stack limit stops it. It overflows either by deep
// recursion, word by word into the guard, or by one frame larger than the
// whole stack, which leaps over the guard.
__attribute__((noinline)) uint32_t dig(uint32_t depth) {
    if (depth == UINT32_MAX) {
        return 0;
    }
    volatile uint32_t frame[6];
    for (volatile uint32_t& word : frame) {
        word = depth;
    }
    return dig(depth + 1) + frame[depth % 6];
}

constexpr uint32_t kHogStackWords = 256;
constexpr uint8_t kNeighbourFill = 0x5A;

__attribute__((noinline)) uint32_t leap(uint32_t value) {
    volatile uint32_t frame[2 * kHogStackWords];
    frame[0] = value;
    return frame[0];
}

void hog_digs(void* context) {
    (void)context;
    (void)dig(0);
}

void hog_leaps(void* context) {
    (void)context;
    (void)leap(1);
}

struct alignas(64) HogMemory {
    uint8_t neighbour[64];
    StackType_t stack[kHogStackWords];
};

HogMemory hog_memory;
StaticTask_t hog_task;

void run_hog(TaskFunction_t entry) {
    memset(hog_memory.neighbour, kNeighbourFill, sizeof(hog_memory.neighbour));
    xTaskCreateStatic(entry, "StackHog", kHogStackWords, nullptr, KeloThreadPriorityLowest,
                      hog_memory.stack, &hog_task);
    vTaskDelay(portMAX_DELAY);
}

void run_stack_guard() {
    run_hog(hog_digs);
}

void run_stack_limit() {
    run_hog(hog_leaps);
}

const Named kScenarios[] = {
    {"kernel", run_kernel_tests},
    {"hardfault", run_hardfault},
    {"busfault", run_busfault},
    {"null", run_null},
    {"check", run_check},
    {"stack_guard", run_stack_guard},
    {"stack_limit", run_stack_limit},
};

int32_t test_body(void* context) {
    (void)context;
    for (const Named& s : kScenarios) {
        if (strcmp(s.name, scenario) == 0) {
            s.run();
            kelo_log_print_format(KeloLogLevelError, TAG, "scenario %s did not end the run",
                                  scenario);
            board_exit(3);
        }
    }
    kelo_log_print_format(KeloLogLevelError, TAG, "unknown scenario \"%s\"", scenario);
    board_exit(2);
}

int32_t init_body(void* context) {
    (void)context;
    spawn("KernelTest", KeloThreadPriorityNormal, test_body, nullptr, 4096);
    kelo_background();
}

}  // namespace

// Where the stack guard scenario's fault landed, and whether the memory below
// the overflowing stack kept its contents.
extern "C" void kelo_crash_handler(void) {
    bool guard_hit = strcmp(scenario, "stack_guard") == 0;
    if (!guard_hit && strcmp(scenario, "stack_limit") != 0) {
        return;
    }
    if (guard_hit) {
        uintptr_t guard = (uintptr_t)hog_memory.stack;
        uint32_t address = mmio_read32(kMmfar);
        bool inside = address >= guard && address < guard + 32u;
        kelo_log_puts(inside ? "StackHog: fault inside its stack guard\r\n"
                             : "StackHog: fault outside its stack guard\r\n");
    }
    bool kept = true;
    for (uint8_t byte : hog_memory.neighbour) {
        kept = kept && byte == kNeighbourFill;
    }
    kelo_log_puts(kept ? "StackHog: memory below the stack unchanged\r\n"
                       : "StackHog: memory below the stack changed\r\n");
}

int main() {
    board_init();
    kelo_init();
    kelo_log_add_handler({board_uart_write, nullptr});
    scenario = board_command_word();
    kelo_log_print_format(KeloLogLevelInfo, TAG, "scenario %s", scenario);
    kelo_hal_mpu_init();
    KeloThread* init = kelo_thread_alloc_service("Init", 4096, init_body, nullptr);
    kelo_thread_set_priority(init, KeloThreadPriorityInit);
    kelo_thread_start(init);
    kelo_run();
    kelo_crash("Kernel is Dead");
}
