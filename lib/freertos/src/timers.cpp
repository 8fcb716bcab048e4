// Software timers and the timer task.
#include "timers.h"

#include <string.h>

#include "kernel.h"
#include "queue.h"

namespace {

// Bits of ucStatus, tested and combined with bitwise operators, so each flag needs a bit of its
// own.
constexpr uint8_t kActive = 1;
constexpr uint8_t kStatic = 2;
constexpr uint8_t kAutoReload = 4;

// One queue entry. A negative command uses function and its two parameters; the others use timer
// and value, where value is the sending tick for start and reset but the new period for a period
// change.
struct Message {
    BaseType_t command;
    TickType_t value;
    TimerHandle_t timer;
    PendedFunction_t function;
    void* parameter1;
    uint32_t parameter2;
};

struct TimerService {
    List_t active;  // sorted by 64-bit expiry tick
    StaticQueue_t queue;
    uint8_t storage[configTIMER_QUEUE_LENGTH * sizeof(Message)];
    QueueHandle_t handle;
    StaticTask_t* task;
};

TimerService s;

// Sets up the list and the queue on first use, so timers can be created and started before the
// timer task exists. The null handle marks the first call, and the critical section keeps two
// callers from both initialising.
void ensure_queue() {
    taskENTER_CRITICAL();
    if (s.handle == nullptr) {
        list_init(&s.active);
        s.handle =
            xQueueCreateStatic(configTIMER_QUEUE_LENGTH, sizeof(Message), s.storage, &s.queue);
    }
    taskEXIT_CRITICAL();
}

void init_timer(StaticTimer_t* t, const char* name, TickType_t period, BaseType_t reload, void* id,
                TimerCallbackFunction_t cb, uint8_t flags) {
    configASSERT(period > 0 && cb != nullptr);
    memset(t, 0, sizeof *t);
    t->pcTimerName = name;
    t->xTimerPeriodInTicks = period;
    t->pvTimerID = id;
    t->pxCallbackFunction = cb;
    // kActive stays clear: a new timer is dormant until the timer task handles a start, reset or
    // period change.
    t->ucStatus = flags | (reload != pdFALSE ? kAutoReload : 0);
    // The owner pointer leads process_expired from a list item back to its timer.
    list_init_item(&t->xTimerListItem, t);
    ensure_queue();
}

// Removing first lets a running timer be moved rather than linked twice. The key changes only
// while the item is unlinked, which keeps the list sorted.
void arm(StaticTimer_t* t, uint64_t expiry) {
    list_remove(&t->xTimerListItem);
    t->xTimerListItem.xItemValue = expiry;
    list_insert_sorted(&s.active, &t->xTimerListItem);
    t->ucStatus |= kActive;
}

// The 64-bit tick at which a command issued at 32-bit tick `issued` was sent.
uint64_t widen(TickType_t issued) {
    uint64_t now = kernel_tick64();
    // The 32-bit subtraction gives the command's age even across a wrap: with now 0x100000005 and
    // issued 0xFFFFFFFE the age is 7, and the result 0xFFFFFFFE. It holds for commands less than
    // 2^32 ticks old.
    return now - (TickType_t)((TickType_t)now - issued);
}

void process(const Message& m) {
    // Pended calls carry a null timer, so they have to leave before the timer is touched.
    if (m.command < 0) {
        m.function(m.parameter1, m.parameter2);
        return;
    }
    StaticTimer_t* t = m.timer;
    // Every timer command starts from an unlinked timer. For stop this is the cancellation itself,
    // and for delete it must precede the free.
    list_remove(&t->xTimerListItem);
    switch (m.command) {
        case tmrCOMMAND_START_DONT_TRACE:
        case tmrCOMMAND_START:
        case tmrCOMMAND_START_FROM_ISR:
        case tmrCOMMAND_RESET:
        case tmrCOMMAND_RESET_FROM_ISR:
            // Counts from the sending tick, so time spent in the queue does not lengthen the
            // period: sent at 100 with period 10 and handled at 103, the timer is due at 110.
            arm(t, widen(m.value) + t->xTimerPeriodInTicks);
            break;
        case tmrCOMMAND_STOP:
        case tmrCOMMAND_STOP_FROM_ISR:
            t->ucStatus &= ~kActive;
            break;
        case tmrCOMMAND_CHANGE_PERIOD:
        case tmrCOMMAND_CHANGE_PERIOD_FROM_ISR:
            configASSERT(m.value > 0);
            t->xTimerPeriodInTicks = m.value;
            // Here value holds the period and no sending tick is available, so the new period
            // counts from the moment of handling. A dormant timer is started by this too.
            arm(t, kernel_tick64() + m.value);
            break;
        case tmrCOMMAND_DELETE:
            t->ucStatus &= ~kActive;
            // Only memory from xTimerCreate is freed; a static buffer stays with its caller.
            if (!(t->ucStatus & kStatic)) {
                vPortFree(t);
            }
            break;
        default:
            break;
    }
}

// Runs the callbacks of every timer due by now, in expiry order.
void process_expired() {
    for (;;) {
        taskENTER_CRITICAL();
        ListItem_t* head = s.active.pxHead;
        // A timer due exactly now counts as expired.
        if (head == nullptr || head->xItemValue > kernel_tick64()) {
            taskEXIT_CRITICAL();
            return;
        }
        StaticTimer_t* t = static_cast<StaticTimer_t*>(head->pvOwner);
        uint64_t expiry = head->xItemValue;
        list_remove(head);
        if (t->ucStatus & kAutoReload) {
            // Counting from the old expiry rather than from now avoids drift and makes up missed
            // periods one by one: with expiry 20, period 10 and now 45, the callback runs three
            // times and the timer is left due at 50.
            arm(t, expiry + t->xTimerPeriodInTicks);
        } else {
            t->ucStatus &= ~kActive;
        }
        taskEXIT_CRITICAL();
        // Runs outside the critical section, after the timer's state is settled. Commands the
        // callback sends wait in the queue until this loop ends.
        t->pxCallbackFunction(t);
    }
}

void timer_task(void*) {
    for (;;) {
        process_expired();
        taskENTER_CRITICAL();
        TickType_t wait = portMAX_DELAY;
        if (s.active.pxHead != nullptr) {
            uint64_t next = s.active.pxHead->xItemValue;
            uint64_t now = kernel_tick64();
            // Sleeps until the next expiry or a command, whichever is first: due at 45 and now 30
            // gives 15. An expiry reached since process_expired gives 0, which only polls the
            // queue.
            wait = next > now ? (TickType_t)(next - now) : 0;
        }
        taskEXIT_CRITICAL();
        Message m;
        if (xQueueReceive(s.handle, &m, wait) == pdPASS) {
            // Empties the queue before looking at expiries again, so a stop queued behind a start
            // takes effect before any callback runs.
            do {
                process(m);
            } while (xQueueReceive(s.handle, &m, 0) == pdPASS);
        }
    }
}

}  // namespace

BaseType_t xTimerCreateTimerTask(void) {
    // The task receives from s.handle as soon as it runs, so the queue has to exist first.
    ensure_queue();
    StaticTask_t* tcb = nullptr;
    StackType_t* stack = nullptr;
    uint32_t depth = 0;
    vApplicationGetTimerTaskMemory(&tcb, &stack, &depth);
    s.task = xTaskCreateStatic(timer_task, configTIMER_SERVICE_TASK_NAME, depth, nullptr,
                               configTIMER_TASK_PRIORITY, stack, tcb);
    return s.task != nullptr ? pdPASS : pdFAIL;
}

TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) {
    return s.task;
}

TimerHandle_t xTimerCreateStatic(const char* const pcTimerName,
                                 const TickType_t xTimerPeriodInTicks, const BaseType_t xAutoReload,
                                 void* const pvTimerID, TimerCallbackFunction_t pxCallbackFunction,
                                 StaticTimer_t* pxTimerBuffer) {
    KERNEL_CALL();
    configASSERT(pxTimerBuffer != nullptr);
    init_timer(pxTimerBuffer, pcTimerName, xTimerPeriodInTicks, xAutoReload, pvTimerID,
               pxCallbackFunction, kStatic);
    return pxTimerBuffer;
}

TimerHandle_t xTimerCreate(const char* const pcTimerName, const TickType_t xTimerPeriodInTicks,
                           const BaseType_t xAutoReload, void* const pvTimerID,
                           TimerCallbackFunction_t pxCallbackFunction) {
    KERNEL_CALL();
    StaticTimer_t* t = static_cast<StaticTimer_t*>(pvPortMalloc(sizeof(StaticTimer_t)));
    // A failed allocation is returned as null. Passing no kStatic flag is what later lets the
    // delete command free the block.
    if (t != nullptr) {
        init_timer(t, pcTimerName, xTimerPeriodInTicks, xAutoReload, pvTimerID, pxCallbackFunction,
                   0);
    }
    return t;
}

// Only queues the command: pdPASS means it was accepted, not yet carried out by the timer task.
BaseType_t xTimerGenericCommand(TimerHandle_t xTimer, const BaseType_t xCommandID,
                                const TickType_t xOptionalValue,
                                BaseType_t* const pxHigherPriorityTaskWoken,
                                const TickType_t xTicksToWait) {
    KERNEL_CALL();
    configASSERT(xTimer != nullptr);
    ensure_queue();
    Message m{xCommandID, xOptionalValue, xTimer, nullptr, nullptr, 0};
    // Command numbers from this limit up are the interrupt variants; their send cannot block, so
    // xTicksToWait is ignored.
    if (xCommandID >= tmrFIRST_FROM_ISR_COMMAND) {
        return xQueueGenericSendFromISR(s.handle, &m, pxHigherPriorityTaskWoken, queueSEND_TO_BACK);
    }
    // Before the scheduler runs nobody could wait for space.
    TickType_t wait = xTaskGetSchedulerState() == taskSCHEDULER_RUNNING ? xTicksToWait : 0;
    return xQueueGenericSend(s.handle, &m, wait, queueSEND_TO_BACK);
}

// Shows the state after the last handled command, so a start still in the queue reads as inactive.
// A one-shot timer already reads inactive inside its own callback.
BaseType_t xTimerIsTimerActive(TimerHandle_t xTimer) {
    configASSERT(xTimer != nullptr);
    taskENTER_CRITICAL();
    BaseType_t active = (xTimer->ucStatus & kActive) ? pdTRUE : pdFALSE;
    taskEXIT_CRITICAL();
    return active;
}

void* pvTimerGetTimerID(const TimerHandle_t xTimer) {
    configASSERT(xTimer != nullptr);
    return xTimer->pvTimerID;
}

void vTimerSetTimerID(TimerHandle_t xTimer, void* pvNewID) {
    configASSERT(xTimer != nullptr);
    xTimer->pvTimerID = pvNewID;
}

const char* pcTimerGetName(TimerHandle_t xTimer) {
    return xTimer->pcTimerName;
}

TickType_t xTimerGetPeriod(TimerHandle_t xTimer) {
    return xTimer->xTimerPeriodInTicks;
}

TickType_t xTimerGetExpiryTime(TimerHandle_t xTimer) {
    // Keeps the low 32 bits of the expiry, which wrap just as the 32-bit tick count does.
    return (TickType_t)xTimer->xTimerListItem.xItemValue;
}

// The flag is read when the timer next expires; a pending expiry does not move.
void vTimerSetReloadMode(TimerHandle_t xTimer, const BaseType_t xAutoReload) {
    taskENTER_CRITICAL();
    if (xAutoReload != pdFALSE) {
        xTimer->ucStatus |= kAutoReload;
    } else {
        xTimer->ucStatus &= ~kAutoReload;
    }
    taskEXIT_CRITICAL();
}

BaseType_t xTimerGetReloadMode(TimerHandle_t xTimer) {
    return (xTimer->ucStatus & kAutoReload) ? pdTRUE : pdFALSE;
}

// The function runs in the timer task, in queue order with the timer commands.
BaseType_t xTimerPendFunctionCall(PendedFunction_t xFunctionToPend, void* pvParameter1,
                                  uint32_t ulParameter2, TickType_t xTicksToWait) {
    KERNEL_CALL();
    configASSERT(xFunctionToPend != nullptr);
    ensure_queue();
    Message m{tmrCOMMAND_EXECUTE_CALLBACK, 0, nullptr, xFunctionToPend, pvParameter1, ulParameter2};
    return xQueueGenericSend(s.handle, &m, xTicksToWait, queueSEND_TO_BACK);
}

BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t xFunctionToPend, void* pvParameter1,
                                         uint32_t ulParameter2,
                                         BaseType_t* pxHigherPriorityTaskWoken) {
    KERNEL_CALL();
    // The queue is not created here, so a task-level timer call or the start of the timer task
    // must have come earlier.
    configASSERT(xFunctionToPend != nullptr && s.handle != nullptr);
    Message m{tmrCOMMAND_EXECUTE_CALLBACK_FROM_ISR,
              0,
              nullptr,
              xFunctionToPend,
              pvParameter1,
              ulParameter2};
    return xQueueGenericSendFromISR(s.handle, &m, pxHigherPriorityTaskWoken, queueSEND_TO_BACK);
}
