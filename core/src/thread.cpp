/*
 * Runs thread objects on FreeRTOS static tasks, from allocation through start and exit to a
 * restart or a free. Setup is done on a Stopped thread; starting makes it Starting and creates the
 * task, whose body moves it to Running, calls the user's callback and ends in Stopping. The ending
 * task then queues its own pointer and suspends, and the scrub loop on another thread deletes the
 * task and marks the object Stopped, which is what join waits for. kelo_thread_init has to create
 * that queue before a thread can end. Thread flags travel separately, through a task notification.
 */
#include "kelo/thread.h"

#include <string.h>

#include "kelo/board.h"
#include "kelo/check.h"
#include "kelo/kernel.h"
#include "kelo/log.h"
#include "kelo/memmgr.h"
#include "kelo/message_queue.h"
#include "kelo/string.h"
#include "kernel_port.h"

#define TAG "KeloThread"

namespace {
// Kernel slots of every task made here.
constexpr BaseType_t kThreadTlsSlot = 1;
// Flags have a notification index of their own, so they do not mix with notifications sent on
// other indexes.
constexpr UBaseType_t kThreadFlagsIndex = 1;
constexpr size_t kStackSizeMax = 262140;
// Up to 8 ended threads can wait for the scrub loop; a ninth blocks in its final put until an
// entry is taken.
constexpr uint32_t kScrubQueueLength = 8;
constexpr uint32_t kTraceSettleTicks = 33;
constexpr uint32_t kJoinPollTicks = 2;
}  // namespace

typedef size_t (*KeloThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
typedef size_t (*KeloThreadStdinReadCallback)(char* buffer, size_t size, uint32_t timeout,
                                              void* context);

struct KeloThreadStdout {
    KeloThreadStdoutWriteCallback write_callback;
    KeloString* buffer;
    void* context;
};

struct KeloThreadStdin {
    KeloThreadStdinReadCallback read_callback;
    KeloString* unread_buffer;
    void* context;
};

struct KeloThread {
    // First, so that the kernel's task handle is the object's address.
    StaticTask_t container;
    // Belongs to the object and is kept between runs, so a restart uses the same memory.
    StackType_t* stack_buffer;
    // Written by the starter, the thread itself and the scrub loop. It is volatile because join
    // polls it and must reread it on each pass.
    volatile KeloThreadState state;
    int32_t ret;
    KeloThreadCallback callback;
    void* context;
    KeloThreadStateCallback state_callback;
    void* state_context;
    KeloThreadSignalCallback signal_callback;
    void* signal_context;
    char* name;
    char* appid;
    KeloThreadPriority priority;
    size_t stack_size;
    size_t heap_size;
    KeloThreadStdout output;
    KeloThreadStdin input;
    // Set for threads taken from the pool. They may not return, be joined, be freed or have their
    // stack replaced.
    bool is_service;
    bool heap_trace_enabled;
};

namespace {

KeloMessageQueue* scrub_queue;

// A null task means the calling one, as the kernel call defines it. The result is null for a task
// that has no thread object, and again once the scrub loop has cleared the slot.
KeloThread* thread_of(TaskHandle_t task) {
    return static_cast<KeloThread*>(pvTaskGetThreadLocalStoragePointer(task, kThreadTlsSlot));
}

// The callback runs in the context of whoever makes the change: Starting in the starter, Running
// and Stopping in the thread itself, Stopped in the scrub loop.
void set_state(KeloThread* thread, KeloThreadState state) {
    kelo_check(thread);
    thread->state = state;
    if (thread->state_callback) {
        thread->state_callback(thread, state, thread->state_context);
    }
}

// The old copy is freed before the new one is made, so the text must not point into the string it
// replaces. A null text leaves the slot null.
void replace_text(char** slot, const char* text) {
    kelo_free(*slot);
    *slot = text ? kelo_strdup(text) : nullptr;
}

// Shared by heap and pool objects. State, name, callbacks and stack are not written here, although
// the setters check for Stopped and free the old name, so both allocators must deliver zeroed
// memory.
void common_init(KeloThread* thread) {
    thread->output.buffer = kelo_string_alloc();
    thread->input.unread_buffer = kelo_string_alloc();

    // The application id is fixed at allocation, not at start. Before the scheduler runs it is
    // "driver"; later a creating thread passes on its own id, and a task without a thread object,
    // such as the kernel's timer task, gives "unknown".
    KeloThread* creator = kelo_thread_get_current();
    if (!kelo_port_scheduler_started()) {
        thread->appid = kelo_strdup("driver");
    } else if (creator && creator->appid) {
        thread->appid = kelo_strdup(creator->appid);
    } else {
        thread->appid = kelo_strdup("unknown");
    }

    thread->priority = KeloThreadPriorityNormal;

    switch (kelo_board()->heap_track_mode()) {
        case KeloBoardHeapTrackAll:
            thread->heap_trace_enabled = true;
            break;
        // In tree mode tracing is passed down from a traced creator. A thread allocated before the
        // scheduler starts has no creator and stays untraced.
        case KeloBoardHeapTrackTree:
            thread->heap_trace_enabled =
                kelo_port_scheduler_started() && creator && creator->heap_trace_enabled;
            break;
        default:
            thread->heap_trace_enabled = false;
            break;
    }
}

void check_stopped(KeloThread* thread) {
    kelo_check(thread);
    kelo_check(thread->state == KeloThreadStateStopped);
}

// Runs in the ending thread's own task, so the write callback uses that thread's stack. The reset
// makes a restarted thread begin with an empty buffer.
void flush_output(KeloThread* thread) {
    KeloString* buffer = thread->output.buffer;
    size_t size = kelo_string_size(buffer);
    if (size) {
        if (thread->output.write_callback) {
            thread->output.write_callback(kelo_string_get_cstr(buffer), size,
                                          thread->output.context);
        } else {
            kelo_log_tx(reinterpret_cast<const uint8_t*>(kelo_string_get_cstr(buffer)), size);
        }
        kelo_string_reset(buffer);
    }
}

void kelo_thread_body(void* context) {
    kelo_check(context);
    KeloThread* thread = static_cast<KeloThread*>(context);
    // A null task is the caller. A fresh task must have an empty slot; from the next line on,
    // kelo_thread_get_current finds this object.
    kelo_check(thread_of(nullptr) == nullptr);
    vTaskSetThreadLocalStoragePointer(nullptr, kThreadTlsSlot, thread);

    kelo_check(thread->state == KeloThreadStateStarting);
    set_state(thread, KeloThreadStateRunning);

    if (thread->heap_trace_enabled) {
        memmgr_heap_enable_thread_trace(thread);
    }

    thread->ret = thread->callback(thread->context);

    if (thread->is_service) {
        kelo_crash("Service threads MUST NOT return");
    }

    if (thread->heap_trace_enabled) {
        // The balance is read after this delay and before tracing is switched off below. A nonzero
        // balance is logged as an error, zero as information.
        kelo_delay_tick(kTraceSettleTicks);
        thread->heap_size = memmgr_heap_get_thread_memory(thread);
        kelo_log_print_format(thread->heap_size ? KeloLogLevelError : KeloLogLevelInfo, TAG,
                              "%s allocation balance: %zu", thread->name ? thread->name : "Thread",
                              thread->heap_size);
        memmgr_heap_disable_thread_trace(thread);
    }

    kelo_check(thread->state == KeloThreadStateRunning);
    flush_output(thread);
    set_state(thread, KeloThreadStateStopping);

    // A task cannot release the stack it runs on, so its deletion is left to the scrub loop. The
    // queue copies the pointer's value, hence the address of the local variable.
    kelo_check(kelo_message_queue_put(scrub_queue, &thread, KeloWaitForever) == KeloStatusOk);
    vTaskSuspend(nullptr);
    // Reached only if something resumes the suspended task.
    kelo_crash("You are doing it wrong");
}

}  // namespace

extern "C" {

void kelo_thread_init(void) {
    scrub_queue = kelo_message_queue_alloc(kScrubQueueLength, sizeof(KeloThread*));
}

KeloThread* kelo_thread_alloc(void) {
    KeloThread* thread = static_cast<KeloThread*>(kelo_malloc(sizeof(KeloThread)));
    common_init(thread);
    return thread;
}

KeloThread* kelo_thread_alloc_ex(const char* name, uint32_t stack_size, KeloThreadCallback callback,
                                 void* context) {
    KeloThread* thread = kelo_thread_alloc();
    kelo_thread_set_name(thread, name);
    kelo_thread_set_stack_size(thread, stack_size);
    kelo_thread_set_callback(thread, callback);
    kelo_thread_set_context(thread, context);
    return thread;
}

// Object and stack both come from the pool, which is why kelo_thread_free refuses services. The
// stack fields are filled in directly because kelo_thread_set_stack_size refuses them too and
// would hand pool memory to kelo_free.
KeloThread* kelo_thread_alloc_service(const char* name, uint32_t stack_size,
                                      KeloThreadCallback callback, void* context) {
    KeloThread* thread = static_cast<KeloThread*>(memmgr_alloc_from_pool(sizeof(KeloThread)));
    common_init(thread);
    thread->stack_buffer = static_cast<StackType_t*>(memmgr_alloc_from_pool(stack_size));
    thread->stack_size = stack_size;
    thread->is_service = true;
    kelo_thread_set_name(thread, name);
    kelo_thread_set_callback(thread, callback);
    kelo_thread_set_context(thread, context);
    return thread;
}

// Until the state is Stopped the kernel may still be using the control block inside the object and
// the stack it points to.
void kelo_thread_free(KeloThread* thread) {
    check_stopped(thread);
    kelo_check(!thread->is_service);
    kelo_free(thread->name);
    kelo_free(thread->appid);
    kelo_free(thread->stack_buffer);
    kelo_string_free(thread->output.buffer);
    kelo_string_free(thread->input.unread_buffer);
    kelo_free(thread);
}

void kelo_thread_set_name(KeloThread* thread, const char* name) {
    check_stopped(thread);
    replace_text(&thread->name, name);
}

void kelo_thread_set_appid(KeloThread* thread, const char* appid) {
    check_stopped(thread);
    replace_text(&thread->appid, appid);
}

void kelo_thread_set_stack_size(KeloThread* thread, size_t stack_size) {
    check_stopped(thread);
    kelo_check(!thread->is_service);
    // Sizes are in bytes: 262140 passes, 262141 is over the limit, and 6 fails because it leaves 2
    // when divided by 4. The checks come before the old stack is freed.
    kelo_check(stack_size > 0 && stack_size <= kStackSizeMax && stack_size % 4 == 0);
    kelo_free(thread->stack_buffer);
    thread->stack_buffer = static_cast<StackType_t*>(kelo_malloc(stack_size));
    thread->stack_size = stack_size;
}

void kelo_thread_set_callback(KeloThread* thread, KeloThreadCallback callback) {
    check_stopped(thread);
    thread->callback = callback;
}

void kelo_thread_set_context(KeloThread* thread, void* context) {
    check_stopped(thread);
    thread->context = context;
}

void kelo_thread_set_priority(KeloThread* thread, KeloThreadPriority priority) {
    check_stopped(thread);
    kelo_check(priority <= KeloThreadPriorityIsr);
    thread->priority = priority;
}

void kelo_thread_set_state_callback(KeloThread* thread, KeloThreadStateCallback callback) {
    check_stopped(thread);
    thread->state_callback = callback;
}

void kelo_thread_set_state_context(KeloThread* thread, void* context) {
    check_stopped(thread);
    thread->state_context = context;
}

void kelo_thread_set_signal_callback(KeloThread* thread, KeloThreadSignalCallback callback,
                                     void* context) {
    kelo_check(thread);
    // A running thread may change its own handler; everyone else has to wait until it is Stopped.
    kelo_check(thread->state == KeloThreadStateStopped || thread == kelo_thread_get_current());
    thread->signal_callback = callback;
    thread->signal_context = context;
}

void kelo_thread_start(KeloThread* thread) {
    kelo_check(thread);
    kelo_check(thread->callback);
    kelo_check(thread->state == KeloThreadStateStopped);
    kelo_check(thread->stack_size);
    // Must come before the task is created: a task of higher priority runs at once, and its body
    // checks for Starting. It also makes a second start fail the Stopped check above.
    set_state(thread, KeloThreadStateStarting);
    TaskHandle_t task = xTaskCreateStatic(
        kelo_thread_body, thread->name, (uint32_t)(thread->stack_size / sizeof(StackType_t)),
        thread, thread->priority, thread->stack_buffer, &thread->container);
    // Holds because the control block is the first member. The casts between thread, id and task
    // handle elsewhere rely on it.
    kelo_check(task == (TaskHandle_t)thread);
}

// Returns at once for a thread that is already Stopped, including one never started. Joining
// oneself would wait forever, and a started service does not get to Stopped, so both are refused.
bool kelo_thread_join(KeloThread* thread) {
    kelo_check(thread);
    kelo_check(!thread->is_service);
    kelo_check(thread != kelo_thread_get_current());
    while (thread->state != KeloThreadStateStopped) {
        kelo_delay_tick(kJoinPollTicks);
    }
    return true;
}

KeloThreadState kelo_thread_get_state(KeloThread* thread) {
    kelo_check(thread);
    return thread->state;
}

// Tasks without a thread object fall back to the name the kernel holds. For a thread the pointer
// is its own copy, valid until the name is replaced or the thread is freed.
const char* kelo_thread_get_name(KeloThreadId thread_id) {
    if (!thread_id) {
        return nullptr;
    }
    KeloThread* thread = thread_of((TaskHandle_t)thread_id);
    if (thread) {
        return thread->name;
    }
    return pcTaskGetName((TaskHandle_t)thread_id);
}

int32_t kelo_thread_get_return_code(KeloThread* thread) {
    check_stopped(thread);
    return thread->ret;
}

KeloThreadSignalCallback kelo_thread_get_signal_callback(const KeloThread* thread) {
    kelo_check(thread);
    return thread->signal_callback;
}

void* kelo_thread_get_signal_context(const KeloThread* thread) {
    kelo_check(thread);
    return thread->signal_context;
}

// The handler runs in the caller's context, not in the target thread. Without a handler the result
// is false.
bool kelo_thread_signal(const KeloThread* thread, uint32_t signal, void* arg) {
    kelo_check(thread);
    return thread->signal_callback && thread->signal_callback(signal, arg, thread->signal_context);
}

KeloThreadId kelo_thread_get_current_id(void) {
    if (!kelo_port_scheduler_started()) {
        return nullptr;
    }
    return (KeloThreadId)xTaskGetCurrentTaskHandle();
}

KeloThread* kelo_thread_get_current(void) {
    if (!kelo_port_scheduler_started()) {
        return nullptr;
    }
    return thread_of(nullptr);
}

// A plain cast, so it gives a value even before the start, but that value names a live kernel task
// only between start and scrub.
KeloThreadId kelo_thread_get_id(KeloThread* thread) {
    kelo_check(thread);
    return (KeloThreadId)thread;
}

const char* kelo_thread_get_appid(KeloThreadId thread_id) {
    // The interrupt test comes first because in an interrupt the current task is merely the one
    // interrupted, and its id would be credited wrongly.
    if (kelo_port_in_isr() || !thread_id) {
        return "system";
    }
    KeloThread* thread = thread_of((TaskHandle_t)thread_id);
    if (!thread || !thread->appid) {
        return "system";
    }
    return thread->appid;
}

// The kernel reports the smallest free stack seen so far, in stack words; the product is in bytes.
// It is not the space free at this moment.
uint32_t kelo_thread_get_stack_space(KeloThreadId thread_id) {
    if (!thread_id) {
        return 0;
    }
    return (uint32_t)(uxTaskGetStackHighWaterMark((TaskHandle_t)thread_id) * sizeof(StackType_t));
}

// Changes the kernel task only. The object's stored priority stays as it was and applies again at
// the next start.
void kelo_thread_set_current_priority(KeloThreadPriority priority) {
    kelo_check(priority <= KeloThreadPriorityIsr);
    vTaskPrioritySet(nullptr, priority);
}

void kelo_thread_yield(void) {
    kelo_check(!kelo_kernel_is_irq_or_masked());
    taskYIELD();
}

// Sets the bits, then queries with no action to read the resulting value. If the waiter runs
// between the two calls and clears its bits, they are missing from the result.
uint32_t kelo_thread_flags_set(KeloThreadId thread_id, uint32_t flags) {
    if (!thread_id || (flags & KeloFlagError)) {
        return KeloFlagErrorParameter;
    }
    TaskHandle_t task = (TaskHandle_t)thread_id;
    uint32_t value = 0;
    if (kelo_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        xTaskNotifyIndexedFromISR(task, kThreadFlagsIndex, flags, eSetBits, &woken);
        xTaskNotifyAndQueryIndexedFromISR(task, kThreadFlagsIndex, 0, eNoAction, &value, nullptr);
        kelo_port_yield_from_isr(woken);
    } else {
        xTaskNotifyIndexed(task, kThreadFlagsIndex, flags, eSetBits);
        xTaskNotifyAndQueryIndexed(task, kThreadFlagsIndex, 0, eNoAction, &value);
    }
    return value;
}

uint32_t kelo_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if (kelo_kernel_is_irq_or_masked()) {
        return KeloFlagErrorISR;
    }
    if (flags & KeloFlagError) {
        return KeloFlagErrorParameter;
    }
    // Only the awaited bits are cleared on a successful wait, so other bits stay pending in the
    // notification value.
    uint32_t clear = (options & KeloFlagNoClear) ? 0 : flags;
    uint32_t start = kelo_get_tick();
    uint32_t remaining = timeout;
    uint32_t result = 0;
    for (;;) {
        uint32_t value = 0;
        if (xTaskNotifyWaitIndexed(kThreadFlagsIndex, 0, clear, &value, remaining) != pdTRUE) {
            return timeout ? KeloFlagErrorTimeout : KeloFlagErrorResource;
        }
        // Bits cleared by an earlier pass are kept here, since the kernel no longer holds them.
        // Waiting for all of 0x3, a wake with 0x1 leaves 0x1, and a later one with 0x2 makes 0x3.
        result = (result & flags) | value;
        bool done = (options & KeloFlagWaitAll) ? (result & flags) == flags : (result & flags) != 0;
        if (done) {
            return result;
        }
        if (timeout == 0) {
            return KeloFlagErrorResource;
        }
        // A wake without the wanted bits must not extend the deadline: with a timeout of 100 and a
        // wake after 10 ticks, 90 remain. The unsigned subtraction stays right when the tick
        // counter wraps.
        if (timeout != KeloWaitForever) {
            uint32_t elapsed = kelo_get_tick() - start;
            remaining = elapsed < timeout ? timeout - elapsed : 0;
        }
    }
}

// Never returns, so it needs a thread to itself.
void kelo_thread_scrub(void) {
    for (;;) {
        KeloThread* thread = nullptr;
        kelo_check(kelo_message_queue_get(scrub_queue, &thread, KeloWaitForever) == KeloStatusOk);
        // The task is suspended for good: its slot can go before the task does.
        kelo_check(thread_of((TaskHandle_t)thread) == thread);
        vTaskSetThreadLocalStoragePointer((TaskHandle_t)thread, kThreadTlsSlot, nullptr);
        vTaskDelete((TaskHandle_t)thread);
        // Comes after the deletion because Stopped lets a joiner free or restart the object, whose
        // memory holds the task's control block.
        set_state(thread, KeloThreadStateStopped);
    }
}

}  // extern "C"
