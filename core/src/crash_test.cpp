/*
 * Drives the fatal-error path on the simulated board and compares the captured log with the
 * expected text. A test body crashes inside run_entry or run_in_thread, which hand back the
 * outcome, a detail text and the log; the expectations therefore run outside the simulated
 * firmware, after it has stopped. run_in_thread supplies a thread called "Test", while bodies
 * given to run_entry call kelo_init and install the capturing log handler themselves. Fault
 * registers are read or preset through the simulated system control space.
 */
#include <FreeRTOS.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "firmware_test.h"
#include "kelo/kelo.h"
#include "lvgl/lv_core.h"
#include "mmio/mmio.h"
#include "sim/scs.h"

namespace {

using kelo_test::crash_line;
using kelo_test::run_in_thread;

// The report after its first line, with the values that depend on the build
// (lr, stack and heap figures) replaced by placeholders.
std::string report_shape(const std::string& log) {
    // Cuts off everything logged before the heading. If there is no heading, find gives npos and
    // substr throws, which fails the test. After the replacements "heap free: 1234" reads "heap
    // free: N", so only wording and order are compared.
    std::string report = log.substr(log.find("\x1b[0;31m[CRASH]"));
    report = std::regex_replace(report, std::regex("(lr : )[0-9a-f]+"), "$1LR");
    return std::regex_replace(report, std::regex("(watermark|total|free): [0-9]+"), "$1: N");
}

TEST(Crash, FailedCheckInANamedThreadPrintsTheWholeReport) {
    // Uses run_entry because the heading must show a thread name chosen here. The log handler is
    // added after kelo_init and before the thread starts, so the whole report is captured.
    auto result = kelo_test::run_entry([] {
        kelo_init();
        kelo_log_add_handler({kelo_test::capture_log, nullptr});
        KeloThread* thread = kelo_thread_alloc_ex(
            "StorageSrv", 4096,
            [](void*) -> int32_t {
                kelo_check(1 + 1 == 3);
                return 0;
            },
            nullptr);
        kelo_thread_start(thread);
        kelo_run();
    });
    // An ASSERT, since report_shape below needs a log that contains a crash report.
    ASSERT_EQ(result.outcome, sim::Outcome::Crashed);
    std::string expected = "\x1b[0;31m[CRASH][StorageSrv] kelo_check failed";
    // The simulated CPU stores zeros for r0 to r11, and a zero prints as a single digit without
    // padding.
    for (int i = 0; i < 12; i++) {
        expected += "\r\n\tr" + std::to_string(i) + " : 0";
    }
    expected += "\r\n\tlr : LR";
    expected += "\r\n\tstack watermark: N";
    expected += "\r\n\t     heap total: N";
    expected += "\r\n\t      heap free: N";
    expected += "\r\n\t heap watermark: N\r\n\n";
    expected += "No additional crash handler defined.\r\n";
    expected += "\r\nSystem halted. Connect debugger for more info\r\n\x1b[0m\r\n";
    EXPECT_EQ(report_shape(result.log), expected);
    // Looked up in the raw log, because report_shape has already replaced the figure with N. A
    // change to the heap's size has to be followed here.
    EXPECT_NE(result.log.find("heap total: 2129448\r\n"), std::string::npos);
    EXPECT_EQ(kelo_test::board().debug_enable_calls, 1);
    // The report is the last output and the stored message is the code's text.
    EXPECT_EQ(__kelo_check_message, (uintptr_t)KELO_CRASH_CODE_CHECK);
}

// Covers both kinds of message word: the codes that message_text translates, and texts that pass
// through it unchanged, including those of the FreeRTOS and LVGL assert hooks.
TEST(Crash, MessagesOfTheFatalPaths) {
    struct Case {
        void (*body)();
        const char* line;
    } cases[] = {
        {[] { kelo_crash(NULL); }, "[CRASH][Test] Fatal Error"},
        {[] { kelo_crash("custom text"); }, "[CRASH][Test] custom text"},
        {[] { kelo_assert(false); }, "[CRASH][Test] kelo_assert failed"},
        {[] { kelo_check(false, "Serial: handle is NULL"); },
         "[CRASH][Test] Serial: handle is NULL"},
        {[] { vApplicationAssertHook("queue.c", 1); }, "[CRASH][Test] FreeRTOS Assert"},
        {[] { lv_assert_handler("lv_obj.c", 1, "obj != NULL"); }, "[CRASH][Test] LVGL Assert"},
    };
    // A crash ends the simulated run, so every case gets a run of its own.
    for (const auto& c : cases) {
        auto result = run_in_thread(c.body);
        EXPECT_EQ(result.outcome, sim::Outcome::Crashed);
        EXPECT_EQ(crash_line(result), c.line);
    }
}

TEST(Crash, InsideAnInterruptNamesTheExceptionAndSkipsTheStackLine) {
    auto result = run_in_thread([] { kelo_test::run_in_interrupt([] { kelo_check(false); }); });
    ASSERT_EQ(result.outcome, sim::Outcome::Crashed);
    // Line 0 has no name in the lookup: its exception number is printed.
    EXPECT_EQ(crash_line(result), "[CRASH][ISR 16] kelo_check failed");
    // The missing stack line shows that the interrupt branch was taken; the heap lines are printed
    // in either context.
    EXPECT_EQ(result.log.find("stack watermark"), std::string::npos);
    EXPECT_NE(result.log.find("heap total"), std::string::npos);
}

TEST(Crash, ThreadsStartedWithTheFpuClosedTakeTheUsageFault) {
    kelo_test::RunConfig config;
    config.open_fpu = false;
    // The body is empty on purpose: the crash has to come from running a thread at all, not from
    // anything the test does.
    auto result = run_in_thread([] {}, config);
    EXPECT_EQ(result.outcome, sim::Outcome::Crashed) << result.detail << result.log;
    // This board leaves UsageFault disabled (SHCSR), so it escalates to
    // HardFault as on the chip; the cause stays in CFSR (UFSR.NOCP).
    EXPECT_NE(kelo_test::crash_line(result).find("HardFault"), std::string::npos) << result.log;
    // Bit 19 is the "no coprocessor" cause. It can still be read after the run because the crash
    // path reads CFSR but never clears it.
    EXPECT_NE(mmio_read32(0xE000ED28) & (1u << 19), 0u);
}

TEST(Crash, BeforeTheSchedulerTheContextIsMain) {
    // There is no kelo_run here, so no task is current when the crash happens and the heading
    // falls back to "main".
    auto result = kelo_test::run_entry([] {
        kelo_init();
        kelo_log_add_handler({kelo_test::capture_log, nullptr});
        kelo_crash("early");
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Crashed);
    EXPECT_EQ(crash_line(result), "[CRASH][main] early");
}

TEST(Crash, ReportIsNotWrittenWhileTheLogIsHeldButTheDeviceStillHalts) {
    auto result = run_in_thread([] {
        kelo_log_add_handler({[](const uint8_t* data, size_t size, void*) {
                                  // Crashes only on the bare message text, so other output passing
                                  // through the handler does not set it off. At that moment the
                                  // log is still busy with the print call, which is why no report
                                  // can appear.
                                  if (std::string((const char*)data, size) == "boom") {
                                      kelo_crash("inside handler");
                                  }
                              },
                              nullptr});
        kelo_log_print_format(KeloLogLevelInfo, "T", "boom");
    });
    EXPECT_EQ(result.outcome, sim::Outcome::Crashed);
    EXPECT_EQ(result.log.find("[CRASH]"), std::string::npos);
}

TEST(Crash, WithADebuggerTheCoreStopsAtABreakpoint) {
    auto result = run_in_thread([] {
        // Makes the debug enable bit read as set, so the report returns true and the breakpoint
        // loop runs instead of the plain halt. The detail text tells the two endings apart.
        sim::set_debugger_attached(true);
        kelo_crash("debugged");
    });
    EXPECT_EQ(result.outcome, sim::Outcome::Crashed);
    EXPECT_EQ(result.detail, "breakpoint");
    EXPECT_NE(result.log.find("System halted."), std::string::npos);
}

TEST(Crash, FaultHandlersWriteTheirCauseLines) {
    // One row gives the exception to raise (4 memory, 5 bus, 6 usage), the status and address
    // registers it finds, the cause lines expected, and the heading that follows them. The rows
    // cover addresses with and without a valid bit, both sides of the NULL limit, and two causes
    // at once.
    struct Case {
        int exception;
        uint32_t cfsr;
        uint32_t mmfar;
        uint32_t bfar;
        const char* text;
        const char* line;
    } cases[] = {
        {4, (1u << 1) | (1u << 7), 0x10, 0,
         "\r\n\x1b[0;31mMem fault:\r\n - data access violation\r\n -- at 0x10\r\n -- NULL pointer "
         "dereference"
         "\x1b[0m\r\n",
         "[CRASH][ISR MemMgmt] MemManage"},
        {4, (1u << 4) | (1u << 7), 0x20001000, 0,
         "Mem fault:\r\n - stacking for exception entry\r\n -- at 0x20001000\r\n -- MPU fault, "
         "possibly stack overflow",
         "[CRASH][ISR MemMgmt] MemManage"},
        {5, (1u << 9) | (1u << 15), 0, 0,
         "Bus fault:\r\n - precise data access\r\n -- at 0x0\r\n -- NULL pointer "
         "dereference\x1b[0m\r\n",
         "[CRASH][ISR BusFault] BusFault"},
        {5, (1u << 10), 0, 0, "Bus fault:\r\n - imprecise data access\r\n\x1b[0m\r\n",
         "[CRASH][ISR BusFault] BusFault"},
        {6, (1u << 25) | (1u << 16), 0, 0,
         "Usage fault\r\n - division by zero\r\n - undefined instruction\r\n\x1b[0m\r\n",
         "[CRASH][ISR UsageFault] UsageFault"},
    };
    for (const auto& c : cases) {
        // The body is a lambda without captures, so it cannot see the loop variable; a static
        // pointer, set again on each pass, carries the row into it.
        static const Case* current;
        current = &c;
        auto result = run_in_thread([] {
            // The separate fault exceptions are enabled by the hardware layer at start-up.
            mmio_write32(0xE000ED24u, (1u << 16) | (1u << 17) | (1u << 18));
            // The registers must be filled before the exception is raised, because the handler
            // reads them as soon as it runs.
            sim::set_fault_status(current->cfsr, current->mmfar, current->bfar);
            sim::raise_exception(current->exception);
        });
        EXPECT_EQ(result.outcome, sim::Outcome::Crashed);
        EXPECT_NE(result.log.find(c.text), std::string::npos) << result.log;
        EXPECT_EQ(crash_line(result), c.line);
    }
}

}  // namespace
