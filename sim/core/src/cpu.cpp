#include "sim/cpu.h"

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "nvic.h"
#include "sim/diagnostics.h"
#include "sim/scs.h"
#include "sim/test_support.h"
#include "sim/vectors.h"
#include "sim_internal.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace sim {

// Unwinds a context's stack at teardown; thrown where the context switched
// out, so simulated code never sees it.
struct ContextKilled {};

struct Context {
    std::string name;
    void (*fn)(void*) = nullptr;
    void* arg = nullptr;
    bool killed = false;
    bool started = false;
    Context* killer = nullptr;  // the context to return to once unwound
    ucontext_t machine{};
    void* mapping = nullptr;  // the stack with its guard page below
    size_t mapping_size = 0;
    const void* stack_bottom = nullptr;  // for the sanitizer's fiber switches
    size_t stack_size = 0;
    uint32_t primask = 0;
    uint32_t basepri = 0;
    std::vector<int> active;  // exception numbers, innermost last
    uintptr_t stack_base = 0;

    Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context() {
        if (mapping != nullptr) {
            munmap(mapping, mapping_size);
        }
    }
};

namespace {

// Host stack of a context: generous, since host code paths (formatting,
// sanitizers) need far more than the device's task stacks. Only the pages
// touched are ever backed.
constexpr size_t kHostStack = 1024 * 1024;

struct Cpu {
    std::vector<std::unique_ptr<Context>> contexts;
    std::atomic<Context*> current{nullptr};
    Context off_cpu;  // masking state while no run is in progress
    Context host;     // the stack cpu_run was called on, while a run is on
    Context* switched_from = nullptr;
    pthread_t run_thread{};
    bool running = false;
    bool pending_hint = false;
    const sim_vector_t* vectors = nullptr;
    size_t vector_count = 0;
    void (*pendsv_hook)(void) = nullptr;
    uint64_t epoch = 0;
    std::atomic<uint64_t> heartbeat{0};
    double real_time_factor = 0;
    std::chrono::steady_clock::time_point pace_host_start;
    Nanoseconds pace_device_start = 0;
};

Cpu& cpu() {
    static Cpu c;
    return c;
}

// Only the context that holds the CPU moves the heartbeat, so a plain
// load and store suffice; the watchdog only reads it.
void beat(Cpu& c) {
    c.heartbeat.store(c.heartbeat.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Set once by context_main and null on other threads, so it identifies the caller even while
// current already names the next context.
thread_local Context* t_self = nullptr;

// Set by request_stop, possibly from another thread, and acted on at the next preemption point of
// a context.
std::atomic<bool> g_stop{false};

Context& state() {
    Cpu& c = cpu();
    return t_self != nullptr ? *t_self : c.off_cpu;
}

// Lower numbers are more urgent, and 256 stands for plain thread code that any configurable
// priority can preempt. BASEPRI counts only in its group bits: with prigroup 4 the mask is 0xE0,
// so 0x50 acts as 0x40. PRIMASK raises the level to 0, which leaves only negative priorities able
// to preempt.
int execution_priority(const Context& ctx, bool with_primask) {
    int p = 256;
    for (int e : ctx.active) {
        p = std::min(p, internal::exception_priority(e));
    }
    if (ctx.basepri != 0) {
        uint32_t group_mask = (0xFFu << (internal::nvic().prigroup + 1)) & 0xFFu;
        p = std::min(p, static_cast<int>(ctx.basepri & group_mask));
    }
    if (with_primask && ctx.primask != 0) {
        p = std::min(p, 0);
    }
    return p;
}

// The pending and enabled exception with the highest priority (the lowest
// number first), as of the NVIC's last change.
struct TopPending {
    uint64_t changes = UINT64_MAX;
    int exception = -1;
    int priority = 0;
};

// Highest-priority pending exception that would preempt at `prio`, or -1.
int deliverable(int prio) {
    // A wait with a masked exception pending asks at every register access.
    static TopPending top;
    if (top.changes != internal::g_nvic_changes) {
        internal::Nvic& n = internal::nvic();
        top = {internal::g_nvic_changes, -1, 0};
        for (int e = 2; e < internal::kExceptions; ++e) {
            if (!n.pending[e] || !n.enabled[e]) {
                continue;
            }
            int p = internal::exception_priority(e);
            if (top.exception < 0 || p < top.priority) {
                top.exception = e;
                top.priority = p;
            }
        }
    }
    if (top.exception < 0) {
        cpu().pending_hint = false;
        return -1;
    }
    return top.priority < prio ? top.exception : -1;
}

const char* exception_name(int e) {
    static const char* const names[16] = {
        "", "Reset", "NMI", "HardFault", "MemManage", "BusFault", "UsageFault", "",
        "", "",      "",    "SVC",       "DebugMon",  "",         "PendSV",     "SysTick"};
    return e < 16 ? names[e] : "IRQ";
}

void take(Context& ctx, int e) {
    internal::Nvic& n = internal::nvic();
    Cpu& c = cpu();
    n.pending.set(e, false);
    ctx.active.push_back(e);
    if (e == internal::kExcPendSv && c.pendsv_hook != nullptr) {
        c.pendsv_hook();
    } else {
        sim_vector_t handler = static_cast<size_t>(e) < c.vector_count ? c.vectors[e] : nullptr;
        if (handler == nullptr) {
            char text[96];
            if (e >= 16) {
                std::snprintf(text, sizeof text,
                              "exception %d (IRQ %d) has no handler in the vector table", e,
                              e - 16);
            } else {
                std::snprintf(text, sizeof text,
                              "exception %d (%s) has no handler in the vector table", e,
                              exception_name(e));
            }
            end_run(Outcome::Fault, text);
        }
        handler();
    }
    // A switch inside the handler comes back here only when this context
    // runs again.
    ctx.active.pop_back();
    if (e >= 16 && n.level[e]) {
        n.pending.set(e, true);
    }
    c.pending_hint = true;
}

}  // namespace

namespace internal {

// Holds the host back until device time t is due, measured from the start of the run. With a
// factor of 10, an event 50 ms into the run is due after 5 ms of host time. A factor of zero or
// less turns pacing off.
void pace(Nanoseconds t) {
    Cpu& c = cpu();
    if (c.real_time_factor <= 0) {
        return;
    }
    auto target =
        c.pace_host_start + std::chrono::nanoseconds(static_cast<int64_t>(
                                static_cast<double>(t - c.pace_device_start) / c.real_time_factor));
    // Bounded sleeps keep the watchdog fed during long idle stretches.
    while (std::chrono::steady_clock::now() < target) {
        beat(c);
        std::this_thread::sleep_until(
            std::min(target, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
    }
}

}  // namespace internal

namespace {

// AddressSanitizer has to be told which stack is about to run, or it takes
// frames on the other stacks for bad accesses and mixes up its fake stacks.
// A context that will never run again passes no save slot, which frees its
// fake stack.
#if defined(__SANITIZE_ADDRESS__)
void sanitizer_leave(void** save, const Context& to) {
    __sanitizer_start_switch_fiber(save, to.stack_bottom, to.stack_size);
}
void sanitizer_arrive(void* save, Context& from) {
    __sanitizer_finish_switch_fiber(save, &from.stack_bottom, &from.stack_size);
}
#else
void sanitizer_leave(void**, const Context&) {}
void sanitizer_arrive(void*, Context&) {}
#endif

// Runs `to` on this host thread until some context switches back to `from`.
// `from` is the running context, or the host stack of cpu_run.
void transfer(Context* from, Context* to, bool dying = false) {
    Cpu& c = cpu();
    c.switched_from = from;
    to->started = true;
    t_self = to == &c.host ? nullptr : to;
    void* fake_stack = nullptr;
    sanitizer_leave(dying ? nullptr : &fake_stack, *to);
    swapcontext(&from->machine, &to->machine);
    // The host stack's bounds are learnt here, on the first switch from it.
    sanitizer_arrive(fake_stack, *c.switched_from);
}

// A simulator error thrown on a context (a model's exception escaping into
// simulated code) ends the run instead of the process.
void fail_run(const std::string& what) {
    // end_run parks this thread until teardown kills it. The resulting ContextKilled must be
    // caught here, because context_main calls this from a catch handler, where its other handlers
    // no longer apply and the throw would terminate the process.
    try {
        end_run(Outcome::Fault, "simulator error: " + what);
    } catch (const ContextKilled&) {
    }
}

void run_context(Context* self) {
    std::string error;
    try {
        self->fn(self->arg);
        // Kernel task entries never return; the reset entry's wrapper ends
        // the run itself.
        end_run(Outcome::Fault, "context '" + self->name + "' returned");
    } catch (const ContextKilled&) {
    } catch (const std::exception& e) {
        error = e.what();
    }
    // The run ends outside the handler: the exception being handled is the
    // host thread's, shared by every context, and must not outlive a switch.
    if (!error.empty()) {
        fail_run(error);
    }
}

void context_main() {
    Cpu& c = cpu();
    Context* self = t_self;
    sanitizer_arrive(nullptr, *c.switched_from);
    run_context(self);
    // Nothing may be left on this stack: the switch below never returns.
    transfer(self, self->killer, true);
    std::abort();
}

// The stack is mapped now but only backed as the context touches it.
void prepare(Context* ctx) {
    size_t guard = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t size = kHostStack + guard;
    void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    // An overflow faults on the guard page instead of running into whatever
    // is mapped below.
    if (mapping == MAP_FAILED || mprotect(mapping, guard, PROT_NONE) != 0) {
        std::fprintf(stderr, "sim: cannot map a host stack for '%s'\n", ctx->name.c_str());
        std::abort();
    }
    ctx->mapping = mapping;
    ctx->mapping_size = size;
    ctx->stack_bottom = static_cast<char*>(mapping) + guard;
    ctx->stack_size = kHostStack;
    getcontext(&ctx->machine);
    ctx->machine.uc_stack.ss_sp = static_cast<char*>(mapping) + guard;
    ctx->machine.uc_stack.ss_size = kHostStack;
    ctx->machine.uc_link = nullptr;
    makecontext(&ctx->machine, context_main, 0);
}

// Unwinds a context that is not running: it resumes where it switched out,
// throws ContextKilled there and switches back here once its destructors ran.
void kill(Context* ctx) {
    if (!ctx->started) {
        return;
    }
    Cpu& c = cpu();
    Context* self = t_self != nullptr ? t_self : &c.host;
    ctx->killed = true;
    ctx->killer = self;
    transfer(self, ctx);
}

// Prints where the running context stands when the watchdog fires: the
// handler runs on the stack of whichever context holds the cpu_run thread.
// The only use of a signal in the simulator.
void print_backtrace(int) {
    void* frames[48];
    int n = backtrace(frames, 48);
    backtrace_symbols_fd(frames, n, STDERR_FILENO);
}

class Watchdog {
  public:
    Watchdog(unsigned seconds) : seconds_(seconds) {
        if (seconds_ != 0) {
            // Started in the body, once the mutex, condition variable and stop flag declared after
            // thread_ are initialised.
            thread_ = std::thread([this] { loop(); });
        }
    }
    ~Watchdog() {
        if (thread_.joinable()) {
            {
                // Setting the flag under the mutex keeps the notification from falling between the
                // loop's test of stop_ and its wait.
                std::lock_guard<std::mutex> lock(mutex_);
                stop_ = true;
            }
            cv_.notify_all();
            thread_.join();
        }
    }

  private:
    void loop() {
        Cpu& c = cpu();
        uint64_t last = c.heartbeat.load();
        auto since = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(mutex_);
        while (!cv_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stop_; })) {
            uint64_t beat = c.heartbeat.load(std::memory_order_relaxed);
            auto t = std::chrono::steady_clock::now();
            if (beat != last) {
                last = beat;
                since = t;
                continue;
            }
            if (t - since < std::chrono::seconds(seconds_)) {
                continue;
            }
            Context* ctx = c.current;
            std::fprintf(stderr,
                         "sim: watchdog: '%s' reached no scheduling point for %u s of host time at "
                         "device time %" PRIu64 " ns; its host stack:\n",
                         ctx != nullptr ? ctx->name.c_str() : "?", seconds_, now());
            if (ctx != nullptr) {
                signal(SIGUSR2, print_backtrace);
                pthread_kill(c.run_thread, SIGUSR2);
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
            std::fprintf(stderr, "sim: run stopped by the watchdog\n");
            std::_Exit(70);
        }
    }

    unsigned seconds_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
};

}  // namespace

namespace internal {

// Called on a context switch and after a time jump in cpu_wfi. A bare preemption point beats
// without moving the epoch, so the watchdog can be satisfied while the epoch shows no progress.
void note_progress() {
    Cpu& c = cpu();
    ++c.epoch;
    beat(c);
}

uint64_t progress_epoch() {
    return cpu().epoch;
}

// Takes pending exceptions until none outranks the current level, which also chains waiting ones
// without returning to thread code. A handler that gets here again nests, with itself on the
// active list, so only something more urgent can interrupt it. Event callbacks and threads that
// are not contexts take nothing.
void preemption_point() {
    Cpu& c = cpu();
    beat(c);
    if (t_self == nullptr || in_event()) {
        return;
    }
    if (g_stop.load(std::memory_order_relaxed)) {
        end_run(Outcome::Fault, "stopped from outside");
    }
    if (!c.pending_hint) {
        return;
    }
    Context& ctx = *t_self;
    for (;;) {
        int e = deliverable(execution_priority(ctx, true));
        if (e < 0) {
            return;
        }
        take(ctx, e);
    }
}

bool on_cpu() {
    return t_self != nullptr;
}

std::string current_context_name() {
    return context_description();
}

void stop_current_context() {
    Cpu& c = cpu();
    Context* self = t_self;
    c.current = nullptr;
    transfer(self, &c.host);
    // Switched to again only to be unwound.
    throw ContextKilled{};
}

void cpu_reset_for_test() {
    Cpu& c = cpu();
    if (c.running) {
        std::fprintf(stderr, "sim: reset_for_test during a run\n");
        std::abort();
    }
    c.off_cpu.primask = 0;
    c.off_cpu.basepri = 0;
    c.off_cpu.active.clear();
    c.pending_hint = false;
    c.vectors = nullptr;
    c.vector_count = 0;
}

void pend_hint() {
    cpu().pending_hint = true;
}

}  // namespace internal

// cpu_run clears the flag when it starts, so a request counts only for the run in progress.
// Relaxed order is enough because the flag guards no other data.
void request_stop() {
    g_stop.store(true, std::memory_order_relaxed);
}

bool stop_requested() {
    return g_stop.load(std::memory_order_relaxed);
}

Outcome cpu_run(std::function<void()> entry, const RunOptions& options) {
    Cpu& c = cpu();
    g_stop.store(false, std::memory_order_relaxed);
    c.running = true;
    c.pending_hint = true;
    c.real_time_factor = options.real_time_factor;
    c.pace_host_start = std::chrono::steady_clock::now();
    c.pace_device_start = now();
    bus_reset_models();
    if (options.time_limit != 0) {
        schedule_at(
            options.time_limit, [] { end_run(Outcome::TimeLimit, "device-time limit"); },
            INT32_MAX);
    }
    struct Entry {
        std::function<void()> fn;
    } holder{std::move(entry)};
    auto reset_entry = [](void* p) {
        static_cast<Entry*>(p)->fn();
        end_run(Outcome::Fault, "reset entry returned");
    };
    Context* reset = context_create("main", reset_entry, &holder);
    c.run_thread = pthread_self();
    {
        Watchdog watchdog(options.watchdog_seconds);
        c.current = reset;
        transfer(&c.host, reset);
    }
    for (auto& ctx : c.contexts) {
        kill(ctx.get());
    }
    c.contexts.clear();
    c.current = nullptr;
    c.running = false;
    return outcome();
}

bool cpu_running() {
    return cpu().running;
}

Context* context_create(const char* name, void (*fn)(void*), void* arg) {
    Cpu& c = cpu();
    auto ctx = std::make_unique<Context>();
    ctx->name = name != nullptr ? name : "";
    ctx->fn = fn;
    ctx->arg = arg;
    prepare(ctx.get());
    c.contexts.push_back(std::move(ctx));
    return c.contexts.back().get();
}

void context_switch(Context* next) {
    Context* self = t_self;
    if (next == self) {
        return;
    }
    Cpu& c = cpu();
    c.current = next;
    internal::note_progress();
    transfer(self, next);
    if (self->killed) {
        throw ContextKilled{};
    }
    c.pending_hint = true;
}

// Unwinds the target's stack before freeing it. A pointer that is not in the list is ignored.
void context_destroy(Context* ctx) {
    Cpu& c = cpu();
    if (ctx == nullptr || ctx == t_self) {
        end_run(Outcome::Fault, "context_destroy of the running context");
    }
    auto it = std::find_if(c.contexts.begin(), c.contexts.end(),
                           [ctx](const auto& p) { return p.get() == ctx; });
    if (it == c.contexts.end()) {
        return;
    }
    kill(ctx);
    c.contexts.erase(it);
}

Context* context_current() {
    return t_self;
}

void context_mark_stack_base() {
    char here;
    if (t_self != nullptr) {
        t_self->stack_base = reinterpret_cast<uintptr_t>(&here);
    }
}

// Distance from the marked base to this frame, assuming a stack that grows downwards: base 0x7000
// and a local at 0x6F00 give 0x100. It measures host frames, not device stack.
size_t context_stack_used() {
    char here;
    uintptr_t at = reinterpret_cast<uintptr_t>(&here);
    return t_self != nullptr && t_self->stack_base > at ? t_self->stack_base - at : 0;
}

void set_pendsv_hook(void (*hook)(void)) {
    cpu().pendsv_hook = hook;
}

uint32_t current_exception() {
    const Context& ctx = state();
    return ctx.active.empty() ? 0 : static_cast<uint32_t>(ctx.active.back());
}

// Searches the whole nesting, so preempted exceptions count as active too.
bool exception_active(int n) {
    const Context& ctx = state();
    return std::find(ctx.active.begin(), ctx.active.end(), n) != ctx.active.end();
}

int active_exception_count() {
    return static_cast<int>(state().active.size());
}

void require_context(const char* call) {
    if (t_self == nullptr) {
        std::string text = std::string("kernel call ") + call + " from a thread that is not a task";
        std::fprintf(stderr, "sim: %s\n", text.c_str());
        end_run(Outcome::Fault, text);
    }
}

std::string context_description() {
    if (t_self == nullptr) {
        return "test thread";
    }
    std::string s = "'" + t_self->name + "'";
    if (!t_self->active.empty()) {
        int e = t_self->active.back();
        s +=
            e >= 16 ? " in IRQ " + std::to_string(e - 16) : std::string(" in ") + exception_name(e);
    }
    return s;
}

}  // namespace sim

using sim::internal::preemption_point;

extern "C" {

// Keeps the pointer, so the table must outlive its use. Entries are read when an exception is
// taken, so later changes to the table take effect.
void sim_set_vector_table(const sim_vector_t* table, size_t count) {
    sim::cpu().vectors = table;
    sim::cpu().vector_count = count;
}

void cpu_disable_irq(void) {
    sim::state().primask = 1;
}

// Exceptions held back by PRIMASK run before this returns. Disabling needs no such point, since
// masking makes nothing deliverable.
void cpu_enable_irq(void) {
    sim::state().primask = 0;
    preemption_point();
}

uint32_t cpu_get_primask(void) {
    return sim::state().primask;
}

void cpu_set_primask(uint32_t v) {
    sim::state().primask = v & 1;
    preemption_point();
}

uint32_t cpu_get_basepri(void) {
    return sim::state().basepri;
}

void cpu_set_basepri(uint32_t v) {
    // Only the upper four bits are kept: 0x45 becomes 0x40, and a value below 0x10 becomes 0,
    // which masks nothing.
    sim::state().basepri = v & 0xF0;
    preemption_point();
}

uint32_t cpu_get_ipsr(void) {
    return sim::current_exception();
}

// Wakes on any pending exception that outranks the current execution
// priority, even one PRIMASK holds back, as the core does.
void cpu_wfi(void) {
    sim::Cpu& c = sim::cpu();
    sim::Context& ctx = sim::state();
    for (;;) {
        // Without this, a false hint would make the preemption point below skip the exception just
        // found.
        c.pending_hint = true;
        if (sim::deliverable(sim::execution_priority(ctx, false)) >= 0) {
            // Takes the exception unless PRIMASK holds it back; either way the wait is over and
            // the caller goes on.
            preemption_point();
            return;
        }
        sim::Nanoseconds next = sim::next_event_time();
        if (next == UINT64_MAX) {
            sim::end_run(sim::Outcome::Fault,
                         "waiting for an interrupt with nothing left to happen in " +
                             sim::context_description());
        }
        // The host waits first, so the events at that time do not run early in real-time mode.
        sim::internal::pace(next);
        sim::internal::jump_to(next);
        sim::internal::note_progress();
    }
}

void cpu_bkpt(void) {
    if (sim::debugger_attached()) {
        sim::end_run(sim::Outcome::Crashed, "breakpoint");
    }
    // Without a debugger the instruction escalates to HardFault.
    sim::internal::nvic().hfsr |= 1u << 31;  // DEBUGEVT
    sim::internal::pend_exception(sim::internal::kExcHardFault);
    sim::cpu().pending_hint = true;
    preemption_point();
}

// Switching contexts through semaphores already orders memory between their threads, so the
// barriers do nothing. None of these calls is a scheduling point, and a loop made only of them
// starves the watchdog.
void cpu_dsb(void) {}
void cpu_isb(void) {}
void cpu_nop(void) {}

void cpu_halt(void) {
    sim::state().primask = 1;
    sim::end_run(sim::Outcome::Crashed, "halted");
}

}  // extern "C"
