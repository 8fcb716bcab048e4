#include "kelo/event_loop.h"

#include <gtest/gtest.h>

#include <string>

#include "firmware_test.h"
#include "kelo/kelo.h"

namespace {

using kelo_test::crash_line;
using kelo_test::run_in_interrupt;
using kelo_test::run_in_thread;

// A body that runs to its end is expected to give Outcome::Reset; detail and log are printed for
// anything else.
void expect_ok(const kelo_test::RunResult& result) {
    EXPECT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << "\n" << result.log;
}

// Callbacks append to it, so a single comparison checks both their order and their number.
std::string trace;
KeloEventLoop* loop;

KeloMessageQueue* queue_with(std::initializer_list<char> messages) {
    KeloMessageQueue* queue = kelo_message_queue_alloc(8, 1);
    for (char m : messages) {
        kelo_message_queue_put(queue, &m, 0);
    }
    return queue;
}

// Takes one message and notes it.
void take(KeloEventLoopObject* object, void* context) {
    char m;
    // A wait of 0 has to succeed: the loop calls a level callback after seeing the level, and
    // nothing else reads these queues.
    EXPECT_EQ(kelo_message_queue_get(static_cast<KeloMessageQueue*>(object), &m, 0), KeloStatusOk);
    trace += static_cast<const char*>(context);
    trace += m;
    trace += ' ';
}

// Ends the run's loop once the queue in the context is drained.
void stop_when_empty(void* context) {
    if (kelo_message_queue_get_count(static_cast<KeloMessageQueue*>(context)) == 0) {
        kelo_event_loop_stop(loop);
    }
}

// The waiting list starts as a, b. After a1 there are messages left, so a goes behind b; bx puts b
// behind a; a2 and by follow. With by, b is empty and drops out, which leaves a3 for last.
TEST(EventLoop, ReadyQueuesAreServedInTurnOneMessagePerPass) {
    expect_ok(run_in_thread([] {
        trace.clear();
        loop = kelo_event_loop_alloc();
        KeloMessageQueue* a = queue_with({'1', '2', '3'});
        KeloMessageQueue* b = queue_with({'x', 'y'});
        // Already holding messages: served on the first pass.
        kelo_event_loop_subscribe_message_queue(loop, a, KeloEventLoopEventIn, take, (void*)"a");
        kelo_event_loop_subscribe_message_queue(loop, b, KeloEventLoopEventIn, take, (void*)"b");
        kelo_event_loop_tick_set(loop, 1, stop_when_empty, a);
        uint32_t start = kelo_get_tick();
        kelo_event_loop_run(loop);
        EXPECT_EQ(trace, "a1 bx a2 by a3 ");
        // The five callbacks need no sleep, because a requeued item sets the wake-up bit again;
        // the one tick allowed is the one that stops the run.
        EXPECT_LE(kelo_get_tick() - start, 1u);
        kelo_event_loop_tick_set(loop, 0, nullptr, nullptr);
        kelo_event_loop_unsubscribe(loop, a);
        kelo_event_loop_unsubscribe(loop, b);
        kelo_event_loop_free(loop);
    }));
}

int peeks;
void peek_only(KeloEventLoopObject*, void*) {
    trace += "peek ";
    if (++peeks == 3) {
        kelo_event_loop_stop(loop);
    }
}

TEST(EventLoop, ALevelCallbackThatDoesNotConsumeComesBackAfterTheOthers) {
    expect_ok(run_in_thread([] {
        trace.clear();
        peeks = 0;
        loop = kelo_event_loop_alloc();
        KeloMessageQueue* lazy = queue_with({'1'});
        KeloMessageQueue* busy = queue_with({'a', 'b'});
        kelo_event_loop_subscribe_message_queue(loop, lazy, KeloEventLoopEventIn, peek_only,
                                                nullptr);
        kelo_event_loop_subscribe_message_queue(loop, busy, KeloEventLoopEventIn, take, (void*)"q");
        kelo_event_loop_run(loop);
        EXPECT_EQ(trace, "peek qa peek qb peek ");
        kelo_event_loop_unsubscribe(loop, lazy);
        kelo_event_loop_unsubscribe(loop, busy);
        kelo_event_loop_free(loop);
    }));
}

KeloMessageQueue* self_queue;
void take_and_leave(KeloEventLoopObject* object, void* context) {
    take(object, context);
    kelo_event_loop_unsubscribe(loop, object);
}

TEST(EventLoop, UnsubscribeFromItsOwnCallback) {
    expect_ok(run_in_thread([] {
        trace.clear();
        loop = kelo_event_loop_alloc();
        self_queue = queue_with({'1', '2'});
        kelo_event_loop_subscribe_message_queue(loop, self_queue, KeloEventLoopEventIn,
                                                take_and_leave, (void*)"s");
        KeloEventLoopTimer* timer = kelo_event_loop_timer_alloc(
            loop, [](void*) { kelo_event_loop_stop(loop); }, KeloEventLoopTimerTypeOnce, nullptr);
        kelo_event_loop_timer_start(timer, 20);
        size_t free_before = memmgr_get_free_heap();
        kelo_event_loop_run(loop);
        // One call, then gone although a message is still waiting; its item was freed.
        EXPECT_EQ(trace, "s1 ");
        EXPECT_EQ(kelo_message_queue_get_count(self_queue), 1u);
        EXPECT_GT(memmgr_get_free_heap(), free_before);
        kelo_event_loop_timer_free(timer);
        kelo_message_queue_free(self_queue);  // no longer watched
        kelo_event_loop_free(loop);
    }));
}

KeloSemaphore* edge_semaphore;
void on_edge(KeloEventLoopObject*, void*) {
    trace += "edge ";
}

TEST(EventLoop, EdgeOnceSubscriptionFiresOnceAndCanBeRenewed) {
    expect_ok(run_in_thread([] {
        trace.clear();
        loop = kelo_event_loop_alloc();
        edge_semaphore = kelo_semaphore_alloc(5, 0);
        // Edge: a token already there does not count.
        kelo_semaphore_release(edge_semaphore);
        kelo_event_loop_subscribe_semaphore(
            loop, edge_semaphore,
            KeloEventLoopEventIn | KeloEventLoopEventFlagEdge | KeloEventLoopEventFlagOnce, on_edge,
            nullptr);
        KeloEventLoopTimer* timer = kelo_event_loop_timer_alloc(
            loop,
            [](void*) {
                static int round;
                round++;
                if (round == 1) {
                    kelo_semaphore_release(edge_semaphore);
                    kelo_semaphore_release(edge_semaphore);
                } else if (round == 2) {
                    // Gone after the first call: a new subscription is accepted.
                    kelo_event_loop_subscribe_semaphore(
                        loop, edge_semaphore, KeloEventLoopEventIn | KeloEventLoopEventFlagEdge,
                        on_edge, nullptr);
                    kelo_semaphore_release(edge_semaphore);
                } else {
                    kelo_event_loop_stop(loop);
                }
            },
            KeloEventLoopTimerTypePeriodic, nullptr);
        kelo_event_loop_timer_start(timer, 10);
        kelo_event_loop_run(loop);
        EXPECT_EQ(trace, "edge edge ");
        kelo_event_loop_timer_free(timer);
        kelo_event_loop_unsubscribe(loop, edge_semaphore);
        kelo_event_loop_free(loop);
    }));
}

void slow_callback(KeloEventLoopObject* object, void*) {
    char m;
    kelo_message_queue_get(static_cast<KeloMessageQueue*>(object), &m, 0);
    trace += m;
    if (m == '1') {
        // A stop from an interrupt while this callback runs.
        run_in_interrupt([] { kelo_event_loop_stop(loop); });
        trace += "+";
    }
}

TEST(EventLoop, StopFromAnInterruptEndsTheRunAfterTheCurrentCallback) {
    expect_ok(run_in_thread([] {
        trace.clear();
        loop = kelo_event_loop_alloc();
        KeloMessageQueue* queue = queue_with({'1', '2'});
        kelo_event_loop_subscribe_message_queue(loop, queue, KeloEventLoopEventIn, slow_callback,
                                                nullptr);
        kelo_event_loop_run(loop);
        EXPECT_EQ(trace, "1+");
        // A new run carries on where the last one stopped.
        kelo_event_loop_timer_free(kelo_event_loop_timer_alloc(
            loop, [](void*) {}, KeloEventLoopTimerTypeOnce, nullptr));
        kelo_event_loop_tick_set(
            loop, 5, [](void*) { kelo_event_loop_stop(loop); }, nullptr);
        kelo_event_loop_run(loop);
        EXPECT_EQ(trace, "1+2");
        kelo_event_loop_tick_set(loop, 0, nullptr, nullptr);
        kelo_event_loop_unsubscribe(loop, queue);
        kelo_event_loop_free(loop);
    }));
}

TEST(EventLoop, CustomEventsAccumulateUntilDelivered) {
    expect_ok(run_in_thread([] {
        trace.clear();
        loop = kelo_event_loop_alloc();
        kelo_event_loop_set_custom_event(loop, 0x1);
        kelo_event_loop_set_custom_event(loop, 0x1);
        run_in_interrupt([] { kelo_event_loop_set_custom_event(loop, 0x4); });
        // Bits set before the callback exists are delivered once it is set.
        kelo_event_loop_set_custom_event_callback(
            loop,
            [](uint32_t events, void*) {
                trace += std::to_string(events) + " ";
                if (events & 0x100) {
                    kelo_event_loop_stop(loop);
                } else {
                    kelo_event_loop_set_custom_event(loop, 0x1);
                    kelo_event_loop_set_custom_event(loop, 0x100);
                }
            },
            nullptr);
        kelo_event_loop_run(loop);
        EXPECT_EQ(trace, "5 257 ");
        kelo_event_loop_free(loop);
    }));
}

TEST(EventLoop, PendingCallsRunInOrderInTheLoopsThread) {
    expect_ok(run_in_thread([] {
        trace.clear();
        loop = kelo_event_loop_alloc();
        static KeloThreadId owner;
        owner = kelo_thread_get_current_id();
        KeloThread* other = kelo_thread_alloc_ex(
            "Other", 1024,
            [](void*) -> int32_t {
                for (const char* text : {"p1 ", "p2 ", "p3 "}) {
                    kelo_event_loop_pend_callback(
                        loop,
                        [](void* context) {
                            EXPECT_EQ(kelo_thread_get_current_id(), owner);
                            trace += static_cast<const char*>(context);
                        },
                        (void*)text);
                }
                kelo_event_loop_stop(loop);
                return 0;
            },
            nullptr);
        kelo_thread_set_priority(other, KeloThreadPriorityLow);
        kelo_thread_start(other);
        kelo_event_loop_tick_set(
            loop, 50, [](void*) { trace += "tick "; }, nullptr);
        kelo_event_loop_run(loop);
        // The loop outranks the caller: each call ran as soon as it was added.
        EXPECT_EQ(trace, "p1 p2 p3 ");
        // Added while no run is going on: the next run takes it first.
        kelo_event_loop_pend_callback(
            loop, [](void*) { trace += "p4 "; }, nullptr);
        kelo_event_loop_tick_set(
            loop, 1, [](void*) { kelo_event_loop_stop(loop); }, nullptr);
        kelo_event_loop_run(loop);
        EXPECT_EQ(trace, "p1 p2 p3 p4 ");
        kelo_event_loop_tick_set(loop, 0, nullptr, nullptr);
        kelo_event_loop_free(loop);
    }));
}

TEST(EventLoop, MisuseIsFatal) {
    struct Case {
        void (*body)();
    } cases[] = {
        // Free with a timer still alive.
        {[] {
            KeloEventLoop* l = kelo_event_loop_alloc();
            kelo_event_loop_timer_alloc(
                l, [](void*) {}, KeloEventLoopTimerTypeOnce, nullptr);
            kelo_event_loop_timer_start(kelo_event_loop_timer_alloc(
                                            l, [](void*) {}, KeloEventLoopTimerTypeOnce, nullptr),
                                        10);
            kelo_event_loop_free(l);
        }},
        // Free with an object still subscribed.
        {[] {
            KeloEventLoop* l = kelo_event_loop_alloc();
            kelo_event_loop_subscribe_message_queue(l, queue_with({}), KeloEventLoopEventIn, take,
                                                    nullptr);
            kelo_event_loop_free(l);
        }},
        // A second In watcher of one object.
        {[] {
            KeloMessageQueue* q = queue_with({});
            kelo_event_loop_subscribe_message_queue(kelo_event_loop_alloc(), q,
                                                    KeloEventLoopEventIn, take, nullptr);
            kelo_event_loop_subscribe_message_queue(kelo_event_loop_alloc(), q,
                                                    KeloEventLoopEventIn, take, nullptr);
        }},
        // A watched stream buffer cannot be freed.
        {[] {
            KeloStreamBuffer* b = kelo_stream_buffer_alloc(4, 1);
            kelo_event_loop_subscribe_stream_buffer(
                kelo_event_loop_alloc(), b, KeloEventLoopEventIn,
                [](KeloEventLoopObject*, void*) {}, nullptr);
            kelo_stream_buffer_free(b);
        }},
        // Unsubscribing what is not subscribed.
        {[] { kelo_event_loop_unsubscribe(kelo_event_loop_alloc(), queue_with({})); }},
        // Another thread's loop.
        {[] {
            loop = kelo_event_loop_alloc();
            KeloThread* t = kelo_thread_alloc_ex(
                "Intruder", 1024,
                [](void*) -> int32_t {
                    kelo_event_loop_tick_set(
                        loop, 1, [](void*) {}, nullptr);
                    return 0;
                },
                nullptr);
            kelo_thread_start(t);
            kelo_thread_join(t);
        }},
    };
    for (const auto& c : cases) {
        auto result = run_in_thread(c.body);
        EXPECT_EQ(result.outcome, sim::Outcome::Crashed);
        EXPECT_NE(crash_line(result).find("kelo_check failed"), std::string::npos)
            << crash_line(result);
    }
    // The timer case passes once the timer is freed.
    expect_ok(run_in_thread([] {
        KeloEventLoop* l = kelo_event_loop_alloc();
        KeloEventLoopTimer* t = kelo_event_loop_timer_alloc(
            l, [](void*) {}, KeloEventLoopTimerTypeOnce, nullptr);
        kelo_event_loop_timer_start(t, 10);
        kelo_event_loop_timer_free(t);
        kelo_event_loop_free(l);
    }));
}

}  // namespace
