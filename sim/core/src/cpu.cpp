#include "sim/cpu.h"

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "nvic.h"
#include "sim/diagnostics.h"
#include "sim/scs.h"
#include "sim/test_support.h"
#include "sim/vectors.h"
#include "sim_internal.h"

namespace sim {

// Unwinds a context's host thread at teardown; never seen by simulated code
// because the thread is parked when it is thrown.
struct ContextKilled {};

struct Context {
    std::string name;
    void (*fn)(void*) = nullptr;
    void* arg = nullptr;
    std::binary_semaphore baton{0};
    bool killed = false;
    bool started = false;
    pthread_t thread{};
    uint32_t primask = 0;
    uint32_t basepri = 0;
    std::vector<int> active;  // exception numbers, innermost last
    uintptr_t stack_base = 0;
};

namespace {

// Host stack of a context: generous, since host code paths (formatting,
// sanitizers) need far more than the device's task stacks.
constexpr size_t kHostStack = 1024 * 1024;

struct Cpu {
    std::vector<std::unique_ptr<Context>> contexts;
    std::atomic<Context*> current{nullptr};
    Context off_cpu;  // masking state while no run is in progress
    bool running = false;
    bool pending_hint = false;
    std::binary_semaphore done{0};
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

thread_local Context* t_self = nullptr;

std::atomic<bool> g_stop{false};

Context& state() {
    Cpu& c = cpu();
    return t_self != nullptr ? *t_self : c.off_cpu;
}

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
    // The same host thread always resumes its own context.
    ctx.active.pop_back();
    if (e >= 16 && n.level[e]) {
        n.pending.set(e, true);
    }
    c.pending_hint = true;
}

}  // namespace

namespace internal {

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

[[noreturn]] void park_forever(Context* self) {
    for (;;) {
        self->baton.acquire();
        if (self->killed) {
            throw ContextKilled{};
        }
    }
}

// A simulator error thrown on a context (a model's exception escaping into
// simulated code) ends the run instead of the process.
void fail_run(const std::string& what) {
    try {
        end_run(Outcome::Fault, "simulator error: " + what);
    } catch (const ContextKilled&) {
    }
}

void* context_main(void* p) {
    Context* self = static_cast<Context*>(p);
    t_self = self;
    try {
        self->baton.acquire();
        if (!self->killed) {
            self->fn(self->arg);
            // Kernel task entries never return; the reset entry's wrapper
            // ends the run itself.
            end_run(Outcome::Fault, "context '" + self->name + "' returned");
        }
    } catch (const ContextKilled&) {
    } catch (const std::exception& e) {
        fail_run(e.what());
    }
    return nullptr;
}

void start_thread(Context* ctx) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kHostStack);
    int rc = pthread_create(&ctx->thread, &attr, context_main, ctx);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "sim: cannot create a host thread for '%s'\n", ctx->name.c_str());
        std::abort();
    }
    ctx->started = true;
}

void kill(Context* ctx) {
    ctx->killed = true;
    ctx->baton.release();
    pthread_join(ctx->thread, nullptr);
}

// Prints where the running context's host thread stands when the watchdog
// fires; the only use of a signal in the simulator.
void print_backtrace(int) {
    void* frames[48];
    int n = backtrace(frames, 48);
    backtrace_symbols_fd(frames, n, STDERR_FILENO);
}

class Watchdog {
  public:
    Watchdog(unsigned seconds) : seconds_(seconds) {
        if (seconds_ != 0) {
            thread_ = std::thread([this] { loop(); });
        }
    }
    ~Watchdog() {
        if (thread_.joinable()) {
            {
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
                pthread_kill(ctx->thread, SIGUSR2);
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

void note_progress() {
    Cpu& c = cpu();
    ++c.epoch;
    beat(c);
}

uint64_t progress_epoch() {
    return cpu().epoch;
}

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
    c.done.release();
    park_forever(self);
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
    {
        Watchdog watchdog(options.watchdog_seconds);
        c.current = reset;
        reset->baton.release();
        c.done.acquire();
    }
    for (auto& ctx : c.contexts) {
        if (ctx->started) {
            kill(ctx.get());
        }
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
    start_thread(ctx.get());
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
    next->baton.release();
    self->baton.acquire();
    if (self->killed) {
        throw ContextKilled{};
    }
    c.pending_hint = true;
}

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

void sim_set_vector_table(const sim_vector_t* table, size_t count) {
    sim::cpu().vectors = table;
    sim::cpu().vector_count = count;
}

void cpu_disable_irq(void) {
    sim::state().primask = 1;
}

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
        c.pending_hint = true;
        if (sim::deliverable(sim::execution_priority(ctx, false)) >= 0) {
            preemption_point();
            return;
        }
        sim::Nanoseconds next = sim::next_event_time();
        if (next == UINT64_MAX) {
            sim::end_run(sim::Outcome::Fault,
                         "waiting for an interrupt with nothing left to happen in " +
                             sim::context_description());
        }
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

void cpu_dsb(void) {}
void cpu_isb(void) {}
void cpu_nop(void) {}

void cpu_halt(void) {
    sim::state().primask = 1;
    sim::end_run(sim::Outcome::Crashed, "halted");
}

}  // extern "C"
