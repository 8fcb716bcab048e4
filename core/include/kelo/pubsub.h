// Publish/subscribe hub: callbacks run in the publisher's thread, newest
// subscriber first, with the hub's (non-recursive) mutex held. A callback must
// not subscribe, unsubscribe or publish on the same hub.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KeloPubSub KeloPubSub;
typedef struct KeloPubSubSubscription KeloPubSubSubscription;
typedef void (*KeloPubSubCallback)(const void* message, void* context);

KeloPubSub* kelo_pubsub_alloc(void);
// Null hub or callback is fatal.
KeloPubSubSubscription* kelo_pubsub_subscribe(KeloPubSub* pubsub, KeloPubSubCallback callback,
                                              void* callback_context);
// Waits for a delivery in progress; a subscription not in the hub is fatal.
void kelo_pubsub_unsubscribe(KeloPubSub* pubsub, KeloPubSubSubscription* subscription);
// Not from interrupts. The message is passed on unchanged, neither copied nor freed.
void kelo_pubsub_publish(KeloPubSub* pubsub, void* message);

#ifdef __cplusplus
}
#endif
