#include "kelo/pubsub.h"

#include "kelo/allocator.h"
#include "kelo/check.h"
#include "kelo/mutex.h"

struct KeloPubSubSubscription {
    KeloPubSubCallback callback;
    void* callback_context;
    KeloPubSubSubscription* next;
};

struct KeloPubSub {
    KeloPubSubSubscription* items;
    KeloMutex* mutex;
};

namespace {
void lock(KeloPubSub* pubsub) {
    kelo_check(kelo_mutex_acquire(pubsub->mutex, KeloWaitForever) == KeloStatusOk);
}
void unlock(KeloPubSub* pubsub) {
    kelo_check(kelo_mutex_release(pubsub->mutex) == KeloStatusOk);
}
}  // namespace

extern "C" KeloPubSub* kelo_pubsub_alloc(void) {
    KeloPubSub* pubsub = kelo::make<KeloPubSub>();
    pubsub->mutex = kelo_mutex_alloc(KeloMutexTypeNormal);
    return pubsub;
}

extern "C" KeloPubSubSubscription* kelo_pubsub_subscribe(KeloPubSub* pubsub,
                                                         KeloPubSubCallback callback,
                                                         void* callback_context) {
    kelo_check(pubsub);
    kelo_check(callback);
    KeloPubSubSubscription* item = kelo::make<KeloPubSubSubscription>();
    item->callback = callback;
    item->callback_context = callback_context;
    lock(pubsub);
    item->next = pubsub->items;
    pubsub->items = item;
    unlock(pubsub);
    return item;
}

extern "C" void kelo_pubsub_unsubscribe(KeloPubSub* pubsub, KeloPubSubSubscription* subscription) {
    kelo_assert(pubsub);
    kelo_assert(subscription);
    lock(pubsub);
    bool found = false;
    for (KeloPubSubSubscription** link = &pubsub->items; *link; link = &(*link)->next) {
        if (*link == subscription) {
            *link = subscription->next;
            found = true;
            break;
        }
    }
    unlock(pubsub);
    kelo_check(found);
    kelo::destroy(subscription);
}

extern "C" void kelo_pubsub_publish(KeloPubSub* pubsub, void* message) {
    kelo_check(pubsub);
    lock(pubsub);
    for (KeloPubSubSubscription* item = pubsub->items; item; item = item->next) {
        item->callback(message, item->callback_context);
    }
    unlock(pubsub);
}
