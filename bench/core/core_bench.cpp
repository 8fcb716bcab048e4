// Costs of the runtime's hot paths, measured in one run on the simulated CPU,
// each next to a reference measured in the same run:
// - a log line at Info (formatted, handed to a handler that drops it) against
//   the host's own snprintf of the same line, and a suppressed Debug line
//   against an empty call;
// - event-loop dispatch per message (host time and device time) against a
//   plain queue put and get;
// - heap malloc/free pairs per host-second against the host's malloc.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "firmware_test.h"
#include "kelo/kelo.h"
#include "sim/time.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr int kLogLines = 20000;
constexpr int kMessages = 20000;
constexpr int kHeapPairs = 200000;

struct Figures {
    double info_ns, snprintf_ns, debug_ns, empty_ns;
    double dispatch_host_ns, dispatch_device_ns, queue_host_ns;
    double heap_pairs_per_s, host_pairs_per_s;
} figures;

void drop(const uint8_t*, size_t, void*) {}

__attribute__((noinline)) void empty_call(int i) {
    __asm__ volatile("" ::"r"(i) : "memory");
}

// Best of several rounds, in host nanoseconds per iteration: the machine is
// shared, and the least disturbed round is the one that measures the code.
template <typename Fn>
double best_ns(int iterations, Fn fn) {
    double best = 1e300;
    for (int round = 0; round < 5; round++) {
        auto start = Clock::now();
        for (int i = 0; i < iterations; i++) {
            fn(i);
        }
        double ns = seconds_since(start) * 1e9 / iterations;
        best = ns < best ? ns : best;
    }
    return best;
}

void bench_log() {
    kelo_log_add_handler({drop, nullptr});
    figures.info_ns = best_ns(kLogLines, [](int i) {
        kelo_log_print_format(KeloLogLevelInfo, "Bench", "line %d of %s", i, "the benchmark");
    });
    figures.snprintf_ns = best_ns(kLogLines, [](int i) {
        char buffer[128];
        snprintf(buffer, sizeof(buffer), "%lu %s[%s][%s] \x1b[0mline %d of %s\r\n", 1234ul,
                 "\x1b[0;32m", "I", "Bench", i, "the benchmark");
        empty_call(buffer[0]);
    });
    figures.debug_ns = best_ns(kLogLines * 10, [](int i) {
        kelo_log_print_format(KeloLogLevelDebug, "Bench", "line %d of %s", i, "the benchmark");
    });
    figures.empty_ns = best_ns(kLogLines * 10, [](int i) { empty_call(i); });
}

KeloEventLoop* loop;
int received;

void consume(KeloEventLoopObject* object, void*) {
    uint32_t value;
    kelo_message_queue_get(static_cast<KeloMessageQueue*>(object), &value, 0);
    if (++received == kMessages) {
        kelo_event_loop_stop(loop);
    }
}

KeloMessageQueue* queue;

int32_t producer(void*) {
    for (uint32_t i = 0; i < kMessages; i++) {
        kelo_message_queue_put(queue, &i, KeloWaitForever);
    }
    return 0;
}

void bench_event_loop() {
    queue = kelo_message_queue_alloc(16, sizeof(uint32_t));
    figures.dispatch_host_ns = 1e300;
    for (int round = 0; round < 5; round++) {
        loop = kelo_event_loop_alloc();
        received = 0;
        kelo_event_loop_subscribe_message_queue(loop, queue, KeloEventLoopEventIn, consume,
                                                nullptr);
        KeloThread* thread = kelo_thread_alloc_ex("Producer", 2048, producer, nullptr);
        kelo_thread_set_priority(thread, KeloThreadPriorityLow);
        kelo_thread_start(thread);
        auto start = Clock::now();
        sim::Nanoseconds device_start = sim::now();
        kelo_event_loop_run(loop);
        double host_ns = seconds_since(start) * 1e9 / kMessages;
        figures.dispatch_host_ns =
            host_ns < figures.dispatch_host_ns ? host_ns : figures.dispatch_host_ns;
        figures.dispatch_device_ns = double(sim::now() - device_start) / kMessages;
        kelo_thread_join(thread);
        kelo_thread_free(thread);
        kelo_event_loop_unsubscribe(loop, queue);
        kelo_event_loop_free(loop);
    }
    figures.queue_host_ns = best_ns(kMessages, [](int i) {
        uint32_t value = (uint32_t)i;
        kelo_message_queue_put(queue, &value, 0);
        kelo_message_queue_get(queue, &value, 0);
    });
}

const size_t kSizes[] = {16, 24, 100, 256, 40, 1000};
void* held[64];

void bench_heap() {
    figures.heap_pairs_per_s = 1e9 / best_ns(kHeapPairs, [](int i) {
                                   size_t slot = (size_t)(i * 7) % 64;
                                   kelo_free(held[slot]);
                                   held[slot] = kelo_malloc(kSizes[i % 6]);
                               });
    for (void*& p : held) {
        kelo_free(p);
        p = nullptr;
    }
    // Zeroed like the system heap's blocks, for a fair comparison.
    figures.host_pairs_per_s = 1e9 / best_ns(kHeapPairs, [](int i) {
                                   size_t slot = (size_t)(i * 7) % 64;
                                   free(held[slot]);
                                   held[slot] = calloc(1, kSizes[i % 6]);
                               });
    for (void*& p : held) {
        free(p);
        p = nullptr;
    }
}

}  // namespace

int main() {
    kelo_test::RunConfig config;
    config.capture_from_start = false;
    config.time_limit_ms = 3'600'000;
    auto result = kelo_test::run_in_thread(
        [] {
            bench_log();
            bench_event_loop();
            bench_heap();
        },
        config);
    if (result.outcome != sim::Outcome::Reset) {
        fprintf(stderr, "benchmark run ended as %d: %s\n", (int)result.outcome,
                result.detail.c_str());
        return 1;
    }
    const Figures& f = figures;
    printf(
        "log line at Info:       %8.0f ns host   (%.2fx the host's snprintf of the line, %.0f "
        "ns)\n",
        f.info_ns, f.info_ns / f.snprintf_ns, f.snprintf_ns);
    printf("suppressed Debug line:  %8.1f ns host   (%.2fx an empty call, %.1f ns)\n", f.debug_ns,
           f.debug_ns / f.empty_ns, f.empty_ns);
    printf(
        "event-loop dispatch:    %8.0f ns host, %.0f ns device per message (%.2fx a plain put and "
        "get, %.0f ns host)\n",
        f.dispatch_host_ns, f.dispatch_device_ns, f.dispatch_host_ns / f.queue_host_ns,
        f.queue_host_ns);
    printf(
        "heap malloc/free pairs: %8.0f per host-second (%.2fx the host's calloc/free, %.0f per "
        "second)\n",
        f.heap_pairs_per_s, f.heap_pairs_per_s / f.host_pairs_per_s, f.host_pairs_per_s);
    return 0;
}
