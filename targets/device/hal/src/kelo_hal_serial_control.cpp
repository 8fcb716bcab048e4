/*
 * Gives each serial port to one client at a time and lends a chosen port to the log while no
 * client holds it. Public calls pack their arguments into a message, queue it and block; one
 * control thread takes the messages, runs the matching handler on the port table and unlocks the
 * caller. As the handlers run on that single thread, the in_use flags and the log state need no
 * lock of their own. kelo_hal_serial_control_init has to come before acquire, release and is_busy.
 */
#include "kelo_hal_serial_control.h"

#include "kelo/api_lock.h"
#include "kelo/check.h"
#include "kelo/log.h"
#include "kelo/memmgr.h"
#include "kelo/message_queue.h"
#include "kelo/thread.h"

namespace {

// The values index kHandlers, so both must keep the same order, and Logging must stay the highest
// because the control thread uses it as the upper bound.
typedef enum {
    KeloHalSerialControlMessageTypeStop = 0,
    KeloHalSerialControlMessageTypeAcquire = 1,
    KeloHalSerialControlMessageTypeRelease = 2,
    KeloHalSerialControlMessageTypeIsBusy = 3,
    KeloHalSerialControlMessageTypeLogging = 4,
} KeloHalSerialControlMessageType;

// The queue carries only the pointers input and output. They may point at locals of the caller,
// which stay alive because send does not return before the handler has finished.
struct KeloHalSerialControlMessage {
    KeloHalSerialControlMessageType type;
    KeloApiLock api_lock;
    void* input;
    void* output;
};

struct KeloHalSerialControlMessageInputLogging {
    KeloHalSerialId id;
    uint32_t baud_rate;
};

struct KeloHalSerialControl {
    KeloHalSerialHandle handles[KeloHalSerialIdMax];
    KeloMessageQueue* queue;
    KeloThread* thread;
    // KeloHalSerialIdMax means that no port is set aside for the log, since no valid id equals it.
    KeloHalSerialId log_config_serial_id;
    uint32_t log_config_serial_baud_rate;
    KeloLogHandler log_handler;
    // Port the log is using now. Its in_use flag stays false, so a client can still acquire it.
    KeloHalSerialHandle* log_serial;
};

KeloHalSerialControl* control = nullptr;

void log_callback(const uint8_t* data, size_t size, void* context) {
    kelo_hal_serial_tx((KeloHalSerialHandle*)context, data, size, KeloWaitForever);
}

void log_set_handle(KeloHalSerialHandle* handle) {
    // The handler is removed before the port is switched off, otherwise log text could still be
    // sent to a deinitialised port.
    if (control->log_serial) {
        kelo_log_remove_handler(control->log_handler);
        kelo_hal_serial_deinit(control->log_serial);
        control->log_serial = nullptr;
    }
    if (handle) {
        control->log_serial = handle;
        // The port must be running before the handler is added, because log_callback can transmit
        // from then on.
        kelo_hal_serial_init(handle, control->log_config_serial_baud_rate);
        control->log_handler.callback = log_callback;
        control->log_handler.context = handle;
        kelo_log_add_handler(control->log_handler);
    }
}

bool handle_stop(void* input, void* output) {
    return false;
}

bool handle_acquire(void* input, void* output) {
    KeloHalSerialId id = *(KeloHalSerialId*)input;
    KeloHalSerialHandle** result = (KeloHalSerialHandle**)output;
    KeloHalSerialHandle* handle = &control->handles[id];
    if (handle->in_use) {
        *result = nullptr;
        return true;
    }
    // The log lets go first, so the client gets a deinitialised port and has to call
    // kelo_hal_serial_init itself.
    if (id == control->log_config_serial_id)
        log_set_handle(nullptr);
    handle->in_use = true;
    *result = handle;
    return true;
}

bool handle_release(void* input, void* output) {
    KeloHalSerialHandle* handle = (KeloHalSerialHandle*)input;
    kelo_assert(handle->in_use);
    kelo_hal_serial_deinit(handle);
    handle->in_use = false;
    // The log restarts at its own stored rate, whatever rate the client used.
    if (handle->id == control->log_config_serial_id)
        log_set_handle(handle);
    return true;
}

bool handle_is_busy(void* input, void* output) {
    *(bool*)output = control->handles[*(KeloHalSerialId*)input].in_use;
    return true;
}

bool handle_logging(void* input, void* output) {
    auto* config = (KeloHalSerialControlMessageInputLogging*)input;
    control->log_config_serial_id = config->id;
    control->log_config_serial_baud_rate = config->baud_rate;
    // An id of KeloHalSerialIdMax must not index handles. If a client holds the port, only the
    // settings are stored and handle_release starts the log later.
    if (config->id < KeloHalSerialIdMax && !control->handles[config->id].in_use) {
        log_set_handle(&control->handles[config->id]);
    } else {
        log_set_handle(nullptr);
    }
    return true;
}

typedef bool (*Handler)(void* input, void* output);
const Handler kHandlers[] = {handle_stop, handle_acquire, handle_release, handle_is_busy,
                             handle_logging};

int32_t control_thread(void* context) {
    bool running = true;
    while (running || kelo_message_queue_get_count(control->queue) > 0) {
        KeloHalSerialControlMessage message;
        kelo_check(kelo_message_queue_get(control->queue, &message, KeloWaitForever) ==
                   KeloStatusOk);
        kelo_check((uint32_t)message.type <= KeloHalSerialControlMessageTypeLogging);
        running = kHandlers[message.type](message.input, message.output);
        // The output is complete before the unlock; afterwards the caller may return, so input and
        // output must not be touched.
        if (message.api_lock)
            kelo_api_lock_unlock(message.api_lock);
    }
    return 0;
}

void send(KeloHalSerialControlMessageType type, void* input, void* output) {
    KeloHalSerialControlMessage message = {type, kelo_api_lock_alloc_locked(), input, output};
    kelo_check(kelo_message_queue_put(control->queue, &message, KeloWaitForever) == KeloStatusOk);
    // Calling this on the control thread would deadlock, as that thread would wait for an unlock
    // only it can give.
    kelo_api_lock_wait_unlock_and_free(message.api_lock);
}

}  // namespace

extern "C" {

void kelo_hal_serial_control_init(void) {
    kelo_check(control == nullptr);
    control = (KeloHalSerialControl*)kelo_malloc(sizeof(KeloHalSerialControl));
    for (uint8_t i = 0; i < KeloHalSerialIdMax; i++) {
        control->handles[i].id = i;
        control->handles[i].in_use = false;
    }
    control->log_config_serial_id = KeloHalSerialIdMax;
    control->queue = kelo_message_queue_alloc(8, sizeof(KeloHalSerialControlMessage));
    // Worst case with a switch frame: about 1 KiB (tools/stack); 512 bytes overflowed.
    control->thread = kelo_thread_alloc_ex("SerialControlDriver", 1536, control_thread, nullptr);
    kelo_thread_set_priority(control->thread, KeloThreadPriorityHighest);
    kelo_thread_start(control->thread);
}

KeloHalSerialHandle* kelo_hal_serial_control_acquire(KeloHalSerialId serial_id) {
    kelo_check(control != nullptr);
    kelo_check(serial_id < KeloHalSerialIdMax);
    KeloHalSerialHandle* handle = nullptr;
    send(KeloHalSerialControlMessageTypeAcquire, &serial_id, &handle);
    return handle;
}

void kelo_hal_serial_control_release(KeloHalSerialHandle* handle) {
    kelo_check(control != nullptr);
    kelo_check(handle != nullptr);
    send(KeloHalSerialControlMessageTypeRelease, handle, nullptr);
}

void kelo_hal_serial_control_set_logging_config(KeloHalSerialId serial_id, uint32_t baud_rate) {
    // KeloHalSerialIdMax is accepted here, unlike in acquire, and turns the log port off. Before
    // init the arguments are still checked, but the setting is dropped.
    kelo_check(serial_id <= KeloHalSerialIdMax);
    kelo_check(baud_rate >= 9600u && baud_rate <= 4000000u);
    if (!control)
        return;
    KeloHalSerialControlMessageInputLogging config = {serial_id, baud_rate};
    send(KeloHalSerialControlMessageTypeLogging, &config, nullptr);
}

bool kelo_hal_serial_control_is_busy(KeloHalSerialId serial_id) {
    kelo_check(control != nullptr);
    kelo_check(serial_id < KeloHalSerialIdMax);
    bool busy = false;
    send(KeloHalSerialControlMessageTypeIsBusy, &serial_id, &busy);
    return busy;
}

}  // extern "C"
