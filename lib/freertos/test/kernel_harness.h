// Test support for code that runs on the kernel: the application hooks the
// kernel needs (a plain heap, idle and timer task memory, an assertion hook
// that ends the run as a crash), a vector table whose SysTick entry drives
// the kernel tick, and a runner that boots a scenario on the simulated CPU.
#pragma once

#include <functional>
#include <string>

#include "sim/cpu.h"
#include "sim/run.h"
#include "sim/vectors.h"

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

// Runs `setup` in the reset context followed by vTaskStartScheduler(),
// until the run ends. `time_limit` 0 means none.
sim::Outcome run(const std::function<void()>& setup, sim::Nanoseconds time_limit);

// The file and line of the last failed kernel assertion ("" when none).
const std::string& last_assert();

}  // namespace kernel_test
