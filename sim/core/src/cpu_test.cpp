// The simulated processor without a kernel: exception entry, priorities,
// masking and nesting, waiting, and the ways a run ends.
#include "sim/cpu.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "mmio/cpu.h"
#include "mmio/mmio.h"
#include "sim/irq.h"
#include "sim/scs.h"
#include "sim/test_support.h"
#include "sim/vectors.h"

namespace sim {
namespace {

// Also read by the tests right after raising a line, only to make a register access: that is where
// a pending exception gets taken.
constexpr uintptr_t kIser0 = 0xE000E100;
constexpr uintptr_t kIpr = 0xE000E400;
constexpr uintptr_t kShcsr = 0xE000ED24;
constexpr uintptr_t kCfsr = 0xE000ED28;
constexpr uintptr_t kHfsr = 0xE000ED2C;

// Global because the handlers are lambdas without captures, stored as plain function pointers, and
// have no other way to reach the test's data.
std::vector<std::string> g_log;
sim_vector_t g_table[16 + 8];

void log_entry(const char* what) {
    g_log.push_back(std::string(what) + "@" + std::to_string(cpu_get_ipsr()));
}

// The priority goes in first, so the line is never enabled at an old one. The single enable word
// limits irqn to 0..31.
void enable(int irqn, uint8_t priority) {
    mmio_write8(kIpr + irqn, priority);
    mmio_write32(kIser0, 1u << irqn);
}

class CpuTest : public ::testing::Test {
  protected:
    // Also called by hand in HowRunsEnd, which needs a fresh state for each of its cases.
    void SetUp() override {
        reset_for_test();
        g_log.clear();
        for (auto& v : g_table) {
            v = nullptr;
        }
    }
    // Outcome::Reset means the body ran to its end. A limit of 0 schedules no time limit at all.
    Outcome run(std::function<void()> body, Nanoseconds limit = kSecond) {
        RunOptions options;
        options.time_limit = limit;
        return cpu_run(
            [body] {
                sim_set_vector_table(g_table, 16 + 8);
                body();
                // Returning from the entry instead would make cpu_run report a fault.
                end_run(Outcome::Reset, "body done");
            },
            options);
    }
};

TEST_F(CpuTest, PriorityNestingAndTailChaining) {
    // Line 0 (0x80) raises line 1 (0x40, preempts) and line 2 (0xC0, waits).
    g_table[16] = [] {
        log_entry("A in");
        irq_pulse(1);
        irq_pulse(2);
        mmio_read32(kIser0);
        log_entry("A out");
    };
    g_table[17] = [] { log_entry("B"); };
    g_table[18] = [] { log_entry("C"); };
    auto outcome = run([] {
        enable(0, 0x80);
        enable(1, 0x40);
        enable(2, 0xC0);
        irq_pulse(0);
        mmio_read32(kIser0);
        log_entry("thread");
    });
    EXPECT_EQ(outcome, Outcome::Reset) << outcome_detail();
    EXPECT_EQ(g_log, (std::vector<std::string>{"A in@16", "B@17", "A out@16", "C@18", "thread@0"}));
}

TEST_F(CpuTest, PrimaskAndBasepriHoldInterruptsBack) {
    g_table[16] = [] { log_entry("low"); };
    g_table[17] = [] { log_entry("high"); };
    auto outcome = run([] {
        enable(0, 0x80);
        enable(1, 0x20);
        cpu_set_basepri(0x40);  // masks 0x40 and below in urgency
        irq_pulse(0);
        irq_pulse(1);
        mmio_read32(kIser0);
        log_entry("basepri");
        cpu_disable_irq();
        cpu_set_basepri(0);
        mmio_read32(kIser0);
        log_entry("primask");
        EXPECT_TRUE(irq_pending(0));
        // The held line runs inside this call, so "low" is logged before "open".
        cpu_enable_irq();
        log_entry("open");
    });
    EXPECT_EQ(outcome, Outcome::Reset) << outcome_detail();
    EXPECT_EQ(g_log,
              (std::vector<std::string>{"high@17", "basepri@0", "primask@0", "low@16", "open@0"}));
}

TEST_F(CpuTest, LevelLinesStayPendingWhileHigh) {
    static int runs;
    // A static keeps its value when the test is repeated in one process.
    runs = 0;
    g_table[16] = [] {
        if (++runs == 3) {
            irq_set_level(0, false);  // the handler clears the cause
        }
    };
    auto outcome = run([] {
        enable(0, 0x80);
        irq_set_level(0, true);
        // Each return from the handler pends the line again while its level is high. Runs 1 and 2
        // are therefore followed by another, and run 3 lowers the level and ends the chain.
        mmio_read32(kIser0);
        EXPECT_FALSE(irq_pending(0));
    });
    EXPECT_EQ(outcome, Outcome::Reset) << outcome_detail();
    EXPECT_EQ(runs, 3);
}

TEST_F(CpuTest, WaitForInterruptJumpsTimeAndWakesWhenMasked) {
    g_table[16] = [] { log_entry("irq"); };
    auto outcome = run(
        [] {
            enable(0, 0x80);
            schedule_at(7 * kMillisecond, [] { irq_pulse(0); });
            cpu_disable_irq();
            cpu_wfi();  // wakes on the pending line although PRIMASK holds it
            EXPECT_EQ(now(), 7 * kMillisecond);
            log_entry("woke");
            cpu_enable_irq();
            // The limit of 0 matters here: a scheduled time limit would count as a coming event,
            // and the run would end with TimeLimit instead of this fault.
            cpu_wfi();  // nothing left to happen
        },
        0);
    EXPECT_EQ(outcome, Outcome::Fault);
    EXPECT_NE(outcome_detail().find("nothing left to happen"), std::string::npos);
    EXPECT_EQ(g_log, (std::vector<std::string>{"woke@0", "irq@16"}));
}

TEST_F(CpuTest, HowRunsEnd) {
    struct Case {
        const char* name;
        bool debugger;
        std::function<void()> body;
        Outcome outcome;
        const char* detail;
    } cases[] = {
        {"halt", false, [] { cpu_halt(); }, Outcome::Crashed, "halted"},
        {"breakpoint with debugger", true, [] { cpu_bkpt(); }, Outcome::Crashed, "breakpoint"},
        {"breakpoint without debugger faults", false, [] { cpu_bkpt(); }, Outcome::Fault,
         "exception 3 (HardFault)"},
        {"reset request", false, [] { mmio_write32(0xE000ED0C, 0x05FA0004); }, Outcome::Reset,
         "system reset request"},
        {"time limit", false, [] { cpu_wfi(); }, Outcome::TimeLimit, "device-time limit"},
        {"unmapped access", false, [] { mmio_read32(0x50000000); }, Outcome::Fault,
         "bus fault: read32 at 0x50000000"},
        {"model error", false,
         [] {
             // The exception leaves cpu_wfi and the body, and is caught at the bottom of the
             // context's stack, which turns it into a fault outcome.
             schedule_in(10, [] { throw std::runtime_error("card image unreadable"); });
             cpu_wfi();
         },
         Outcome::Fault, "simulator error: card image unreadable"},
        {"line without handler", false,
         [] {
             enable(3, 0x80);
             irq_pulse(3);
             mmio_read32(kIser0);
         },
         Outcome::Fault, "exception 19 (IRQ 3) has no handler"},
    };
    for (const Case& c : cases) {
        SetUp();
        set_debugger_attached(c.debugger);
        // The event pends nothing, so the time limit case waits on past 1 ms until the limit at 10
        // ms ends the run.
        schedule_at(kMillisecond, [] {});  // something for the waiting case to pass
        EXPECT_EQ(run(c.body, 10 * kMillisecond), c.outcome) << c.name << ": " << outcome_detail();
        EXPECT_NE(outcome_detail().find(c.detail), std::string::npos)
            << c.name << ": " << outcome_detail();
    }
}

TEST_F(CpuTest, FaultsEscalateUnlessEnabled) {
    g_table[3] = [] { log_entry("hard"); };
    g_table[4] = [] { log_entry("mem"); };
    auto outcome = run([] {
        set_fault_status(1u << 7 | 1u << 1, 0x20, 0);  // MMARVALID, DACCVIOL
        // MemManage is not enabled yet, so this arrives as HardFault, exception 3. The same call
        // after the SHCSR write reaches handler 4.
        raise_exception(4);
        EXPECT_EQ(mmio_read32(kHfsr), 1u << 30);  // FORCED
        mmio_write32(kShcsr, 1u << 16);           // MEMFAULTENA
        raise_exception(4);
        EXPECT_EQ(mmio_read32(kCfsr), 0x82u);
        mmio_write32(kCfsr, 0x82u);  // write one to clear
        EXPECT_EQ(mmio_read32(kCfsr), 0u);
        // Clearing the status bits leaves the fault address in place.
        EXPECT_EQ(mmio_read32(0xE000ED34), 0x20u);  // MMFAR
    });
    EXPECT_EQ(outcome, Outcome::Reset) << outcome_detail();
    EXPECT_EQ(g_log, (std::vector<std::string>{"hard@3", "mem@4"}));
}

TEST_F(CpuTest, RealTimeModeWaitsForTheHostClock) {
    RunOptions options;
    options.real_time_factor = 10;  // ten times faster than real time
    for (int i = 1; i <= 4; ++i) {
        // At factor 10 these events fall due 5, 10, 15 and 20 ms of host time after the start of
        // the run.
        schedule_at(i * 50 * kMillisecond, [] {});
    }
    auto start = std::chrono::steady_clock::now();
    cpu_run(
        [] {
            while (now() < 200 * kMillisecond) {
                cpu_wfi();
            }
            end_run(Outcome::Reset);
        },
        options);
    // 200 ms of device time take at least 20 ms of host time; unpaced they
    // take next to nothing.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19));
}

// Contexts switched by hand as a kernel port does. Each holds heap memory on
// its stack, so a context that is not unwound leaks (LeakSanitizer) besides
// failing the count.
int g_alive;
int g_entered;
uint32_t g_entry_primask;
Context* g_main;

struct Held {
    std::vector<int> memory = std::vector<int>(64);
    Held() { ++g_alive; }
    ~Held() { --g_alive; }
};

// Never returns, as a context function that does ends the run with a fault. The way out is the
// ContextKilled that context_switch throws when the context is destroyed, which also runs the
// destructor of held.
void worker(void*) {
    Held held;
    ++g_entered;
    g_entry_primask = cpu_get_primask();
    for (;;) {
        context_switch(g_main);
    }
}

TEST_F(CpuTest, ContextsAreUnwoundWhenDestroyedAndWhenTheRunEnds) {
    g_alive = 0;
    g_entered = 0;
    auto outcome = run([] {
        g_main = context_current();
        cpu_disable_irq();  // the masking state stays with this context
        for (int i = 0; i < 500; ++i) {
            Context* ctx = context_create("worker", worker, nullptr);
            // A value the worker must overwrite: a new context starts with PRIMASK clear although
            // its creator has it set.
            g_entry_primask = 1;
            context_switch(ctx);
            ASSERT_EQ(g_entry_primask, 0u);
            ASSERT_EQ(cpu_get_primask(), 1u);
            ASSERT_EQ(g_alive, 1);
            context_destroy(ctx);  // switched out in the middle of its loop
            ASSERT_EQ(g_alive, 0);
        }
        // A context that never started has no frames to unwind, so worker is not entered and
        // g_entered stays as it is.
        context_destroy(context_create("never run", worker, nullptr));
        context_create("never run either", worker, nullptr);
        // Left suspended inside worker, for cpu_run to unwind after the body is done.
        context_switch(context_create("left switched out", worker, nullptr));
    });
    EXPECT_EQ(outcome, Outcome::Reset) << outcome_detail();
    // 500 from the loop plus the one left switched out; the two that never ran do not count.
    EXPECT_EQ(g_entered, 501);
    EXPECT_EQ(g_alive, 0);
}

// The watchdog ends the whole process with exit code 70, so the run has to happen in a death
// test's child process.
TEST_F(CpuTest, WatchdogStopsAStuckContext) {
    EXPECT_EXIT(
        {
            RunOptions options;
            options.watchdog_seconds = 1;
            cpu_run(
                [] {
                    // Volatile keeps the compiler from dropping the loop. It calls nothing in the
                    // simulator, so the heartbeat stands still.
                    volatile unsigned spin = 0;
                    for (;;) {
                        spin = spin + 1u;
                    }
                },
                options);
        },
        ::testing::ExitedWithCode(70), "watchdog: 'main' reached no scheduling point");
}

}  // namespace
}  // namespace sim
