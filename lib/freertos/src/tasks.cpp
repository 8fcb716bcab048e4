// Tasks, scheduling, the tick, delays and task notifications.
#include <string.h>

#include "kernel.h"
#include "timers.h"

// The scheduler keeps tasks in priority-indexed ready lists, a delayed list sorted by wake tick,
// and a suspended list, and pxCurrentTCB names the one that runs. Blocking calls move the current
// task out of its ready list inside a critical section and request a yield. Ticks, notifications
// and event-list wake-ups move tasks back. vTaskSwitchContext then picks the first task of the
// highest ready priority. While the scheduler is suspended, ticks and wake-ups from interrupts are
// only recorded, and xTaskResumeAll replays them.
StaticTask_t* volatile pxCurrentTCB = nullptr;

namespace {

// Kept per task and notification index. A notifier moves the task to a ready list only from
// kWaitingNotification; in the other states it just records the notification.
enum : uint8_t { kNotWaiting = 0, kWaitingNotification = 1, kNotificationReceived = 2 };

constexpr uint32_t kStackFill = 0xA5A5A5A5u;

// A task is linked through two items. Its state item sits in a ready, delayed, suspended or
// waiting_termination list, and its event item in the list of an object it waits on or in
// pending_ready. Changes to these lists need a critical section or a suspended scheduler.
struct Kernel {
    List_t ready[configMAX_PRIORITIES];
    List_t delayed;  // sorted by 64-bit wake tick
    List_t pending_ready;
    List_t waiting_termination;
    List_t suspended;
    // Counted in 64 bits so that wake ticks can be sorted and compared without handling a wrap.
    // The public calls return it cut to TickType_t.
    uint64_t tick;
    // Wake tick of the first delayed task, or UINT64_MAX when there is none. It lets a tick skip
    // the delayed list, so it must be refreshed after that list changes.
    uint64_t next_unblock;
    UBaseType_t tasks;
    UBaseType_t scheduler_suspended;
    // Ticks that arrived while the scheduler was suspended and are not yet in tick.
    TickType_t pended_ticks;
    // Remembers a switch that is due but could not be made yet. The next tick or xTaskResumeAll
    // acts on it, and vTaskSwitchContext clears it.
    bool yield_pending;
    bool running;
    UBaseType_t nesting_before_start;  // critical nesting before any task runs
    StaticTask_t* idle;
};

Kernel k;

void reset_lists() {
    for (List_t& l : k.ready) {
        list_init(&l);
    }
    list_init(&k.delayed);
    list_init(&k.pending_ready);
    list_init(&k.waiting_termination);
    list_init(&k.suspended);
    k.next_unblock = UINT64_MAX;
}

// Sets up the lists during static initialisation, because tasks are linked into them before
// vTaskStartScheduler runs.
struct Init {
    Init() { reset_lists(); }
} g_init;

// The state item must already be out of its former list. Adding at the end puts the task behind
// the others of its priority.
void add_to_ready(StaticTask_t* t) {
    list_insert_end(&k.ready[t->uxPriority], &t->xStateListItem);
}

// A null handle stands for the calling task, as in the public calls that use this.
StaticTask_t* tcb_of(TaskHandle_t h) {
    return h != nullptr ? h : pxCurrentTCB;
}

void update_next_unblock() {
    k.next_unblock = list_empty(&k.delayed) ? UINT64_MAX : k.delayed.pxHead->xItemValue;
}

void init_tcb(StaticTask_t* t, TaskFunction_t code, const char* name, uint32_t depth, void* params,
              UBaseType_t priority, StackType_t* stack) {
    // Zeroing the whole block also sets the starting values that are not written below: no
    // notifications, no mutexes held and a critical nesting of 0.
    memset(t, 0, sizeof *t);
    t->pxTaskCode = code;
    t->pvParameters = params;
    t->pxStack = stack;
    t->ulStackDepth = depth;
    for (uint32_t i = 0; i < depth; ++i) {
        stack[i] = kStackFill;
    }
    if (name != nullptr) {
        // Copying one character less than the array holds keeps the zero from memset as
        // terminator, so longer names are cut.
        strncpy(t->pcTaskName, name, configMAX_TASK_NAME_LEN - 1);
    }
    // Too high a priority is lowered to the top one here, whereas vTaskPrioritySet asserts.
    if (priority >= configMAX_PRIORITIES) {
        priority = configMAX_PRIORITIES - 1;
    }
    t->uxPriority = priority;
    t->uxBasePriority = priority;
    list_init_item(&t->xStateListItem, t);
    list_init_item(&t->xEventListItem, t);
    t->xEventListItem.xItemValue = kernel_event_key(priority);
}

// Before the start the current task is only a candidate: the highest priority wins, and among
// equals the latest created. Creating tasks with priorities 2, 5 and 5 leaves the third one
// current. Once running, a new task takes over only if its priority is strictly higher.
void add_new_task(StaticTask_t* t) {
    taskENTER_CRITICAL();
    ++k.tasks;
    if (pxCurrentTCB == nullptr) {
        pxCurrentTCB = t;
    } else if (!k.running && pxCurrentTCB->uxPriority <= t->uxPriority) {
        pxCurrentTCB = t;
    }
    vPortInitTaskContext(t);
    add_to_ready(t);
    bool preempt = k.running && t->uxPriority > pxCurrentTCB->uxPriority;
    if (preempt) {
        portYIELD_WITHIN_API();
    }
    taskEXIT_CRITICAL();
}

// The port drops its context first, while the control block it is given still exists. For static
// tasks the memory stays with the caller.
void free_task(StaticTask_t* t) {
    vPortDeleteTaskContext(t);
    if (!t->ucStaticallyAllocated) {
        vPortFree(t->pxStack);
        vPortFree(t);
    }
}

// Wakes every delayed task whose time has come; pdTRUE when one outranks
// the running task.
BaseType_t wake_due_tasks() {
    BaseType_t switch_needed = pdFALSE;
    // The list is sorted by wake tick, so the loop can stop at the first task that is still in the
    // future. Using <= also catches tasks passed over when the tick jumps by more than one.
    while (!list_empty(&k.delayed) && k.delayed.pxHead->xItemValue <= k.tick) {
        StaticTask_t* t = static_cast<StaticTask_t*>(list_head_owner(&k.delayed));
        list_remove(&t->xStateListItem);
        // A task that timed out while waiting on an object must leave that object's list too, or a
        // later event would be spent on it.
        list_remove(&t->xEventListItem);
        add_to_ready(t);
        if (t->uxPriority > pxCurrentTCB->uxPriority) {
            switch_needed = pdTRUE;
        }
    }
    update_next_unblock();
    return switch_needed;
}

void idle_task(void*) {
    for (;;) {
        // Tasks that deleted themselves are released here, off their own stack.
        while (!list_empty(&k.waiting_termination)) {
            taskENTER_CRITICAL();
            StaticTask_t* t = static_cast<StaticTask_t*>(list_head_owner(&k.waiting_termination));
            list_remove(&t->xStateListItem);
            // A task that deletes itself is counted until this point, while one deleted by another
            // task is taken off the count in vTaskDelete.
            --k.tasks;
            taskEXIT_CRITICAL();
            free_task(t);
        }
        // The idle task is itself in this list, so more than one entry means that another task of
        // idle priority wants to run.
        if (k.ready[tskIDLE_PRIORITY].uxNumberOfItems > 1) {
            taskYIELD();
        }
        vApplicationIdleHook();
        vPortIdleWait(xTaskExpectedIdleTime());
    }
}

}  // namespace

bool kernel_in_isr() {
    return xPortIsInsideInterrupt() != pdFALSE;
}

uint64_t kernel_tick64() {
    return k.tick;
}

// Each task has its own nesting depth, so a switch does not mix the depth of one task with that of
// the next. Before the start a single shared counter serves.
UBaseType_t* kernel_critical_nesting() {
    return pxCurrentTCB != nullptr && k.running ? &pxCurrentTCB->uxCriticalNesting
                                                : &k.nesting_before_start;
}

TaskHandle_t xTaskCreateStatic(TaskFunction_t pxTaskCode, const char* pcName, uint32_t ulStackDepth,
                               void* pvParameters, UBaseType_t uxPriority,
                               StackType_t* puxStackBuffer, StaticTask_t* pxTaskBuffer) {
    KERNEL_CALL();
    configASSERT(puxStackBuffer != nullptr && pxTaskBuffer != nullptr && pxTaskCode != nullptr);
    configASSERT(!kernel_in_isr());
    init_tcb(pxTaskBuffer, pxTaskCode, pcName, ulStackDepth, pvParameters, uxPriority,
             puxStackBuffer);
    pxTaskBuffer->ucStaticallyAllocated = 1;
    add_new_task(pxTaskBuffer);
    return pxTaskBuffer;
}

BaseType_t xTaskCreate(TaskFunction_t pxTaskCode, const char* pcName, uint32_t usStackDepth,
                       void* pvParameters, UBaseType_t uxPriority, TaskHandle_t* pxCreatedTask) {
    KERNEL_CALL();
    configASSERT(pxTaskCode != nullptr && !kernel_in_isr());
    StackType_t* stack =
        static_cast<StackType_t*>(pvPortMalloc(usStackDepth * sizeof(StackType_t)));
    StaticTask_t* t = static_cast<StaticTask_t*>(pvPortMalloc(sizeof(StaticTask_t)));
    if (stack == nullptr || t == nullptr) {
        // Either allocation may have failed alone, so both pointers are handed back.
        vPortFree(stack);
        vPortFree(t);
        return errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY;
    }
    init_tcb(t, pxTaskCode, pcName, usStackDepth, pvParameters, uxPriority, stack);
    // The handle is stored before the task is added, because a task of higher priority may run,
    // and use the handle, before this call returns.
    if (pxCreatedTask != nullptr) {
        *pxCreatedTask = t;
    }
    add_new_task(t);
    return pdPASS;
}

// Another task is unlinked and freed here at once. A task deleting itself still runs on its own
// stack, so it is parked in waiting_termination and the idle task frees it. That memory comes back
// only when the idle task gets to run.
void vTaskDelete(TaskHandle_t xTaskToDelete) {
    KERNEL_CALL();
    configASSERT(!kernel_in_isr());
    taskENTER_CRITICAL();
    StaticTask_t* t = tcb_of(xTaskToDelete);
    list_remove(&t->xStateListItem);
    list_remove(&t->xEventListItem);
    update_next_unblock();
    bool self = t == pxCurrentTCB && k.running;
    if (self) {
        // With the scheduler suspended the yield below would not switch away, and the deleted task
        // would run on.
        configASSERT(k.scheduler_suspended == 0);
        list_insert_end(&k.waiting_termination, &t->xStateListItem);
        portYIELD_WITHIN_API();
    } else {
        --k.tasks;
    }
    taskEXIT_CRITICAL();
    // The memory is released after the critical section, which covers only the list changes.
    if (!self) {
        free_task(t);
    }
}

// Takes the current task out of its ready list but does not switch. The caller holds exactly one
// critical section and must request a yield before leaving it.
void kernel_add_current_to_delayed_list(TickType_t ticks, bool can_block_indefinitely) {
    // Blocking inside an outer critical section would never switch away,
    // and before the scheduler runs there is no task to block.
    configASSERT(*kernel_critical_nesting() == 1 && k.running);
    StaticTask_t* t = pxCurrentTCB;
    // An abort left over from an earlier wait must not make the new one look aborted.
    t->ucDelayAborted = 0;
    list_remove(&t->xStateListItem);
    // An endless wait has no wake tick, so the task goes to the suspended list. eTaskGetState
    // tells it from a truly suspended one. vTaskDelay passes false, so there even portMAX_DELAY is
    // a finite delay.
    if (ticks == portMAX_DELAY && can_block_indefinitely) {
        list_insert_end(&k.suspended, &t->xStateListItem);
        return;
    }
    // The sum is made in 64 bits, so it does not wrap with the 32-bit count. At tick 100 a delay
    // of 5 gives 105.
    t->xStateListItem.xItemValue = k.tick + ticks;
    list_insert_sorted(&k.delayed, &t->xStateListItem);
    update_next_unblock();
}

// Waiters are sorted by a key made from their priority, and kernel_remove_from_event_list takes
// the first. The caller requests the yield afterwards.
void kernel_place_on_event_list(List_t* list, TickType_t ticks) {
    configASSERT(k.scheduler_suspended == 0 && !kernel_in_isr());
    StaticTask_t* t = pxCurrentTCB;
    t->xEventListItem.xItemValue = kernel_event_key(t->uxPriority);
    list_insert_sorted(list, &t->xEventListItem);
    kernel_add_current_to_delayed_list(ticks, true);
}

// The item value belongs to the caller here and the order of arrival is kept. set_priority
// re-sorts only items whose value carries kEventKeyOrdered, so it leaves a value without that bit
// alone.
void kernel_place_on_unordered_event_list(List_t* list, uint64_t value, TickType_t ticks) {
    configASSERT(k.scheduler_suspended == 0 && !kernel_in_isr());
    StaticTask_t* t = pxCurrentTCB;
    t->xEventListItem.xItemValue = value;
    list_insert_end(list, &t->xEventListItem);
    kernel_add_current_to_delayed_list(ticks, true);
}

namespace {

BaseType_t make_ready(StaticTask_t* t) {
    // With the scheduler suspended the ready and delayed lists must stay still, so only the event
    // item is queued in pending_ready. The state item keeps its place until xTaskResumeAll moves
    // it. The event item must be free when this is called.
    if (k.scheduler_suspended == 0) {
        list_remove(&t->xStateListItem);
        update_next_unblock();
        add_to_ready(t);
    } else {
        list_insert_end(&k.pending_ready, &t->xEventListItem);
    }
    if (pxCurrentTCB != nullptr && t->uxPriority > pxCurrentTCB->uxPriority) {
        // Recorded as well as returned, so the switch still comes at a later tick if the caller
        // does not act on the result.
        k.yield_pending = true;
        return pdTRUE;
    }
    return pdFALSE;
}

}  // namespace

BaseType_t kernel_remove_from_event_list(List_t* list) {
    StaticTask_t* t = static_cast<StaticTask_t*>(list_head_owner(list));
    if (t == nullptr) {
        return pdFALSE;
    }
    list_remove(&t->xEventListItem);
    return make_ready(t);
}

// The value is stored in the item before the task becomes ready, so the woken task can read there
// why it was woken.
BaseType_t kernel_remove_from_unordered_event_list(ListItem_t* item, uint64_t value) {
    StaticTask_t* t = static_cast<StaticTask_t*>(item->pvOwner);
    item->xItemValue = value;
    list_remove(item);
    return make_ready(t);
}

// A caller with a woken pointer decides on the switch itself. Without one, a task yields at once
// and an interrupt leaves the switch pending.
void kernel_yield_if_higher(BaseType_t higher, BaseType_t* woken) {
    if (higher == pdFALSE) {
        return;
    }
    if (woken != nullptr) {
        *woken = pdTRUE;
    } else if (kernel_in_isr()) {
        // An interrupt that does not ask gets its switch at the next tick
        // (or the next yield), as documented for a null woken pointer.
        k.yield_pending = true;
    } else {
        portYIELD_WITHIN_API();
    }
}

// A delay of 0 leaves the task ready and only yields, which lets others of the same priority run.
void vTaskDelay(TickType_t xTicksToDelay) {
    KERNEL_CALL();
    configASSERT(!kernel_in_isr());
    taskENTER_CRITICAL();
    if (xTicksToDelay > 0) {
        configASSERT(k.scheduler_suspended == 0);
        kernel_add_current_to_delayed_list(xTicksToDelay, false);
    }
    portYIELD_WITHIN_API();
    taskEXIT_CRITICAL();
}

// Keeps a fixed period by counting from the previous wake time, not from now. With previous 100,
// increment 10 and now 103 it sleeps 7 ticks and stores 110. At 115 the time has passed, so it
// stores 110 as well, does not sleep and returns pdFALSE.
BaseType_t xTaskDelayUntil(TickType_t* pxPreviousWakeTime, TickType_t xTimeIncrement) {
    KERNEL_CALL();
    configASSERT(pxPreviousWakeTime != nullptr && xTimeIncrement > 0 && !kernel_in_isr());
    taskENTER_CRITICAL();
    TickType_t now = (TickType_t)k.tick;
    TickType_t wake = *pxPreviousWakeTime + xTimeIncrement;
    // Elapsed arithmetic in 32 bits copes with the tick count wrapping.
    TickType_t since_previous = now - *pxPreviousWakeTime;
    // Across a wrap, a previous time of 0xFFFFFFFE and a count of 3 still give 5 elapsed ticks, so
    // an increment of 10 leaves 5 to wait.
    bool should_delay = since_previous < xTimeIncrement;
    *pxPreviousWakeTime = wake;
    if (should_delay) {
        kernel_add_current_to_delayed_list(xTimeIncrement - since_previous, false);
    }
    portYIELD_WITHIN_API();
    taskEXIT_CRITICAL();
    return should_delay ? pdTRUE : pdFALSE;
}

BaseType_t xTaskAbortDelay(TaskHandle_t xTask) {
    KERNEL_CALL();
    configASSERT(xTask != nullptr);
    taskENTER_CRITICAL();
    BaseType_t result = pdFAIL;
    if (eTaskGetState(xTask) == eBlocked) {
        // The flag lets xTaskCheckForTimeOut report the wait as over although its time has not run
        // out.
        xTask->ucDelayAborted = 1;
        list_remove(&xTask->xEventListItem);
        list_remove(&xTask->xStateListItem);
        update_next_unblock();
        add_to_ready(xTask);
        if (xTask->uxPriority > pxCurrentTCB->uxPriority) {
            portYIELD_WITHIN_API();
        }
        result = pdPASS;
    }
    taskEXIT_CRITICAL();
    return result;
}

UBaseType_t uxTaskPriorityGet(TaskHandle_t xTask) {
    KERNEL_CALL();
    taskENTER_CRITICAL();
    UBaseType_t p = tcb_of(xTask)->uxPriority;
    taskEXIT_CRITICAL();
    return p;
}

UBaseType_t uxTaskPriorityGetFromISR(TaskHandle_t xTask) {
    KERNEL_CALL();
    return tcb_of(xTask)->uxPriority;
}

namespace {

// Moves `t` to `priority`, keeping its place in ready and event lists valid.
void set_priority(StaticTask_t* t, UBaseType_t priority) {
    t->uxPriority = priority;
    // A waiter in a priority-sorted list must be taken out and inserted again under its new key,
    // or the wrong task could be woken first.
    if (t->xEventListItem.pxContainer != nullptr &&
        (t->xEventListItem.xItemValue & kEventKeyOrdered) != 0) {
        List_t* l = t->xEventListItem.pxContainer;
        list_remove(&t->xEventListItem);
        t->xEventListItem.xItemValue = kernel_event_key(priority);
        list_insert_sorted(l, &t->xEventListItem);
    } else if (t->xEventListItem.pxContainer == nullptr) {
        // Not in any event list, so only the key is brought up to date.
        t->xEventListItem.xItemValue = kernel_event_key(priority);
    }
    List_t* state = t->xStateListItem.pxContainer;
    // The address range shows whether the task is in one of the ready lists. Delayed and suspended
    // tasks stay where they are, since those lists do not depend on priority.
    if (state >= &k.ready[0] && state < &k.ready[configMAX_PRIORITIES]) {
        list_remove(&t->xStateListItem);
        add_to_ready(t);
    }
}

}  // namespace

void vTaskPrioritySet(TaskHandle_t xTask, UBaseType_t uxNewPriority) {
    KERNEL_CALL();
    configASSERT(uxNewPriority < configMAX_PRIORITIES && !kernel_in_isr());
    taskENTER_CRITICAL();
    StaticTask_t* t = tcb_of(xTask);
    // Differing values mean a mutex has raised the task. With base 1 and inherited 5, setting 3
    // changes only the base, which applies once the mutexes are given back. Setting 7 takes effect
    // at once.
    bool inherited = t->uxPriority != t->uxBasePriority;
    UBaseType_t old = t->uxPriority;
    t->uxBasePriority = uxNewPriority;
    // While it holds an inherited priority, only raising takes effect now.
    if (!inherited || uxNewPriority > t->uxPriority) {
        set_priority(t, uxNewPriority);
    }
    if (k.running) {
        // Lowering the running task may let another one outrank it, and raising another may put it
        // above the running one. Other changes need no switch.
        bool lowered_self = t == pxCurrentTCB && t->uxPriority < old;
        bool raised_other = t != pxCurrentTCB && t->uxPriority > pxCurrentTCB->uxPriority;
        if (lowered_self || raised_other) {
            portYIELD_WITHIN_API();
        }
    }
    taskEXIT_CRITICAL();
}

// Also takes a blocked task out of its delay and off the object it waits on, so a later time-out
// or event cannot make it ready.
void vTaskSuspend(TaskHandle_t xTaskToSuspend) {
    KERNEL_CALL();
    taskENTER_CRITICAL();
    StaticTask_t* t = tcb_of(xTaskToSuspend);
    list_remove(&t->xStateListItem);
    list_remove(&t->xEventListItem);
    update_next_unblock();
    list_insert_end(&k.suspended, &t->xStateListItem);
    // A notification to a waiting task would move it to a ready list. Clearing the waiting state
    // means that later notifications are only recorded and the task stays suspended.
    for (int i = 0; i < configTASK_NOTIFICATION_ARRAY_ENTRIES; ++i) {
        if (t->ucNotifyState[i] == kWaitingNotification) {
            t->ucNotifyState[i] = kNotWaiting;
        }
    }
    if (t == pxCurrentTCB && k.running) {
        configASSERT(k.scheduler_suspended == 0);
        portYIELD_WITHIN_API();
    }
    taskEXIT_CRITICAL();
}

eTaskState eTaskGetState(TaskHandle_t xTask) {
    KERNEL_CALL();
    configASSERT(xTask != nullptr);
    if (xTask == pxCurrentTCB) {
        return eRunning;
    }
    const List_t* state = xTask->xStateListItem.pxContainer;
    if (state == &k.waiting_termination || state == nullptr) {
        // A task with no state list, or one awaiting release, counts as deleted unless its event
        // item is queued in pending_ready.
        return xTask->xEventListItem.pxContainer == &k.pending_ready ? eReady : eDeleted;
    }
    if (state == &k.delayed) {
        return eBlocked;
    }
    // This list also holds tasks that block without a time limit. A linked event item or a waiting
    // notification state marks those as blocked.
    if (state == &k.suspended) {
        if (xTask->xEventListItem.pxContainer != nullptr) {
            return eBlocked;
        }
        for (int i = 0; i < configTASK_NOTIFICATION_ARRAY_ENTRIES; ++i) {
            if (xTask->ucNotifyState[i] == kWaitingNotification) {
                return eBlocked;
            }
        }
        return eSuspended;
    }
    return eReady;
}

void vTaskResume(TaskHandle_t xTaskToResume) {
    KERNEL_CALL();
    configASSERT(xTaskToResume != nullptr);
    taskENTER_CRITICAL();
    // Tasks blocked without a time limit are in the same list, but eTaskGetState reports them as
    // eBlocked, so they are not woken here.
    if (xTaskToResume != pxCurrentTCB && eTaskGetState(xTaskToResume) == eSuspended) {
        list_remove(&xTaskToResume->xStateListItem);
        add_to_ready(xTaskToResume);
        if (xTaskToResume->uxPriority > pxCurrentTCB->uxPriority) {
            portYIELD_WITHIN_API();
        }
    }
    taskEXIT_CRITICAL();
}

BaseType_t xTaskResumeFromISR(TaskHandle_t xTaskToResume) {
    KERNEL_CALL();
    configASSERT(xTaskToResume != nullptr);
    uint32_t mask = taskENTER_CRITICAL_FROM_ISR();
    BaseType_t yield = pdFALSE;
    if (eTaskGetState(xTaskToResume) == eSuspended) {
        if (k.scheduler_suspended == 0) {
            list_remove(&xTaskToResume->xStateListItem);
            add_to_ready(xTaskToResume);
            if (xTaskToResume->uxPriority > pxCurrentTCB->uxPriority) {
                yield = pdTRUE;
                k.yield_pending = true;
            }
        } else {
            // The task stays in the suspended list for now. A second resume then finds the event
            // item linked, gets eBlocked from eTaskGetState and does not insert it twice.
            list_insert_end(&k.pending_ready, &xTaskToResume->xEventListItem);
        }
    }
    taskEXIT_CRITICAL_FROM_ISR(mask);
    return yield;
}

void vTaskStartScheduler(void) {
    KERNEL_CALL();
    StaticTask_t* idle_tcb = nullptr;
    StackType_t* idle_stack = nullptr;
    uint32_t idle_depth = 0;
    vApplicationGetIdleTaskMemory(&idle_tcb, &idle_stack, &idle_depth);
    // The idle task must exist before the start, since vTaskSwitchContext relies on finding at
    // least one ready task.
    k.idle = xTaskCreateStatic(idle_task, configIDLE_TASK_NAME, idle_depth, nullptr,
                               tskIDLE_PRIORITY, idle_stack, idle_tcb);
    configASSERT(k.idle != nullptr);
    configASSERT(xTimerCreateTimerTask() == pdPASS);
    // Interrupts go off first, so that no tick arrives while the state below is being set.
    portDISABLE_INTERRUPTS();
    // Nothing can be delayed yet, because blocking asserts that the scheduler is running.
    k.next_unblock = UINT64_MAX;
    k.running = true;
    k.tick = 0;
    traceTASK_SWITCHED_IN();
    xPortStartScheduler();
}

void vTaskEndScheduler(void) {
    KERNEL_CALL();
    configASSERT(false);  // the device never ends its scheduler
}

// Calls nest, and each needs its own xTaskResumeAll. Interrupts stay enabled, but their ticks and
// wake-ups are held back.
void vTaskSuspendAll(void) {
    KERNEL_CALL();
    ++k.scheduler_suspended;
}

BaseType_t xTaskResumeAll(void) {
    KERNEL_CALL();
    BaseType_t yielded = pdFALSE;
    taskENTER_CRITICAL();
    configASSERT(k.scheduler_suspended > 0);
    if (--k.scheduler_suspended == 0 && k.tasks > 0) {
        // Tasks woken meanwhile still have their state item in the delayed or suspended list, so
        // both items are unlinked before the task becomes ready.
        while (!list_empty(&k.pending_ready)) {
            StaticTask_t* t = static_cast<StaticTask_t*>(list_head_owner(&k.pending_ready));
            list_remove(&t->xEventListItem);
            list_remove(&t->xStateListItem);
            add_to_ready(t);
            if (t->uxPriority > pxCurrentTCB->uxPriority) {
                k.yield_pending = true;
            }
        }
        update_next_unblock();
        if (k.pended_ticks > 0) {
            TickType_t n = k.pended_ticks;
            k.pended_ticks = 0;
            // All missed ticks but one are added directly, and xTaskIncrementTick adds the last
            // and wakes every task due by then. With 5 pended ticks at 100, the count goes to 104
            // and then to 105.
            k.tick += n - 1;
            if (xTaskIncrementTick() != pdFALSE) {
                k.yield_pending = true;
            }
        }
        if (k.yield_pending && k.running) {
            // pdTRUE tells the caller that the switch has already been requested here.
            yielded = pdTRUE;
            portYIELD_WITHIN_API();
        }
    }
    taskEXIT_CRITICAL();
    return yielded;
}

BaseType_t xTaskGetSchedulerState(void) {
    if (!k.running) {
        return taskSCHEDULER_NOT_STARTED;
    }
    return k.scheduler_suspended == 0 ? taskSCHEDULER_RUNNING : taskSCHEDULER_SUSPENDED;
}

// Returns the low part of the 64-bit count, so callers should compare times by subtraction.
TickType_t xTaskGetTickCount(void) {
    KERNEL_CALL();
    return (TickType_t)k.tick;
}

TickType_t xTaskGetTickCountFromISR(void) {
    KERNEL_CALL();
    return (TickType_t)k.tick;
}

UBaseType_t uxTaskGetNumberOfTasks(void) {
    return k.tasks;
}

char* pcTaskGetName(TaskHandle_t xTaskToQuery) {
    return tcb_of(xTaskToQuery)->pcTaskName;
}

TaskHandle_t xTaskGetHandle(const char* pcNameToQuery) {
    KERNEL_CALL();
    configASSERT(pcNameToQuery != nullptr);
    TaskHandle_t found = nullptr;
    // Stops at the first match. The length limit of strncmp means that only the part a stored name
    // can hold is compared.
    auto search = [&](const List_t* l) {
        for (const ListItem_t* i = l->pxHead; i != nullptr && found == nullptr; i = i->pxNext) {
            StaticTask_t* t = static_cast<StaticTask_t*>(i->pvOwner);
            if (strncmp(t->pcTaskName, pcNameToQuery, configMAX_TASK_NAME_LEN) == 0) {
                found = t;
            }
        }
    };
    // Suspending the scheduler keeps these lists still during the search while interrupts stay
    // enabled. Tasks in pending_ready are found too, since their state item is still in the
    // delayed or suspended list.
    vTaskSuspendAll();
    for (const List_t& l : k.ready) {
        search(&l);
    }
    search(&k.delayed);
    search(&k.suspended);
    (void)xTaskResumeAll();
    return found;
}

TaskHandle_t xTaskGetCurrentTaskHandle(void) {
    return pxCurrentTCB;
}

TaskHandle_t xTaskGetIdleTaskHandle(void) {
    return k.idle;
}

UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask) {
    KERNEL_CALL();
    const StaticTask_t* t = tcb_of(xTask);
    uint32_t used = ulPortStackUsedBytes(t);
    uint32_t size = t->ulStackDepth * sizeof(StackType_t);
    // The result is in stack words, not bytes. With 4-byte words, a depth of 256 and 600 bytes
    // used it is (1024 - 600) / 4 = 106. The comparison keeps the unsigned subtraction from
    // wrapping.
    return used >= size ? 0 : (size - used) / sizeof(StackType_t);
}

void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue) {
    configASSERT(xIndex >= 0 && xIndex < configNUM_THREAD_LOCAL_STORAGE_POINTERS);
    tcb_of(xTaskToSet)->pvThreadLocalStoragePointers[xIndex] = pvValue;
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex) {
    // An index out of range reads as null, whereas the setter asserts.
    if (xIndex < 0 || xIndex >= configNUM_THREAD_LOCAL_STORAGE_POINTERS) {
        return nullptr;
    }
    StaticTask_t* t = tcb_of(xTaskToQuery);
    return t != nullptr ? t->pvThreadLocalStoragePointers[xIndex] : nullptr;
}

// ---- Notifications -------------------------------------------------------

namespace {

// Applies `action`; pdFAIL only for eSetValueWithoutOverwrite on a pending one.
BaseType_t apply_notification(StaticTask_t* t, UBaseType_t index, uint32_t value,
                              eNotifyAction action, uint32_t* previous, uint8_t* old_state) {
    if (previous != nullptr) {
        *previous = t->ulNotifiedValue[index];
    }
    *old_state = t->ucNotifyState[index];
    BaseType_t result = pdPASS;
    switch (action) {
        case eSetBits:
            t->ulNotifiedValue[index] |= value;
            break;
        case eIncrement:
            t->ulNotifiedValue[index] = t->ulNotifiedValue[index] + 1;
            break;
        case eSetValueWithOverwrite:
            t->ulNotifiedValue[index] = value;
            break;
        case eSetValueWithoutOverwrite:
            // Returning here leaves both the value and the state of the unread notification
            // untouched.
            if (*old_state == kNotificationReceived) {
                return pdFAIL;
            }
            t->ulNotifiedValue[index] = value;
            break;
        case eNoAction:
            break;
    }
    // The state changes even for eNoAction, so a plain wake-up without a value still ends a wait.
    t->ucNotifyState[index] = kNotificationReceived;
    return result;
}

}  // namespace

BaseType_t xTaskGenericNotify(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                              uint32_t ulValue, eNotifyAction eAction,
                              uint32_t* pulPreviousNotificationValue) {
    KERNEL_CALL();
    configASSERT(xTaskToNotify != nullptr &&
                 uxIndexToNotify < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    taskENTER_CRITICAL();
    uint8_t old_state = 0;
    BaseType_t result = apply_notification(xTaskToNotify, uxIndexToNotify, ulValue, eAction,
                                           pulPreviousNotificationValue, &old_state);
    // The state before the update decides, because the update has already overwritten it. A task
    // that was not waiting keeps its place and finds the notification at its next wait.
    if (result == pdPASS && old_state == kWaitingNotification) {
        list_remove(&xTaskToNotify->xStateListItem);
        update_next_unblock();
        add_to_ready(xTaskToNotify);
        if (k.running && xTaskToNotify->uxPriority > pxCurrentTCB->uxPriority) {
            portYIELD_WITHIN_API();
        }
    }
    taskEXIT_CRITICAL();
    return result;
}

BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                     uint32_t ulValue, eNotifyAction eAction,
                                     uint32_t* pulPreviousNotificationValue,
                                     BaseType_t* pxHigherPriorityTaskWoken) {
    KERNEL_CALL();
    configASSERT(xTaskToNotify != nullptr &&
                 uxIndexToNotify < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    uint32_t mask = taskENTER_CRITICAL_FROM_ISR();
    uint8_t old_state = 0;
    BaseType_t result = apply_notification(xTaskToNotify, uxIndexToNotify, ulValue, eAction,
                                           pulPreviousNotificationValue, &old_state);
    if (result == pdPASS && old_state == kWaitingNotification) {
        // Goes through make_ready because an interrupt may arrive while the scheduler is
        // suspended, when the ready lists must not change.
        kernel_yield_if_higher(make_ready(xTaskToNotify), pxHigherPriorityTaskWoken);
    }
    taskEXIT_CRITICAL_FROM_ISR(mask);
    return result;
}

void vTaskGenericNotifyGiveFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                   BaseType_t* pxHigherPriorityTaskWoken) {
    (void)xTaskGenericNotifyFromISR(xTaskToNotify, uxIndexToNotify, 0, eIncrement, nullptr,
                                    pxHigherPriorityTaskWoken);
}

BaseType_t xTaskGenericNotifyWait(UBaseType_t uxIndexToWaitOn, uint32_t ulBitsToClearOnEntry,
                                  uint32_t ulBitsToClearOnExit, uint32_t* pulNotificationValue,
                                  TickType_t xTicksToWait) {
    KERNEL_CALL();
    configASSERT(uxIndexToWaitOn < configTASK_NOTIFICATION_ARRAY_ENTRIES && !kernel_in_isr());
    StaticTask_t* t = pxCurrentTCB;
    taskENTER_CRITICAL();
    // A notification that is already pending ends the call without blocking, and the entry bits
    // are then not cleared.
    if (t->ucNotifyState[uxIndexToWaitOn] != kNotificationReceived) {
        t->ulNotifiedValue[uxIndexToWaitOn] &= ~ulBitsToClearOnEntry;
        t->ucNotifyState[uxIndexToWaitOn] = kWaitingNotification;
        if (xTicksToWait > 0) {
            configASSERT(k.scheduler_suspended == 0);
            kernel_add_current_to_delayed_list(xTicksToWait, true);
            portYIELD_WITHIN_API();
        }
    }
    // The requested switch takes place once this critical section ends. The second section
    // therefore runs after the task was notified or its time ran out.
    taskEXIT_CRITICAL();
    taskENTER_CRITICAL();
    if (pulNotificationValue != nullptr) {
        *pulNotificationValue = t->ulNotifiedValue[uxIndexToWaitOn];
    }
    BaseType_t result = pdFALSE;
    // The state tells the two cases apart: still waiting means a time-out, and the exit bits are
    // cleared only on success.
    if (t->ucNotifyState[uxIndexToWaitOn] == kNotificationReceived) {
        t->ulNotifiedValue[uxIndexToWaitOn] &= ~ulBitsToClearOnExit;
        result = pdTRUE;
    }
    t->ucNotifyState[uxIndexToWaitOn] = kNotWaiting;
    taskEXIT_CRITICAL();
    return result;
}

uint32_t ulTaskGenericNotifyTake(UBaseType_t uxIndexToWaitOn, BaseType_t xClearCountOnExit,
                                 TickType_t xTicksToWait) {
    KERNEL_CALL();
    configASSERT(uxIndexToWaitOn < configTASK_NOTIFICATION_ARRAY_ENTRIES && !kernel_in_isr());
    StaticTask_t* t = pxCurrentTCB;
    taskENTER_CRITICAL();
    // Waits on the count, not on the state, so a pending notification with a value of 0 does not
    // end this wait early.
    if (t->ulNotifiedValue[uxIndexToWaitOn] == 0) {
        t->ucNotifyState[uxIndexToWaitOn] = kWaitingNotification;
        if (xTicksToWait > 0) {
            configASSERT(k.scheduler_suspended == 0);
            kernel_add_current_to_delayed_list(xTicksToWait, true);
            portYIELD_WITHIN_API();
        }
    }
    taskEXIT_CRITICAL();
    taskENTER_CRITICAL();
    uint32_t value = t->ulNotifiedValue[uxIndexToWaitOn];
    if (value != 0) {
        // With a count of 3, clearing leaves 0 and acts like a binary semaphore, while counting
        // leaves 2. Either way 3 is returned, and 0 means a time-out.
        t->ulNotifiedValue[uxIndexToWaitOn] = xClearCountOnExit != pdFALSE ? 0 : value - 1;
    }
    t->ucNotifyState[uxIndexToWaitOn] = kNotWaiting;
    taskEXIT_CRITICAL();
    return value;
}

BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear) {
    KERNEL_CALL();
    configASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    taskENTER_CRITICAL();
    StaticTask_t* t = tcb_of(xTask);
    BaseType_t result = pdFAIL;
    // Only a pending notification is dropped. A waiting state is kept, and the value is not
    // changed.
    if (t->ucNotifyState[uxIndexToClear] == kNotificationReceived) {
        t->ucNotifyState[uxIndexToClear] = kNotWaiting;
        result = pdPASS;
    }
    taskEXIT_CRITICAL();
    return result;
}

uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear,
                                       uint32_t ulBitsToClear) {
    KERNEL_CALL();
    configASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    taskENTER_CRITICAL();
    StaticTask_t* t = tcb_of(xTask);
    // Returns the value from before the bits were cleared.
    uint32_t old = t->ulNotifiedValue[uxIndexToClear];
    t->ulNotifiedValue[uxIndexToClear] &= ~ulBitsToClear;
    taskEXIT_CRITICAL();
    return old;
}

// ---- Time-outs -------------------------------------------------------------

void vTaskSetTimeOutState(TimeOut_t* pxTimeOut) {
    configASSERT(pxTimeOut != nullptr);
    taskENTER_CRITICAL();
    pxTimeOut->xTimeOnEntering = k.tick;
    taskEXIT_CRITICAL();
}

// Takes no critical section of its own, so it suits callers that already hold one, as
// xTaskCheckForTimeOut does.
void vTaskInternalSetTimeOutState(TimeOut_t* pxTimeOut) {
    pxTimeOut->xTimeOnEntering = k.tick;
}

// Lets a caller wait again in a loop without exceeding its total time. Entered at tick 100 with 10
// ticks, a check at 104 leaves 6 and restarts the measurement at 104. At 110 or later it sets the
// rest to 0 and returns pdTRUE. An aborted delay comes first and ends even an endless wait.
BaseType_t xTaskCheckForTimeOut(TimeOut_t* pxTimeOut, TickType_t* pxTicksToWait) {
    configASSERT(pxTimeOut != nullptr && pxTicksToWait != nullptr);
    taskENTER_CRITICAL();
    BaseType_t result = pdFALSE;
    uint64_t elapsed = k.tick - pxTimeOut->xTimeOnEntering;
    if (pxCurrentTCB->ucDelayAborted != 0) {
        pxCurrentTCB->ucDelayAborted = 0;
        result = pdTRUE;
    } else if (*pxTicksToWait == portMAX_DELAY) {
        result = pdFALSE;
    } else if (elapsed < *pxTicksToWait) {
        *pxTicksToWait -= (TickType_t)elapsed;
        vTaskInternalSetTimeOutState(pxTimeOut);
    } else {
        *pxTicksToWait = 0;
        result = pdTRUE;
    }
    taskEXIT_CRITICAL();
    return result;
}

// ---- Tick and switching ----------------------------------------------------

BaseType_t xTaskIncrementTick(void) {
    // The tick is only counted here, and xTaskResumeAll adds it later.
    if (k.scheduler_suspended != 0) {
        ++k.pended_ticks;
        return pdFALSE;
    }
    ++k.tick;
    BaseType_t switch_needed = pdFALSE;
    if (k.tick >= k.next_unblock) {
        switch_needed = wake_due_tasks();
    }
    // Another ready task of the running priority gets its turn at each tick.
    if (configUSE_TIME_SLICING && k.ready[pxCurrentTCB->uxPriority].uxNumberOfItems > 1) {
        switch_needed = pdTRUE;
    }
    if (k.yield_pending) {
        switch_needed = pdTRUE;
    }
    return switch_needed;
}

// Adds several ticks at once, for time that passed without tick interrupts. Tasks due anywhere
// within the jump are woken together at its end.
void vTaskStepTick(TickType_t xTicksToJump) {
    if (xTicksToJump == 0) {
        return;
    }
    if (k.scheduler_suspended != 0) {
        k.pended_ticks += xTicksToJump;
        return;
    }
    k.tick += xTicksToJump;
    if (k.tick >= k.next_unblock && wake_due_tasks() != pdFALSE) {
        k.yield_pending = true;
        portYIELD();
    }
}

// Gives the ticks until the next timed wake-up, or 0 when there is other work and the processor
// should not idle. With next_unblock 150 at tick 120 it returns 30. portMAX_DELAY means that no
// timed wake-up exists, so a real distance is capped one below it.
TickType_t xTaskExpectedIdleTime(void) {
    if (pxCurrentTCB->uxPriority > tskIDLE_PRIORITY ||
        k.ready[tskIDLE_PRIORITY].uxNumberOfItems > 1 || k.pended_ticks > 0 || k.yield_pending) {
        return 0;
    }
    if (k.next_unblock == UINT64_MAX) {
        return portMAX_DELAY;
    }
    uint64_t ticks = k.next_unblock > k.tick ? k.next_unblock - k.tick : 0;
    return ticks >= portMAX_DELAY ? portMAX_DELAY - 1 : (TickType_t)ticks;
}

void vTaskSwitchContext(void) {
    if (k.scheduler_suspended != 0) {
        // The switch is postponed, and xTaskResumeAll makes it after the suspension ends.
        k.yield_pending = true;
        return;
    }
    k.yield_pending = false;
    StaticTask_t* current = pxCurrentTCB;
    // Round robin: a task that stays ready goes behind its equals.
    if (current != nullptr &&
        current->xStateListItem.pxContainer == &k.ready[current->uxPriority]) {
        // A task that blocked has already left the ready list and is skipped. With A running and
        // the list A, B, C, the order becomes B, C, A and B runs next.
        list_remove(&current->xStateListItem);
        add_to_ready(current);
    }
    // Searching from the top priority down means that a lower one runs only when all above it are
    // empty.
    for (int p = configMAX_PRIORITIES - 1; p >= 0; --p) {
        if (!list_empty(&k.ready[p])) {
            pxCurrentTCB = static_cast<StaticTask_t*>(list_head_owner(&k.ready[p]));
            if (pxCurrentTCB != current) {
                traceTASK_SWITCHED_IN();
            }
            return;
        }
    }
    configASSERT(false);  // the idle task is always ready
}

// ---- Mutex priority inheritance ---------------------------------------------

void kernel_priority_inherit(StaticTask_t* holder) {
    // Raises a holder that ranks below the current task, the one about to wait for it. The base
    // priority stays as it was, so that the raise can be undone.
    if (holder != nullptr && holder->uxPriority < pxCurrentTCB->uxPriority) {
        set_priority(holder, pxCurrentTCB->uxPriority);
    }
}

bool kernel_priority_disinherit(StaticTask_t* holder) {
    if (holder == nullptr) {
        return false;
    }
    configASSERT(holder->uxMutexesHeld > 0);
    --holder->uxMutexesHeld;
    // A holder of several mutexes keeps the raised priority until the last one is given back,
    // since the raise is not tracked per mutex.
    if (holder->uxPriority != holder->uxBasePriority && holder->uxMutexesHeld == 0) {
        set_priority(holder, holder->uxBasePriority);
        return true;
    }
    return false;
}

void kernel_priority_disinherit_after_timeout(StaticTask_t* holder, UBaseType_t highest_waiter) {
    // With several mutexes held, a waiter on another one may still justify the raise, so the
    // priority is left alone.
    if (holder == nullptr || holder->uxMutexesHeld != 1) {
        return;
    }
    UBaseType_t target =
        highest_waiter > holder->uxBasePriority ? highest_waiter : holder->uxBasePriority;
    // The holder drops only as far as the remaining waiters allow. With base 1, current 5 and a
    // highest waiter of 3 it goes to 3.
    if (holder->uxPriority != target) {
        set_priority(holder, target);
    }
}

StaticTask_t* kernel_increment_mutex_held_count() {
    StaticTask_t* t = kernel_current_task();
    // Before the scheduler runs there is no owner, so null is returned and nothing is counted.
    // kernel_priority_disinherit accepts that null and does not lower a count.
    if (t != nullptr) {
        ++t->uxMutexesHeld;
    }
    return t;
}

// pxCurrentTCB is already set by the first task created, so it does not by itself show that a task
// is running.
StaticTask_t* kernel_current_task() {
    return k.running ? pxCurrentTCB : nullptr;
}
