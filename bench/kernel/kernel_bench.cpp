// Speed of the simulated CPU and kernel, each figure as a ratio against a
// limit measured in the same run on the same host:
//   - a context switch against a bare ucontext ping-pong on one thread (the
//     floor of the simulator's switch), with the host-semaphore hand-off
//     between two threads that it replaced for comparison;
//   - a register access against a direct virtual call of the same model;
//   - an hour of mostly idle device time against the host time it takes.
#include <ucontext.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <semaphore>
#include <thread>

#include "FreeRTOS.h"
#include "kernel_harness.h"
#include "mmio/mmio.h"
#include "sim/bus.h"
#include "sim/test_support.h"
#include "task.h"
#include "timers.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

constexpr int kSwitches = 20000;

double bare_ping_pong_ns() {
    std::binary_semaphore a{0}, b{0};
    std::thread peer([&] {
        for (int i = 0; i < kSwitches / 2; ++i) {
            a.acquire();
            b.release();
        }
    });
    auto t0 = Clock::now();
    for (int i = 0; i < kSwitches / 2; ++i) {
        a.release();
        b.acquire();
    }
    double s = seconds_since(t0);
    peer.join();
    return s * 1e9 / kSwitches;
}

ucontext_t g_here;
ucontext_t g_peer;

double bare_fiber_ping_pong_ns() {
    constexpr size_t kStack = 64 * 1024;
    auto stack = std::make_unique<char[]>(kStack);
    getcontext(&g_peer);
    g_peer.uc_stack.ss_sp = stack.get();
    g_peer.uc_stack.ss_size = kStack;
    g_peer.uc_link = &g_here;
    makecontext(
        &g_peer,
        [] {
            for (int i = 0; i < kSwitches / 2; ++i) {
                swapcontext(&g_peer, &g_here);
            }
        },
        0);
    auto t0 = Clock::now();
    for (int i = 0; i < kSwitches / 2; ++i) {
        swapcontext(&g_here, &g_peer);
    }
    double s = seconds_since(t0);
    swapcontext(&g_here, &g_peer);  // lets the peer return through uc_link
    return s * 1e9 / kSwitches;
}

TaskHandle_t g_ping;
TaskHandle_t g_pong;

double kernel_ping_pong_ns() {
    kernel_test::reset();
    static kernel_test::TaskSlot slots[2];
    static double result;
    kernel_test::run(
        [] {
            g_pong = kernel_test::spawn(slots[0], "pong", 5, [] {
                for (;;) {
                    ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
                    xTaskNotifyGive(g_ping);
                }
            });
            g_ping = kernel_test::spawn(slots[1], "ping", 5, [] {
                auto t0 = Clock::now();
                for (int i = 0; i < kSwitches / 2; ++i) {
                    xTaskNotifyGive(g_pong);
                    ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
                }
                result = seconds_since(t0) * 1e9 / kSwitches;
                kernel_test::finish();
            });
        },
        0);
    return result;
}

class Register : public sim::RegisterModel {
  public:
    const char* name() const override { return "BENCH"; }
    __attribute__((noinline)) uint32_t read(uint32_t offset, unsigned) override {
        return value_ += offset + 1;
    }
    void write(uint32_t, uint32_t v, unsigned) override { value_ = v; }

  private:
    uint32_t value_ = 0;
};

constexpr int kAccesses = 2'000'000;

void access_ns(double* via_bus, double* direct) {
    sim::reset_for_test();
    static Register reg;
    sim::bus_map(0x40000000, 4, &reg);
    // Through a pointer the compiler cannot see through: a real indirect call.
    sim::RegisterModel* volatile model = &reg;
    auto t0 = Clock::now();
    uint32_t sum = 0;
    for (int i = 0; i < kAccesses; ++i) {
        sum += model->read(0, 4);
    }
    *direct = seconds_since(t0) * 1e9 / kAccesses;
    t0 = Clock::now();
    for (int i = 0; i < kAccesses; ++i) {
        sum += mmio_read32(0x40000000);
    }
    *via_bus = seconds_since(t0) * 1e9 / kAccesses;
    if (sum == 42) {
        std::puts("");
    }
}

double idle_hour_host_seconds() {
    kernel_test::reset();
    static kernel_test::TaskSlot slot;
    static StaticTimer_t timer;
    auto t0 = Clock::now();
    kernel_test::run(
        [] {
            // A 1 Hz heartbeat timer and a task that wakes every 10 s.
            xTimerStart(xTimerCreateStatic(
                            "beat", 1000, pdTRUE, nullptr, [](TimerHandle_t) {}, &timer),
                        0);
            kernel_test::spawn(slot, "slow", 3, [] {
                for (int i = 0; i < 360; ++i) {
                    vTaskDelay(10000);
                }
                kernel_test::finish();
            });
        },
        0);
    return seconds_since(t0);
}

}  // namespace

int main() {
    double threads = bare_ping_pong_ns();
    double fibers = bare_fiber_ping_pong_ns();
    double kernel = kernel_ping_pong_ns();
    std::printf(
        "context switch:  %.0f ns, %.2fx a bare ucontext ping-pong (%.0f ns); limit 5x; a host "
        "semaphore hand-off between threads takes %.0f ns\n",
        kernel, kernel / fibers, fibers, threads);

    double bus = 0, direct = 0;
    access_ns(&bus, &direct);
    std::printf("register access: %.1f ns, %.1fx a direct model call (%.1f ns); limit 60x\n", bus,
                bus / direct, direct);

    double host = idle_hour_host_seconds();
    double device = static_cast<double>(sim::now()) / 1e9;
    std::printf(
        "idle device time: %.0f s in %.3f s of host time, %.0fx faster than real time; goal "
        "10000x\n",
        device, host, device / host);
    return 0;
}
