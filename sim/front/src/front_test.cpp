// updater-sim end to end against a small image of its own: kernel tasks, a
// timer, an interrupt from a model, a log port, trace points, and the ways a
// run ends.
#include "sim/front.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "FreeRTOS.h"
#include "kernel_harness.h"
#include "mmio/mmio.h"
#include "report.h"
#include "semphr.h"
#include "sim/bus.h"
#include "sim/irq.h"
#include "sim/log_port.h"
#include "sim/options.h"
#include "sim/test_support.h"
#include "sim/trace_recorder.h"
#include "task.h"
#include "timers.h"

namespace {

// Each value picks the branch that worker takes after stage 3, and with it the way the run ends: a
// finished update, a failed one, a crash, silence until the time limit, a signal, or one of two
// resets without a completed update.
enum class Scenario { Success, ErrorStage, Crash, Hang, Interrupted, ClockReset, ResetMidStage };
// Set by a test before it calls updater_sim and read by worker during the run. SetUp does not
// restore it, so a test that runs the image has to choose its own value.
Scenario g_scenario;

// A write-only log UART: every byte reaches the log port after its wire time
// at 230400 baud, as the board's serial model does.
class LogUart : public sim::RegisterModel {
  public:
    const char* name() const override { return "LOGUART"; }
    uint32_t read(uint32_t, unsigned) override { return 0; }
    void write(uint32_t offset, uint32_t value, unsigned) override {
        uint8_t byte = static_cast<uint8_t>(value);
        // A byte starts when the previous one has left or now, whichever is later, so a burst
        // queues up instead of overlapping. Ten bit times per byte cover a start bit, eight data
        // bits and a stop bit: 10 / 230400 s is about 43.4 microseconds. Multiplying before
        // dividing keeps the integer result from losing that precision.
        busy_until_ = std::max(busy_until_, sim::now()) + 10 * sim::kSecond / 230400;
        // The byte is captured by value because the event fires after write has returned.
        sim::schedule_at(busy_until_, [byte] { sim::log_port_write(&byte, 1); });
    }
    // A mark left over from an earlier run would hold back the first bytes of a run whose clock
    // starts again from a lower time.
    void reset() override { busy_until_ = 0; }

  private:
    sim::Nanoseconds busy_until_ = 0;
};

constexpr uintptr_t kLogUart = 0x40011400;
// The same line number has to be used for the pulse in worker, the handler in build_board and the
// priority and enable writes in test_image.
constexpr int kLine = 4;
LogUart g_uart;
// Created by test_image, given by line_handler and taken by worker; it carries the model's
// interrupt to the task.
SemaphoreHandle_t g_irq_sem;
int g_blinks;

// Formats in two steps, first the message and then the whole line with tick count and colours, and
// sends it byte by byte through the UART model. A message longer than 127 characters is cut.
void log_line(const char* level, const char* tag, const char* fmt, ...) {
    char msg[128];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    char line[200];
    // snprintf returns the length the line needs, not what it stored. The loop below relies on the
    // line fitting: with at most 127 message characters and the short level and tag used here, it
    // stays under 200.
    int n = std::snprintf(line, sizeof line, "%lu \x1b[32m[%s][%s] \x1b[0m%s\r\n",
                          static_cast<unsigned long>(xTaskGetTickCount()), level, tag, msg);
    for (int i = 0; i < n; ++i) {
        mmio_write32(kLogUart, static_cast<uint8_t>(line[i]));
    }
}

void line_handler() {
    BaseType_t woken = pdFALSE;
    xSemaphoreGiveFromISR(g_irq_sem, &woken);
    // If the give woke a task of higher priority than the interrupted one, this asks for a switch
    // on leaving the interrupt, so worker need not wait for the next tick.
    portYIELD_FROM_ISR(woken);
}

// A copy of the update task's stage table with a stage the front end has
// never seen (14): it is reported by the name the image gives it.
const char* const kStages[] = {"...",
                               "Loading update manifest",
                               "Checking DFU file",
                               "Writing flash",
                               "Validating flash",
                               "Writing 917 Radio FW",
                               "Installing 917 Radio FW",
                               "Writing 917 FW",
                               "Installing 917 FW",
                               "Cleaning up files",
                               "Cleaning up folders",
                               "Extracting resources",
                               "Restarting...",
                               "Error",
                               "Checking the battery"};

// Reports one stage three ways: as a log line, as a stage trace and as a progress trace. The stage
// indexes kStages directly, so it must be 0 to 14. Progress is stage * 7, which gives 21 for stage
// 3 and stays below 100 even for 14 (98). Only stage 13 sets the last argument.
void enter(unsigned stage) {
    log_line("I", "Worker", "stage %u", stage);
    traceUPDATE_STAGE_ENTERED(stage, kStages[stage]);
    traceUPDATE_PROGRESS(kStages[stage], stage * 7, stage == 13);
}

void reset_device(const char* cause) {
    // The cause is traced before the register write, since code after the write cannot be counted
    // on to run. The ResetMidStage case writes the register without this trace, which is why its
    // summary says "no cause given".
    traceRESET_REQUESTED(cause);
    mmio_write32(0xE000ED0C, 0x05FA0004);
}

void worker(void*) {
    enter(1);
    // The pulse is scheduled before the task blocks, 5 ms ahead in device time. Nothing else gives
    // the semaphore, so without it the wait below would not end and stage 3 would not be reached.
    sim::schedule_in(5 * sim::kMillisecond, [] { sim::irq_pulse(kLine); });
    xSemaphoreTake(g_irq_sem, portMAX_DELAY);
    enter(3);
    switch (g_scenario) {
        case Scenario::Success:
            enter(12);
            traceUPDATE_RESULT(true);
            vTaskDelay(10);
            reset_device("update applied");
            break;
        case Scenario::ErrorStage:
            enter(13);
            traceUPDATE_RESULT(false);
            break;
        case Scenario::ClockReset:
            vTaskDelay(10);
            reset_device("HSE clock failure");
            break;
        case Scenario::ResetMidStage:
            enter(14);
            mmio_write32(0xE000ED0C, 0x05FA0004);
            break;
        case Scenario::Crash:
            mmio_write32(kLogUart, '\n');
            log_line("E", "Worker", "\x1b[0;31m[CRASH][Worker] kelo_check failed");
            vTaskDelay(5);  // the report drains
            cpu_halt();
        case Scenario::Interrupted:
            // raise runs the signal handler in this thread before it returns. The task then drops
            // into the idle loop, and the run ends because of the signal.
            std::raise(SIGINT);  // the user presses Ctrl-C
            break;
        case Scenario::Hang:
            enter(14);
            break;
    }
    // A FreeRTOS task function must not return. Blocking in a loop also leaves the processor to
    // the timer and idle tasks until the run is ended from outside.
    for (;;) {
        vTaskDelay(100);
    }
}

// The reset entry: what the image's start-up and `main` do.
void test_image() {
    kernel_test::install_vectors();
    kernel_test::open_fpu();
    // The semaphore, task and timer live in static storage because the kernel goes on using them
    // after the creating calls return. Each run creates them afresh in the same memory.
    static StaticSemaphore_t sem;
    g_irq_sem = xSemaphoreCreateBinaryStatic(&sem);
    // The semaphore already exists here, because line_handler uses it as soon as the line can
    // fire. The priority is set before the line is enabled: FreeRTOS allows FromISR calls only
    // from interrupts no more urgent than its configured limit. Priorities are one byte per line,
    // while the enable register has one bit per line, here 1 << 4.
    mmio_write8(0xE000E400 + kLine, 10 << 4);
    mmio_write32(0xE000E100, 1u << kLine);
    static StaticTask_t tcb;
    static StackType_t stack[512];
    xTaskCreateStatic(worker, "Worker", 512, nullptr, 16, stack, &tcb);
    static StaticTimer_t timer;
    // The start command is only queued at this point, and the timer begins to run once the
    // scheduler starts. It reloads itself and adds one to g_blinks every 100 ticks.
    xTimerStart(xTimerCreateStatic(
                    "Blink", 100, pdTRUE, nullptr, [](TimerHandle_t) { ++g_blinks; }, &timer),
                0);
    vTaskStartScheduler();
}

// The board: what the models' set-up steps do before a run.
void build_board() {
    kernel_test::reset();
    kernel_test::set_irq_handler(kLine, line_handler);
    sim::bus_map(kLogUart, 0x400, &g_uart);
    g_blinks = 0;
}

// What models contribute, as a model library would register it.
std::string g_opt_value;
std::string g_fault_args;
int g_setups;
std::string g_written_to;
// The callbacks only record what they were given, for the tests to inspect. The strings they write
// are defined above, so they are constructed before this object.
sim::Registrar g_registration([] {
    sim::register_option({"--test-card", "FILE", "a card image", false, [](const std::string& v) {
                              if (v == "missing") {
                                  // Stands for a model that rejects its option's value;
                                  // UsageErrors expects the text on the error stream and exit code
                                  // 64.
                                  throw std::invalid_argument("--test-card: cannot open 'missing'");
                              }
                              g_opt_value = v;
                          }});
    sim::register_fault_kind(
        {"test-drop", "drop bytes", [](const std::string& args) { g_fault_args = args; }});
    sim::register_setup_step({"test", 0, [] { ++g_setups; }});
    sim::register_output_writer({"test", [](const std::string& dir) { g_written_to = dir; }});
    sim::front::register_limit_meter(
        {"test-clock", [] { return static_cast<double>(sim::now()); }});
});

struct Outcome {
    int code;
    std::string out, err;
};

// Runs one command line in this process and returns its exit code and both streams. argv points
// into the strings of args, which is a by-value parameter and so outlives the call to run_command.
Outcome updater_sim(std::vector<std::string> args) {
    std::vector<const char*> argv{"updater-sim"};
    for (const auto& a : args) {
        argv.push_back(a.c_str());
    }
    build_board();
    sim::front::Image image{
        test_image, [](std::ostream& o) { o << "test image, hardware target 7\n"; }, {}};
    std::ostringstream out, err;
    int code = sim::front::run_command(static_cast<int>(argv.size()), argv.data(), image, out, err);
    return {code, out.str(), err.str()};
}

// Binary mode keeps the \r\n pairs intact for exact comparisons. A file that cannot be opened
// yields an empty string, so a missing result shows up as a failed check on its content.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

class FrontTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side out of each other's results.
        // Leftovers are removed here too, in case an earlier process ended without TearDown.
        dir = std::filesystem::temp_directory_path() /
              ("updater_sim_test_" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        g_opt_value.clear();
        g_fault_args.clear();
        g_setups = 0;
        g_written_to.clear();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

TEST_F(FrontTest, OutcomesMapToExitCodesSummariesAndResults) {
    // The summaries are fragments, so times are matched by their leading digits. In the ErrorStage
    // case the stage is entered soon after 5 ms and the run goes on for one second, hence "1.0".
    // Its summary names stage 3, the last one before the error, while the timeline also holds
    // stage 13.
    struct Case {
        Scenario scenario;
        int code;
        const char* summary;
        const char* last_stage;
    } cases[] = {
        {Scenario::Success, 0, "update applied, device reset at 0.0",
         "\"stage\": 12, \"name\": \"Restarting...\""},
        {Scenario::ErrorStage, 1, "update failed after stage 3 (Writing flash) at 1.0",
         "\"stage\": 13"},
        {Scenario::Crash, 2, "image crashed at 0.0", "\"stage\": 3"},
        {Scenario::Hang, 3,
         "device-time limit passed at 2.000 s device time in stage 14 (Checking the battery)",
         "\"stage\": 14, \"name\": \"Checking the battery\""},
        // A reset that does not follow a completed update is never success.
        {Scenario::ClockReset, 4,
         "device reset (HSE clock failure) in stage 3 (Writing flash) without a completed",
         "\"stage\": 3"},
        {Scenario::ResetMidStage, 4,
         "device reset (no cause given) in stage 14 (Checking the battery) without",
         "\"stage\": 14"},
    };
    for (const Case& c : cases) {
        g_scenario = c.scenario;
        Outcome r =
            updater_sim({"run", "--out", dir.string(), "--max-time", "2", "--test-card", "a.img"});
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.summary), std::string::npos) << r.err;
        std::string timeline = slurp(dir / "timeline.json");
        EXPECT_NE(timeline.find(c.last_stage), std::string::npos) << timeline;
        EXPECT_NE(timeline.find("\"exit_code\": " + std::to_string(c.code)), std::string::npos)
            << timeline;
        // The raw log is kept and shown.
        std::string log = slurp(dir / "log.txt");
        EXPECT_NE(log.find("[Worker] \x1b[0mstage 1\r\n"), std::string::npos);
        EXPECT_EQ(r.out, log);
        EXPECT_EQ(g_opt_value, "a.img");
        EXPECT_EQ(g_written_to, dir.string());
    }
    // Ctrl-C: the run stops at once and its results are still written.
    g_scenario = Scenario::Interrupted;
    Outcome stopped = updater_sim({"run", "--out", dir.string(), "--quiet"});
    // 130 is the shell convention for a process ended by SIGINT: 128 plus signal number 2.
    EXPECT_EQ(stopped.code, 130) << stopped.err;
    EXPECT_NE(stopped.err.find("stopped by the user"), std::string::npos) << stopped.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "log.txt"));

    g_scenario = Scenario::Crash;
    Outcome crash = updater_sim({"run", "--quiet"});
    // The crash text still reaches the error stream under --quiet, which silences only the log on
    // standard output.
    EXPECT_NE(crash.err.find("[CRASH][Worker] kelo_check failed"), std::string::npos) << crash.err;
    EXPECT_TRUE(crash.out.empty());
}

TEST_F(FrontTest, TheErrorStageGetsOneSecondToSettle) {
    g_scenario = Scenario::ErrorStage;
    Outcome r = updater_sim({"run", "--out", dir.string()});
    ASSERT_EQ(r.code, 1) << r.err;
    std::string timeline = slurp(dir / "timeline.json");
    // The end is one second after the error stage's line, and the services
    // (here a periodic timer) kept running meanwhile.
    size_t at = timeline.find("\"stage\": 13");
    // Searches backwards from the stage field to the nearest time field, which belongs to the same
    // entry. The 11 skipped below is the length of the searched key with its quotes, colon and
    // space, and stoull stops at the first character that is not a digit.
    size_t t = timeline.rfind("\"time_ns\": ", at);
    uint64_t error_ns = std::stoull(timeline.substr(t + 11));
    // The clock still shows the end of the run, so it must be read before another updater_sim call
    // rebuilds the board.
    EXPECT_EQ(sim::now(), error_ns + sim::kSecond);
    // Ten firings take 1000 ticks, far more than the few milliseconds before the error stage could
    // supply.
    EXPECT_GE(g_blinks, 10);
}

TEST_F(FrontTest, RunsAreDeterministic) {
    g_scenario = Scenario::Success;
    ASSERT_EQ(updater_sim({"run", "--out", dir.string(), "--log", (dir / "raw").string()}).code, 0);
    std::string log = slurp(dir / "log.txt");
    std::string timeline = slurp(dir / "timeline.json");
    // The file named by --log must hold the same bytes as the log.txt in the output directory.
    EXPECT_EQ(slurp(dir / "raw"), log);
    ASSERT_EQ(updater_sim({"run", "--out", dir.string()}).code, 0);
    EXPECT_EQ(slurp(dir / "log.txt"), log);
    EXPECT_EQ(slurp(dir / "timeline.json"), timeline);
}

// Each bad command line must give exit code 64, its own message and the usage text. The last case
// shows that "--name value" and "--name=value" count as the same option.
TEST_F(FrontTest, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "no command given"},
        {{"flash"}, "unknown command 'flash'"},
        {{"run", "--card-image", "x"}, "unknown option --card-image"},
        {{"run", "--max-time", "soon"}, "--max-time needs a positive number of seconds"},
        {{"run", "--max-time", "-1"}, "--max-time needs a positive number"},
        {{"run", "--out"}, "--out needs a value"},
        {{"run", "--quiet=yes"}, "--quiet takes no value"},
        {{"run", "--fault", "card-gone"}, "unknown fault kind 'card-gone'"},
        {{"run", "--test-card", "missing"}, "--test-card: cannot open 'missing'"},
        {{"run", "--test-card", "a", "--test-card=b"}, "--test-card given twice"},
    };
    for (const Case& c : cases) {
        Outcome r = updater_sim(c.args);
        EXPECT_EQ(r.code, 64) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: updater-sim run"), std::string::npos);
    }
    EXPECT_EQ(g_setups, 0);  // nothing was set up for a refused command line
}

TEST_F(FrontTest, FaultsInfoAndHelp) {
    g_scenario = Scenario::Success;
    Outcome r =
        updater_sim({"run", "--fault", "test-drop:every=3", "--fault=test-drop", "--quiet"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The second spec has no arguments, so the "every=3" of the first must not survive in
    // g_fault_args.
    EXPECT_EQ(g_fault_args, "");  // the later spec wins
    EXPECT_EQ(g_setups, 1);
    // A kind without a value takes its options after a comma.
    for (const char* spec : {"test-drop,sessions=2", "test-drop:,sessions=2"}) {
        EXPECT_EQ(updater_sim({"run", "--fault", spec, "--quiet"}).code, 0) << spec;
        // Both spellings must give the same arguments, with the leading comma kept.
        EXPECT_EQ(g_fault_args, ",sessions=2") << spec;
    }
    Outcome info = updater_sim({"info"});
    EXPECT_EQ(info.code, 0);
    EXPECT_EQ(info.out, "test image, hardware target 7\n");
    Outcome help = updater_sim({"run", "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.err.find("--test-card FILE"), std::string::npos) << help.err;
    EXPECT_NE(help.err.find("test-drop"), std::string::npos);
    EXPECT_NE(help.err.find("4 device reset without a completed update"), std::string::npos)
        << help.err;
}

// The run leaves what its report needs; `report DIR` builds the same page again.
TEST_F(FrontTest, RunWritesItsReportAndReportRebuildsIt) {
    g_scenario = Scenario::Success;
    Outcome r =
        updater_sim({"run", "--out", dir.string(), "--quiet", "--fault", "test-drop:every=3"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string summary = slurp(dir / "summary.json");
    EXPECT_NE(summary.find("\"faults\": [\"test-drop:every=3\"]"), std::string::npos) << summary;
    // One meter sample per stage line (the test meter reads the device time).
    std::string timeline = slurp(dir / "timeline.json");
    size_t stages = 0;
    // Counts stage fields by searching again one character past each match. The opening quote in
    // the pattern keeps names such as "at_stages" from matching.
    for (size_t at = timeline.find("\"stage\": "); at != std::string::npos;
         at = timeline.find("\"stage\": ", at + 1)) {
        ++stages;
    }
    size_t open = summary.find("\"at_stages\": [");
    ASSERT_NE(open, std::string::npos) << summary;
    // Cuts out the text from the start of the sample list up to "at_end". One bracket in it opens
    // the list and each sample opens another, so the check subtracts one: four brackets mean three
    // samples.
    std::string at_stages = summary.substr(open, summary.find("\"at_end\"") - open);
    EXPECT_EQ(static_cast<size_t>(std::count(at_stages.begin(), at_stages.end(), '[')) - 1, stages)
        << summary;
    EXPECT_NE(summary.find("\"names\": [\"test-clock\"]"), std::string::npos);
    std::string page = slurp(dir / "report.html");
    ASSERT_NE(page.find("class=\"stage-band\""), std::string::npos);

    // With the page deleted, the comparison below can only pass if the report command writes it
    // again from the files the run left.
    std::filesystem::remove(dir / "report.html");
    Outcome again = updater_sim({"report", dir.string()});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(slurp(dir / "report.html"), page);

    Outcome missing = updater_sim({"report", (dir / "nothing").string()});
    EXPECT_EQ(missing.code, 1);
    // A directory without results is a failure at run time, code 1, and the message names the file
    // that could not be found. Leaving the directory out altogether is a usage error, code 64.
    EXPECT_NE(missing.err.find("timeline.json"), std::string::npos) << missing.err;
    EXPECT_EQ(updater_sim({"report"}).code, 64);
}

}  // namespace
