/*
 * Boots a test scenario on the simulated CPU and supplies the memory and hooks the kernel asks of
 * an application. A test calls reset() first, since that clears the trace and the vector table,
 * then adds its handlers and calls run(). Tasks log through note() into one shared trace, which
 * outlives the run for the test to compare. The run ends through finish(), a failed assertion or
 * the time limit.
 */
#include "kernel_harness.h"

#include <cstdlib>
#include <cstring>

#include "FreeRTOS.h"
#include "mmio/mmio.h"
#include "sim/scs.h"
#include "sim/test_support.h"
#include "task.h"

namespace kernel_test {
namespace {

sim_vector_t g_vectors[kVectorCount];
std::string g_last_assert;

StaticTask_t g_idle_tcb;
StackType_t g_idle_stack[configMINIMAL_STACK_SIZE];
StaticTask_t g_timer_tcb;
StackType_t g_timer_stack[configTIMER_TASK_STACK_DEPTH];

}  // namespace

void set_irq_handler(int irqn, sim_vector_t handler) {
    g_vectors[16 + irqn] = handler;
}

void set_exception_handler(int n, sim_vector_t handler) {
    g_vectors[n] = handler;
}

void install_vectors() {
    sim_set_vector_table(g_vectors, kVectorCount);
}

void open_fpu() {
    mmio_write32(0xE000ED88, 0xFu << 20);
}

sim::Outcome run(const std::function<void()>& setup, sim::Nanoseconds time_limit) {
    sim::RunOptions options;
    options.time_limit = time_limit;
    // Keeps a failure of an earlier run from being reported for this one.
    g_last_assert.clear();
    return sim::cpu_run(
        [&] {
            install_vectors();
            open_fpu();
            setup();
            vTaskStartScheduler();
        },
        options);
}

const std::string& last_assert() {
    return g_last_assert;
}

namespace {

std::vector<std::string> g_trace;

void run_slot(void* p) {
    static_cast<TaskSlot*>(p)->body();
    // A FreeRTOS task function must not return, so the task deletes itself.
    vTaskDelete(nullptr);
}

}  // namespace

TaskHandle_t spawn(TaskSlot& slot, const char* name, UBaseType_t priority,
                   std::function<void()> body) {
    // Set before the task is created, because the new task may run at once and call it.
    slot.body = std::move(body);
    return xTaskCreateStatic(run_slot, name, 256, &slot, priority, slot.stack, &slot.tcb);
}

void note(const std::string& what) {
    g_trace.push_back(std::to_string(xTaskGetTickCount()) + " " + what);
}

std::vector<std::string>& trace() {
    return g_trace;
}

void finish() {
    sim::end_run(sim::Outcome::Reset, "done");
}

void reset() {
    sim::reset_for_test();
    g_trace.clear();
    // What the clock set-up does on the board: the core at its full rate.
    sim::set_core_clock_hz(configCPU_CLOCK_HZ);
    std::memset(g_vectors, 0, sizeof g_vectors);
    // Without the tick handler in entry 15, delays and timers would never advance.
    g_vectors[15] = xPortSysTickHandler;
}

}  // namespace kernel_test

extern "C" {

void* pvPortMalloc(size_t xSize) {
    return std::calloc(1, xSize);
}

void vPortFree(void* pv) {
    std::free(pv);
}

void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* size) {
    *tcb = &kernel_test::g_idle_tcb;
    *stack = kernel_test::g_idle_stack;
    *size = configMINIMAL_STACK_SIZE;
}

void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* size) {
    *tcb = &kernel_test::g_timer_tcb;
    *stack = kernel_test::g_timer_stack;
    *size = configTIMER_TASK_STACK_DEPTH;
}

void vApplicationIdleHook(void) {}

void vApplicationAssertHook(const char* file, int line) {
    const char* base = std::strrchr(file, '/');
    kernel_test::g_last_assert =
        std::string(base != nullptr ? base + 1 : file) + ":" + std::to_string(line);
    sim::end_run(sim::Outcome::Crashed, "FreeRTOS Assert");
}

}  // extern "C"
