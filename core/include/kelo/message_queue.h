// Fixed-size message queue; messages are copied by value.
#pragma once

#include "kelo/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KeloMessageQueue KeloMessageQueue;

// Fatal for a zero count or size, an overflowing product, and in interrupt
// context or masked.
KeloMessageQueue* kelo_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
// Fatal while an event loop watches it.
void kelo_message_queue_free(KeloMessageQueue* instance);
// Copies msg_size bytes to the back. Null msg_ptr: ErrorParameter. Interrupt
// context: non-zero timeout is ErrorParameter, full is ErrorResource. Thread:
// full gives ErrorResource (timeout 0) or ErrorTimeout.
KeloStatus kelo_message_queue_put(KeloMessageQueue* instance, const void* msg_ptr,
                                  uint32_t timeout);
// Copies the front message out; same rules.
KeloStatus kelo_message_queue_get(KeloMessageQueue* instance, void* msg_ptr, uint32_t timeout);
uint32_t kelo_message_queue_get_capacity(KeloMessageQueue* instance);
uint32_t kelo_message_queue_get_message_size(KeloMessageQueue* instance);
uint32_t kelo_message_queue_get_count(KeloMessageQueue* instance);
uint32_t kelo_message_queue_get_space(KeloMessageQueue* instance);

#ifdef __cplusplus
}
#endif
