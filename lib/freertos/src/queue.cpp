// Queues, semaphores and mutexes.
#include "queue.h"

#include <string.h>

#include "kernel.h"
#include "semphr.h"

namespace {

// Runs queues, semaphores and mutexes on one control block: a ring of copied items, or a bare
// count when the item size is zero. Task-level sends and takes finish at once if there is room or
// an item; otherwise they join a waiter list, yield, and test again after waking, since another
// task may have got there first. The interrupt variants use the same copy helpers under a saved
// mask and never block. A mutex is a one-place, zero-size queue: count 1 means free, count 0 means
// held, and its holder may inherit a waiter's priority.
bool is_mutex(const StaticQueue_t* q) {
    return q->ucQueueType == queueQUEUE_TYPE_MUTEX ||
           q->ucQueueType == queueQUEUE_TYPE_RECURSIVE_MUTEX;
}

// The zero fill also clears the count, read index, mutex holder, recursion count and static flag,
// so callers may set those only after this returns. The lists are set up after the fill for the
// same reason.
void init_queue(StaticQueue_t* q, UBaseType_t length, UBaseType_t item_size, uint8_t* storage,
                uint8_t type) {
    memset(q, 0, sizeof *q);
    q->pucStorage = storage;
    q->uxLength = length;
    q->uxItemSize = item_size;
    q->ucQueueType = type;
    list_init(&q->xTasksWaitingToSend);
    list_init(&q->xTasksWaitingToReceive);
}

// Stores an item; for a mutex, giving it back ends the holder's ownership.
// Returns true when the holder's priority dropped (a switch may be due).
bool copy_in(StaticQueue_t* q, const void* item, BaseType_t position) {
    bool disinherited = false;
    if (q->uxItemSize == 0) {
        if (is_mutex(q)) {
            disinherited = kernel_priority_disinherit(q->pxMutexHolder);
            // Cleared in the same critical section that raises the count, so a mutex that has been
            // given back has no holder.
            q->pxMutexHolder = nullptr;
        }
    } else if (position == queueOVERWRITE && q->uxMessagesWaiting > 0) {
        // Replaces the waiting item in place. The early return skips the increment, since the
        // count does not change. An overwrite of an empty queue takes the append branch below
        // instead.
        memcpy(q->pucStorage + q->uxReadIndex * q->uxItemSize, item, q->uxItemSize);
        return false;
    } else if (position == queueSEND_TO_FRONT) {
        // Steps the read index back one slot. Adding the length first keeps the unsigned value
        // from passing below zero: with length 2 and index 0, (0 + 2 - 1) % 2 gives slot 1.
        q->uxReadIndex = (q->uxReadIndex + q->uxLength - 1) % q->uxLength;
        memcpy(q->pucStorage + q->uxReadIndex * q->uxItemSize, item, q->uxItemSize);
    } else {
        // The write slot is worked out from the read index and the count, so no second index has
        // to be kept in step. With length 2, index 1 and one item waiting, (1 + 1) % 2 gives slot
        // 0.
        UBaseType_t write = (q->uxReadIndex + q->uxMessagesWaiting) % q->uxLength;
        memcpy(q->pucStorage + write * q->uxItemSize, item, q->uxItemSize);
    }
    ++q->uxMessagesWaiting;
    return disinherited;
}

// Without `remove` neither the index nor the count moves, so the next reader gets the same item.
// Callers must have seen a count above zero, or the decrement would wrap.
void copy_out(StaticQueue_t* q, void* buffer, bool remove) {
    if (q->uxItemSize != 0 && buffer != nullptr) {
        memcpy(buffer, q->pucStorage + q->uxReadIndex * q->uxItemSize, q->uxItemSize);
    }
    if (remove) {
        if (q->uxItemSize != 0) {
            q->uxReadIndex = (q->uxReadIndex + 1) % q->uxLength;
        }
        --q->uxMessagesWaiting;
    }
}

// The list is sorted most urgent first, so the head's key alone decides. With no receiver left the
// idle priority comes back: no waiter needs the holder raised.
UBaseType_t highest_waiting_priority(const StaticQueue_t* q) {
    const ListItem_t* head = q->xTasksWaitingToReceive.pxHead;
    return head != nullptr ? kernel_event_key_priority(head->xItemValue) : tskIDLE_PRIORITY;
}

// The common receive path: `remove` false peeks, `semaphore` takes a count.
BaseType_t receive(StaticQueue_t* q, void* buffer, TickType_t ticks, bool remove) {
    configASSERT(q != nullptr && !kernel_in_isr());
    configASSERT(buffer != nullptr || q->uxItemSize == 0);
    TimeOut_t timeout{};
    bool entered = false;
    bool inherited = false;
    for (;;) {
        // The test for an item and the joining of the waiter list share one critical section. A
        // send can't slip in between and leave this task asleep beside an item.
        taskENTER_CRITICAL();
        if (q->uxMessagesWaiting > 0) {
            copy_out(q, buffer, remove);
            if (remove) {
                if (is_mutex(q)) {
                    // Records the new owner, which later decides who may give the mutex back and
                    // whose priority a waiter raises.
                    q->pxMutexHolder = kernel_increment_mutex_held_count();
                }
                if (!list_empty(&q->xTasksWaitingToSend)) {
                    kernel_yield_if_higher(kernel_remove_from_event_list(&q->xTasksWaitingToSend),
                                           nullptr);
                }
            } else if (!list_empty(&q->xTasksWaitingToReceive)) {
                // A peek leaves the item for the next reader.
                kernel_yield_if_higher(kernel_remove_from_event_list(&q->xTasksWaitingToReceive),
                                       nullptr);
            }
            taskEXIT_CRITICAL();
            return pdPASS;
        }
        if (ticks == 0) {
            taskEXIT_CRITICAL();
            return errQUEUE_EMPTY;
        }
        // The clock starts only when the call first has to block. Later passes check it and
        // shorten `ticks` to what is left, so being woken in vain does not stretch the total wait.
        if (!entered) {
            vTaskInternalSetTimeOutState(&timeout);
            entered = true;
        } else if (xTaskCheckForTimeOut(&timeout, &ticks) != pdFALSE) {
            if (inherited) {
                // Nobody else may need the holder raised any more.
                kernel_priority_disinherit_after_timeout(q->pxMutexHolder,
                                                         highest_waiting_priority(q));
            }
            taskEXIT_CRITICAL();
            return errQUEUE_EMPTY;
        }
        if (is_mutex(q) && q->pxMutexHolder != nullptr) {
            // Done on every pass, because the mutex may have gone to a different holder while this
            // task slept.
            kernel_priority_inherit(q->pxMutexHolder);
            inherited = true;
        }
        // The yield only requests a switch, which stays masked until the critical section is left.
        // The task resumes there after a wake or a timeout and goes round the loop again.
        kernel_place_on_event_list(&q->xTasksWaitingToReceive, ticks);
        portYIELD_WITHIN_API();
        taskEXIT_CRITICAL();
    }
}

}  // namespace

QueueHandle_t xQueueGenericCreateStatic(UBaseType_t uxQueueLength, UBaseType_t uxItemSize,
                                        uint8_t* pucQueueStorage, StaticQueue_t* pxStaticQueue,
                                        uint8_t ucQueueType) {
    KERNEL_CALL();
    configASSERT(uxQueueLength > 0 && pxStaticQueue != nullptr);
    // Storage must be given exactly when items have a size; semaphores and mutexes pass null.
    configASSERT((uxItemSize == 0) == (pucQueueStorage == nullptr));
    init_queue(pxStaticQueue, uxQueueLength, uxItemSize, pucQueueStorage, ucQueueType);
    // Set after init_queue, whose zero fill would wipe it. It keeps vQueueDelete from freeing the
    // caller's memory.
    pxStaticQueue->ucStaticallyAllocated = 1;
    return pxStaticQueue;
}

QueueHandle_t xQueueGenericCreate(UBaseType_t uxQueueLength, UBaseType_t uxItemSize,
                                  uint8_t ucQueueType) {
    KERNEL_CALL();
    configASSERT(uxQueueLength > 0);
    // One allocation: the control block, then the storage.
    size_t storage = (size_t)uxQueueLength * uxItemSize;
    // Dividing back detects a product that wrapped. With a 32-bit size_t, 0x10000 items of 0x10000
    // bytes multiply to 0, and 0 / 0x10000 is not 0x10000, so creation fails instead of allocating
    // too little.
    if (uxItemSize != 0 && storage / uxItemSize != uxQueueLength) {
        return nullptr;
    }
    uint8_t* mem = static_cast<uint8_t*>(pvPortMalloc(sizeof(StaticQueue_t) + storage));
    if (mem == nullptr) {
        return nullptr;
    }
    StaticQueue_t* q = reinterpret_cast<StaticQueue_t*>(mem);
    init_queue(q, uxQueueLength, uxItemSize,
               uxItemSize != 0 ? mem + sizeof(StaticQueue_t) : nullptr, ucQueueType);
    return q;
}

// No task may still be waiting, as its list item would be linked into freed memory. A heap queue
// goes with its storage in one free; a static one stays with its owner.
void vQueueDelete(QueueHandle_t xQueue) {
    KERNEL_CALL();
    configASSERT(xQueue != nullptr);
    configASSERT(list_empty(&xQueue->xTasksWaitingToSend) &&
                 list_empty(&xQueue->xTasksWaitingToReceive));
    if (!xQueue->ucStaticallyAllocated) {
        vPortFree(xQueue);
    }
}

// Empties the queue by zeroing count and index; the item bytes stay in the storage until
// overwritten.
BaseType_t xQueueGenericReset(QueueHandle_t xQueue, BaseType_t xNewQueue) {
    KERNEL_CALL();
    configASSERT(xQueue != nullptr);
    taskENTER_CRITICAL();
    xQueue->uxMessagesWaiting = 0;
    xQueue->uxReadIndex = 0;
    if (xNewQueue == pdFALSE) {
        // Senders may proceed now; receivers keep waiting.
        if (!list_empty(&xQueue->xTasksWaitingToSend)) {
            kernel_yield_if_higher(kernel_remove_from_event_list(&xQueue->xTasksWaitingToSend),
                                   nullptr);
        }
    } else {
        // The lists are emptied without waking anyone, so a nonzero xNewQueue suits only a queue
        // that no task waits on.
        list_init(&xQueue->xTasksWaitingToSend);
        list_init(&xQueue->xTasksWaitingToReceive);
    }
    taskEXIT_CRITICAL();
    return pdPASS;
}

BaseType_t xQueueGenericSend(QueueHandle_t xQueue, const void* pvItemToQueue,
                             TickType_t xTicksToWait, BaseType_t xCopyPosition) {
    KERNEL_CALL();
    configASSERT(xQueue != nullptr && !kernel_in_isr());
    configASSERT(pvItemToQueue != nullptr || xQueue->uxItemSize == 0);
    // An overwrite replaces the item at the read index, which is the newest one only if the queue
    // holds a single item.
    configASSERT(xCopyPosition != queueOVERWRITE || xQueue->uxLength == 1);
    TimeOut_t timeout{};
    bool entered = false;
    for (;;) {
        taskENTER_CRITICAL();
        // Tested again on each pass and before the room check, so a task that isn't the holder
        // gets pdFAIL at once instead of waiting.
        if (is_mutex(xQueue) && xQueue->pxMutexHolder != nullptr &&
            xQueue->pxMutexHolder != kernel_current_task()) {
            // Only the holder gives a mutex back.
            taskEXIT_CRITICAL();
            return pdFAIL;
        }
        if (xQueue->uxMessagesWaiting < xQueue->uxLength || xCopyPosition == queueOVERWRITE) {
            // For a mutex this lowers the giver's priority before a waiter is woken. A holder
            // raised from 1 to 5 is back at 1 when the waiter of priority 5 is compared with it,
            // so the switch happens; at 5 against 5 it would not.
            bool disinherited = copy_in(xQueue, pvItemToQueue, xCopyPosition);
            if (!list_empty(&xQueue->xTasksWaitingToReceive)) {
                kernel_yield_if_higher(
                    kernel_remove_from_event_list(&xQueue->xTasksWaitingToReceive), nullptr);
            } else if (disinherited) {
                // Nobody waits for the mutex, but the giver's priority has dropped and some other
                // ready task may now outrank it.
                portYIELD_WITHIN_API();
            }
            taskEXIT_CRITICAL();
            return pdPASS;
        }
        if (xTicksToWait == 0) {
            taskEXIT_CRITICAL();
            return errQUEUE_FULL;
        }
        // As in receive(), the clock starts at the first block and later passes use up what
        // remains of it.
        if (!entered) {
            vTaskInternalSetTimeOutState(&timeout);
            entered = true;
        } else if (xTaskCheckForTimeOut(&timeout, &xTicksToWait) != pdFALSE) {
            taskEXIT_CRITICAL();
            return errQUEUE_FULL;
        }
        kernel_place_on_event_list(&xQueue->xTasksWaitingToSend, xTicksToWait);
        portYIELD_WITHIN_API();
        taskEXIT_CRITICAL();
    }
}

// Returns errQUEUE_FULL instead of waiting. Mutexes are refused because an interrupt handler is no
// task and can't own one.
BaseType_t xQueueGenericSendFromISR(QueueHandle_t xQueue, const void* pvItemToQueue,
                                    BaseType_t* pxHigherPriorityTaskWoken,
                                    BaseType_t xCopyPosition) {
    KERNEL_CALL();
    configASSERT(xQueue != nullptr && !is_mutex(xQueue));
    configASSERT(pvItemToQueue != nullptr || xQueue->uxItemSize == 0);
    configASSERT(xCopyPosition != queueOVERWRITE || xQueue->uxLength == 1);
    // The previous mask is kept and put back at the end, so the call also works where interrupts
    // were already masked.
    uint32_t mask = taskENTER_CRITICAL_FROM_ISR();
    BaseType_t result = errQUEUE_FULL;
    if (xQueue->uxMessagesWaiting < xQueue->uxLength || xCopyPosition == queueOVERWRITE) {
        // The result can be ignored: only a mutex reports a lost priority, and those are refused
        // above.
        copy_in(xQueue, pvItemToQueue, xCopyPosition);
        if (!list_empty(&xQueue->xTasksWaitingToReceive)) {
            kernel_yield_if_higher(kernel_remove_from_event_list(&xQueue->xTasksWaitingToReceive),
                                   pxHigherPriorityTaskWoken);
        }
        result = pdPASS;
    }
    taskEXIT_CRITICAL_FROM_ISR(mask);
    return result;
}

// The null item passes the assertion in the send only for a zero-size queue, that is, a semaphore.
BaseType_t xQueueGiveFromISR(QueueHandle_t xQueue, BaseType_t* pxHigherPriorityTaskWoken) {
    return xQueueGenericSendFromISR(xQueue, nullptr, pxHigherPriorityTaskWoken, queueSEND_TO_BACK);
}

BaseType_t xQueueReceive(QueueHandle_t xQueue, void* pvBuffer, TickType_t xTicksToWait) {
    KERNEL_CALL();
    return receive(xQueue, pvBuffer, xTicksToWait, true);
}

BaseType_t xQueuePeek(QueueHandle_t xQueue, void* pvBuffer, TickType_t xTicksToWait) {
    KERNEL_CALL();
    return receive(xQueue, pvBuffer, xTicksToWait, false);
}

BaseType_t xQueueSemaphoreTake(QueueHandle_t xQueue, TickType_t xTicksToWait) {
    KERNEL_CALL();
    configASSERT(xQueue != nullptr && xQueue->uxItemSize == 0);
    return receive(xQueue, nullptr, xTicksToWait, true);
}

BaseType_t xQueueReceiveFromISR(QueueHandle_t xQueue, void* pvBuffer,
                                BaseType_t* pxHigherPriorityTaskWoken) {
    KERNEL_CALL();
    // Taking a mutex would have to record a holding task, which an interrupt handler does not
    // have.
    configASSERT(xQueue != nullptr && !is_mutex(xQueue));
    configASSERT(pvBuffer != nullptr || xQueue->uxItemSize == 0);
    uint32_t mask = taskENTER_CRITICAL_FROM_ISR();
    BaseType_t result = pdFAIL;
    if (xQueue->uxMessagesWaiting > 0) {
        copy_out(xQueue, pvBuffer, true);
        if (!list_empty(&xQueue->xTasksWaitingToSend)) {
            kernel_yield_if_higher(kernel_remove_from_event_list(&xQueue->xTasksWaitingToSend),
                                   pxHigherPriorityTaskWoken);
        }
        result = pdPASS;
    }
    taskEXIT_CRITICAL_FROM_ISR(mask);
    return result;
}

// Wakes nobody, unlike the task-level peek, and so needs no woken flag.
BaseType_t xQueuePeekFromISR(QueueHandle_t xQueue, void* pvBuffer) {
    KERNEL_CALL();
    configASSERT(xQueue != nullptr && pvBuffer != nullptr && xQueue->uxItemSize != 0);
    uint32_t mask = taskENTER_CRITICAL_FROM_ISR();
    BaseType_t result = pdFAIL;
    if (xQueue->uxMessagesWaiting > 0) {
        copy_out(xQueue, pvBuffer, false);
        result = pdPASS;
    }
    taskEXIT_CRITICAL_FROM_ISR(mask);
    return result;
}

// A single read without a critical section: the count may be out of date as soon as it returns.
// For a semaphore it is the number of takes available.
UBaseType_t uxQueueMessagesWaiting(QueueHandle_t xQueue) {
    KERNEL_CALL();
    configASSERT(xQueue != nullptr);
    return xQueue->uxMessagesWaiting;
}

UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t xQueue) {
    return uxQueueMessagesWaiting(xQueue);
}

UBaseType_t uxQueueSpacesAvailable(QueueHandle_t xQueue) {
    KERNEL_CALL();
    configASSERT(xQueue != nullptr);
    return xQueue->uxLength - xQueue->uxMessagesWaiting;
}

BaseType_t xQueueIsQueueEmptyFromISR(QueueHandle_t xQueue) {
    configASSERT(xQueue != nullptr);
    return xQueue->uxMessagesWaiting == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xQueueIsQueueFullFromISR(QueueHandle_t xQueue) {
    configASSERT(xQueue != nullptr);
    return xQueue->uxMessagesWaiting == xQueue->uxLength ? pdTRUE : pdFALSE;
}

uint8_t ucQueueGetQueueType(QueueHandle_t xQueue) {
    return xQueue->ucQueueType;
}

namespace {

// Lets a null handle from a failed allocation through unchanged. The count is set here because a
// newly initialised queue is empty, which for a mutex would mean held.
QueueHandle_t init_mutex(QueueHandle_t q) {
    if (q != nullptr) {
        q->uxMessagesWaiting = 1;  // free
    }
    return q;
}

}  // namespace

QueueHandle_t xQueueCreateMutex(uint8_t ucQueueType) {
    return init_mutex(xQueueGenericCreate(1, 0, ucQueueType));
}

QueueHandle_t xQueueCreateMutexStatic(uint8_t ucQueueType, StaticQueue_t* pxStaticQueue) {
    return init_mutex(xQueueGenericCreateStatic(1, 0, nullptr, pxStaticQueue, ucQueueType));
}

QueueHandle_t xQueueCreateCountingSemaphore(UBaseType_t uxMaxCount, UBaseType_t uxInitialCount) {
    configASSERT(uxMaxCount > 0 && uxInitialCount <= uxMaxCount);
    QueueHandle_t q = xQueueGenericCreate(uxMaxCount, 0, queueQUEUE_TYPE_COUNTING_SEMAPHORE);
    // A failed allocation is handed on as null; the static variant below needs no such test
    // because it returns the caller's own buffer.
    if (q != nullptr) {
        q->uxMessagesWaiting = uxInitialCount;
    }
    return q;
}

QueueHandle_t xQueueCreateCountingSemaphoreStatic(UBaseType_t uxMaxCount,
                                                  UBaseType_t uxInitialCount,
                                                  StaticQueue_t* pxStaticQueue) {
    configASSERT(uxMaxCount > 0 && uxInitialCount <= uxMaxCount);
    QueueHandle_t q = xQueueGenericCreateStatic(uxMaxCount, 0, nullptr, pxStaticQueue,
                                                queueQUEUE_TYPE_COUNTING_SEMAPHORE);
    q->uxMessagesWaiting = uxInitialCount;
    return q;
}

// Null means either a free mutex or an object that is not a mutex.
TaskHandle_t xQueueGetMutexHolder(QueueHandle_t xSemaphore) {
    configASSERT(xSemaphore != nullptr);
    taskENTER_CRITICAL();
    TaskHandle_t holder = is_mutex(xSemaphore) ? xSemaphore->pxMutexHolder : nullptr;
    taskEXIT_CRITICAL();
    return holder;
}

TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t xSemaphore) {
    configASSERT(xSemaphore != nullptr);
    return is_mutex(xSemaphore) ? xSemaphore->pxMutexHolder : nullptr;
}

BaseType_t xQueueTakeMutexRecursive(QueueHandle_t xMutex, TickType_t xTicksToWait) {
    KERNEL_CALL();
    configASSERT(xMutex != nullptr && xMutex->ucQueueType == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    // Only the running task can make itself the holder or stop being it, so this test can't be
    // upset by a switch and needs no critical section.
    if (xMutex->uxMessagesWaiting == 0 && xMutex->pxMutexHolder == kernel_current_task()) {
        ++xMutex->uxRecursiveCallCount;
        return pdPASS;
    }
    BaseType_t result = xQueueSemaphoreTake(xMutex, xTicksToWait);
    if (result == pdPASS) {
        // The first level of a new holder: the count goes from 0 to 1 after the real take. Nested
        // takes raise it above without touching the queue.
        ++xMutex->uxRecursiveCallCount;
    }
    return result;
}

BaseType_t xQueueGiveMutexRecursive(QueueHandle_t xMutex) {
    KERNEL_CALL();
    configASSERT(xMutex != nullptr && xMutex->ucQueueType == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    if (xMutex->uxMessagesWaiting != 0 || xMutex->pxMutexHolder != kernel_current_task()) {
        return pdFAIL;
    }
    // Counted down before the mutex is released, so the next holder starts from 0. After two
    // takes, the first give leaves 1 and the mutex held; the second reaches 0 and sends.
    if (--xMutex->uxRecursiveCallCount == 0) {
        (void)xQueueGenericSend(xMutex, nullptr, 0, queueSEND_TO_BACK);
    }
    return pdPASS;
}
