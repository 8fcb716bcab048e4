// Test support for code that runs on the kernel: the application hooks the
// kernel needs (a plain heap, idle and timer task memory, an assertion hook
// that ends the run as a crash), a vector table whose SysTick entry drives
// the kernel tick, and a runner that boots a scenario on the simulated CPU.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "sim/cpu.h"
#include "sim/run.h"
#include "sim/test_support.h"
#include "sim/vectors.h"
#include "task.h"

namespace kernel_test {

// Number of vectors in the test table: exceptions 0..15 and 64 device lines.
constexpr int kVectorCount = 16 + 64;

// Resets the simulation and the test vector table (kernel tick only) and
// sets the core clock to configCPU_CLOCK_HZ.
void reset();

// Installs a handler for device line `irqn` in the test vector table (null
// removes it).
void set_irq_handler(int irqn, sim_vector_t handler);
// The same for a processor exception (2..15; 15 is the kernel tick).
void set_exception_handler(int n, sim_vector_t handler);

// Hands the test vector table to the simulated CPU (from a reset entry).
void install_vectors();

// Opens the FPU (CPACR CP10 and CP11) as an image's start-up does; tasks
// started with it closed take UsageFault (from a reset entry).
void open_fpu();

// Runs `setup` in the reset context followed by vTaskStartScheduler(),
// until the run ends. `time_limit` 0 means none.
sim::Outcome run(const std::function<void()>& setup, sim::Nanoseconds time_limit);

// The file and line of the last failed kernel assertion ("" when none).
const std::string& last_assert();

// A static task whose body is a lambda; the task deletes itself when the
// body returns. Keep the slot alive for the run (static or in the fixture).
struct TaskSlot {
    StaticTask_t tcb;
    StackType_t stack[256];
    std::function<void()> body;
};
TaskHandle_t spawn(TaskSlot& slot, const char* name, UBaseType_t priority,
                   std::function<void()> body);

// Trace lines "<tick> <what>" shared by a scenario's tasks.
void note(const std::string& what);
std::vector<std::string>& trace();

// Ends the run with Outcome::Reset: the scenario's way of saying "done".
[[noreturn]] void finish();

}  // namespace kernel_test
