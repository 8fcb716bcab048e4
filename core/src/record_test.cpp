#include "kelo/record.h"

#include <gtest/gtest.h>

#include <string>

#include "firmware_test.h"
#include "kelo/kelo.h"

namespace {

using kelo_test::crash_line;
using kelo_test::run_in_thread;

int gui_object;
// Each opener writes only its own index, so the threads need no lock between them.
void* opened[3];
uint32_t opened_at[3];

int32_t opener(void* context) {
    // The context pointer carries the index itself, not an address.
    intptr_t index = reinterpret_cast<intptr_t>(context);
    opened[index] = kelo_record_open("gui");
    opened_at[index] = kelo_get_tick();
    kelo_record_close("gui");
    return 0;
}

TEST(Record, OpenersWaitUntilTheRecordIsCreated) {
    auto result = run_in_thread([] {
        KeloThread* threads[3];
        for (intptr_t i = 0; i < 3; i++) {
            threads[i] = kelo_thread_alloc_ex("Opener", 2048, opener, reinterpret_cast<void*>(i));
            kelo_thread_start(threads[i]);
        }
        kelo_delay_tick(25);
        for (auto* p : opened) {
            EXPECT_EQ(p, nullptr);
        }
        uint32_t created_at = kelo_get_tick();
        kelo_record_create("gui", &gui_object);
        for (auto* t : threads) {
            kelo_thread_join(t);
            kelo_thread_free(t);
        }
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(opened[i], &gui_object);
            EXPECT_EQ(opened_at[i], created_at);
        }
        // Once created, opening returns at once.
        uint32_t before = kelo_get_tick();
        EXPECT_EQ(kelo_record_open("gui"), &gui_object);
        EXPECT_EQ(kelo_get_tick(), before);
        kelo_record_close("gui");
        // A name that was only opened can be closed.
        KeloThread* waiter = kelo_thread_alloc_ex(
            "Waiter", 1024, [](void*) -> int32_t { return kelo_record_open("never") != nullptr; },
            nullptr);
        kelo_thread_start(waiter);
        kelo_delay_tick(1);
        kelo_record_close("never");
    });
    EXPECT_EQ(result.outcome, sim::Outcome::Reset) << result.log;
}

TEST(Record, MisuseIsFatal) {
    struct Case {
        void (*body)();
    } cases[] = {
        {[] {
            kelo_record_create("storage", &gui_object);
            kelo_record_create("storage", &gui_object);
        }},
        // Also after an open came first.
        {[] {
            KeloThread* t = kelo_thread_alloc_ex(
                "Early", 1024,
                [](void*) -> int32_t { return kelo_record_open("power") != nullptr; }, nullptr);
            kelo_thread_start(t);
            kelo_delay_tick(1);
            kelo_record_create("power", &gui_object);
            kelo_record_create("power", &gui_object);
        }},
        {[] { kelo_record_close("unknown"); }},
        {[] { kelo_record_open(nullptr); }},
    };
    for (const auto& c : cases) {
        auto result = run_in_thread(c.body);
        EXPECT_EQ(crash_line(result), "[CRASH][Test] kelo_check failed");
    }
}

std::string calls;
void sub_a(const void* message, void* context) {
    calls +=
        "A" + std::string(static_cast<const char*>(message)) + static_cast<const char*>(context);
}
void sub_b(const void* message, void* context) {
    calls +=
        "B" + std::string(static_cast<const char*>(message)) + static_cast<const char*>(context);
}

TEST(PubSub, NewestSubscriberFirstAndUnsubscribeStopsDelivery) {
    auto result = run_in_thread([] {
        calls.clear();
        KeloPubSub* hub = kelo_pubsub_alloc();
        KeloPubSubSubscription* a = kelo_pubsub_subscribe(hub, sub_a, (void*)"1");
        KeloPubSubSubscription* b = kelo_pubsub_subscribe(hub, sub_b, (void*)"2");
        kelo_pubsub_publish(hub, (void*)"m");
        // b subscribed last and sits at the head: B, m, 2 comes first, then A, m, 1.
        EXPECT_EQ(calls, "Bm2Am1");
        kelo_pubsub_unsubscribe(hub, b);
        calls.clear();
        kelo_pubsub_publish(hub, (void*)"n");
        EXPECT_EQ(calls, "An1");
        kelo_pubsub_unsubscribe(hub, a);
        calls.clear();
        // Publishing to an empty list is allowed and calls nothing.
        kelo_pubsub_publish(hub, (void*)"o");
        EXPECT_EQ(calls, "");
    });
    EXPECT_EQ(result.outcome, sim::Outcome::Reset) << result.log;

    auto twice = run_in_thread([] {
        KeloPubSub* hub = kelo_pubsub_alloc();
        KeloPubSubSubscription* a = kelo_pubsub_subscribe(hub, sub_a, (void*)"1");
        kelo_pubsub_unsubscribe(hub, a);
        kelo_pubsub_unsubscribe(hub, a);
    });
    EXPECT_EQ(crash_line(twice), "[CRASH][Test] kelo_check failed");
}

}  // namespace
