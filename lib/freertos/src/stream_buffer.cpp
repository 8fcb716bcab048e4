// Stream buffers: a byte ring for one writer and one reader; blocked sides
// wait on task notification index tskDEFAULT_INDEX_TO_NOTIFY.
#include "stream_buffer.h"

#include <string.h>

#include "kernel.h"

namespace {

// Moves bytes through a ring between one writer and one reader. Both sides copy in a critical
// section or under an interrupt mask, then wake the other side through a task notification if it
// has registered itself in the control block. A blocking side registers in the same critical
// section that found it could not go on, so a wake can't be missed. Transfers may be partial, and
// the return value tells how many bytes moved.
constexpr uint8_t kDynamic = 1;

// Adding the length before subtracting keeps the unsigned result from wrapping. With length 8,
// head 2 and tail 6, 2 + 8 - 6 gives 4. Head 6 and tail 2 give 12, reduced to 4. Equal indexes
// give 8, reduced to 0.
size_t bytes_in(const StaticStreamBuffer_t* b) {
    size_t n = b->xHead + b->xLength - b->xTail;
    return n >= b->xLength ? n - b->xLength : n;
}

// One slot is always left free, because equal head and tail already mean empty. A ring of 8 holds
// at most 7 bytes.
size_t space_in(const StaticStreamBuffer_t* b) {
    return b->xLength - 1 - bytes_in(b);
}

// Writes what fits and drops the rest, in up to two pieces. With length 8, head 6, tail 3 and 4
// bytes to write, 2 go to the end of the ring, 2 to its start, and head becomes (6 + 4) % 8 = 2.
size_t write_bytes(StaticStreamBuffer_t* b, const uint8_t* data, size_t n) {
    n = n < space_in(b) ? n : space_in(b);
    size_t first = b->xLength - b->xHead < n ? b->xLength - b->xHead : n;
    memcpy(b->pucBuffer + b->xHead, data, first);
    memcpy(b->pucBuffer, data + first, n - first);
    b->xHead = (b->xHead + n) % b->xLength;
    return n;
}

// The mirror of write_bytes: with length 8, tail 6 and 4 bytes to read, it copies 2 from the end
// and 2 from the start, and tail becomes 2.
size_t read_bytes(StaticStreamBuffer_t* b, uint8_t* data, size_t n) {
    n = n < bytes_in(b) ? n : bytes_in(b);
    size_t first = b->xLength - b->xTail < n ? b->xLength - b->xTail : n;
    memcpy(data, b->pucBuffer + b->xTail, first);
    memcpy(data + first, b->pucBuffer, n - first);
    b->xTail = (b->xTail + n) % b->xLength;
    return n;
}

// Wakes the task waiting on the other side, if any.
void wake(StaticTask_t** waiting, BaseType_t* woken, bool from_isr) {
    StaticTask_t* t = *waiting;
    if (t == nullptr) {
        return;
    }
    *waiting = nullptr;
    // The notification carries no value (eNoAction); it only ends the wait. Only the interrupt
    // form can report through `woken`.
    if (from_isr) {
        (void)xTaskGenericNotifyFromISR(t, tskDEFAULT_INDEX_TO_NOTIFY, 0, eNoAction, nullptr,
                                        woken);
    } else {
        (void)xTaskGenericNotify(t, tskDEFAULT_INDEX_TO_NOTIFY, 0, eNoAction, nullptr);
    }
}

void init(StaticStreamBuffer_t* b, uint8_t* storage, size_t storage_size, size_t trigger,
          uint8_t flags) {
    memset(b, 0, sizeof *b);
    b->pucBuffer = storage;
    b->xLength = storage_size;
    // A level of 0 is treated as 1, as a send that adds nothing never wakes the reader anyway.
    b->xTriggerLevelBytes = trigger == 0 ? 1 : trigger;
    b->ucFlags = flags;
}

}  // namespace

StreamBufferHandle_t xStreamBufferGenericCreateStatic(
    size_t xBufferSizeBytes, size_t xTriggerLevelBytes, BaseType_t xIsMessageBuffer,
    uint8_t* const pucStreamBufferStorageArea, StaticStreamBuffer_t* const pxStaticStreamBuffer) {
    KERNEL_CALL();
    configASSERT(xIsMessageBuffer == pdFALSE);  // message buffers are not part of this kernel
    configASSERT(pucStreamBufferStorageArea != nullptr && pxStaticStreamBuffer != nullptr);
    configASSERT(xBufferSizeBytes > 1 && xTriggerLevelBytes <= xBufferSizeBytes);
    // As documented: the storage holds xBufferSizeBytes + 1 bytes.
    init(pxStaticStreamBuffer, pucStreamBufferStorageArea, xBufferSizeBytes + 1, xTriggerLevelBytes,
         0);
    return pxStaticStreamBuffer;
}

StreamBufferHandle_t xStreamBufferGenericCreate(size_t xBufferSizeBytes, size_t xTriggerLevelBytes,
                                                BaseType_t xIsMessageBuffer) {
    KERNEL_CALL();
    configASSERT(xIsMessageBuffer == pdFALSE);
    configASSERT(xBufferSizeBytes > 1 && xTriggerLevelBytes <= xBufferSizeBytes);
    // One block holds the control block, then the ring with its spare byte: a request for 100
    // bytes gets a ring of 101, of which 100 are usable.
    uint8_t* mem =
        static_cast<uint8_t*>(pvPortMalloc(sizeof(StaticStreamBuffer_t) + xBufferSizeBytes + 1));
    if (mem == nullptr) {
        return nullptr;
    }
    StaticStreamBuffer_t* b = reinterpret_cast<StaticStreamBuffer_t*>(mem);
    init(b, mem + sizeof(StaticStreamBuffer_t), xBufferSizeBytes + 1, xTriggerLevelBytes, kDynamic);
    return b;
}

void vStreamBufferDelete(StreamBufferHandle_t xStreamBuffer) {
    KERNEL_CALL();
    configASSERT(xStreamBuffer != nullptr);
    // The ring is part of the same allocation, so one free releases both. Static buffers remain
    // the caller's.
    if (xStreamBuffer->ucFlags & kDynamic) {
        vPortFree(xStreamBuffer);
    }
}

// Waits for room for the whole message, but after a timeout still writes as much as fits, so the
// result may be short or 0.
size_t xStreamBufferSend(StreamBufferHandle_t xStreamBuffer, const void* pvTxData,
                         size_t xDataLengthBytes, TickType_t xTicksToWait) {
    KERNEL_CALL();
    configASSERT(xStreamBuffer != nullptr && (pvTxData != nullptr || xDataLengthBytes == 0) &&
                 !kernel_in_isr());
    StaticStreamBuffer_t* b = xStreamBuffer;
    // Capped at the capacity, since a longer message could never find enough room and would always
    // wait out its full time.
    size_t wanted = xDataLengthBytes < b->xLength - 1 ? xDataLengthBytes : b->xLength - 1;
    if (xTicksToWait != 0) {
        TimeOut_t timeout;
        vTaskSetTimeOutState(&timeout);
        for (;;) {
            taskENTER_CRITICAL();
            if (space_in(b) >= wanted) {
                taskEXIT_CRITICAL();
                break;
            }
            (void)xTaskGenericNotifyStateClear(nullptr, tskDEFAULT_INDEX_TO_NOTIFY);
            // Only one task may wait to send. The stale notification is cleared before
            // registering, or the wait below could end at once.
            configASSERT(b->xTaskWaitingToSend == nullptr);
            b->xTaskWaitingToSend = pxCurrentTCB;
            taskEXIT_CRITICAL();
            (void)xTaskGenericNotifyWait(tskDEFAULT_INDEX_TO_NOTIFY, 0, 0, nullptr, xTicksToWait);
            if (xTaskCheckForTimeOut(&timeout, &xTicksToWait) != pdFALSE) {
                b->xTaskWaitingToSend = nullptr;
                break;
            }
        }
    }
    taskENTER_CRITICAL();
    size_t sent = write_bytes(b, static_cast<const uint8_t*>(pvTxData), xDataLengthBytes);
    // A waiting reader is woken only at the trigger level. With a level of 10 and 4 bytes stored,
    // sending 5 makes 9 and lets it sleep on; one more byte wakes it.
    if (sent > 0 && bytes_in(b) >= b->xTriggerLevelBytes) {
        wake(&b->xTaskWaitingToReceive, nullptr, false);
    }
    taskEXIT_CRITICAL();
    return sent;
}

// Never waits: it stores what fits at once, which may be nothing.
size_t xStreamBufferSendFromISR(StreamBufferHandle_t xStreamBuffer, const void* pvTxData,
                                size_t xDataLengthBytes,
                                BaseType_t* const pxHigherPriorityTaskWoken) {
    KERNEL_CALL();
    configASSERT(xStreamBuffer != nullptr && (pvTxData != nullptr || xDataLengthBytes == 0));
    uint32_t mask = taskENTER_CRITICAL_FROM_ISR();
    size_t sent =
        write_bytes(xStreamBuffer, static_cast<const uint8_t*>(pvTxData), xDataLengthBytes);
    if (sent > 0 && bytes_in(xStreamBuffer) >= xStreamBuffer->xTriggerLevelBytes) {
        wake(&xStreamBuffer->xTaskWaitingToReceive, pxHigherPriorityTaskWoken, true);
    }
    taskEXIT_CRITICAL_FROM_ISR(mask);
    return sent;
}

size_t xStreamBufferReceive(StreamBufferHandle_t xStreamBuffer, void* pvRxData,
                            size_t xBufferLengthBytes, TickType_t xTicksToWait) {
    KERNEL_CALL();
    configASSERT(xStreamBuffer != nullptr && pvRxData != nullptr && !kernel_in_isr());
    StaticStreamBuffer_t* b = xStreamBuffer;
    taskENTER_CRITICAL();
    // Blocks only on an empty buffer, and only once. Bytes already there are returned at once,
    // even below the trigger level.
    if (bytes_in(b) == 0 && xTicksToWait != 0) {
        (void)xTaskGenericNotifyStateClear(nullptr, tskDEFAULT_INDEX_TO_NOTIFY);
        configASSERT(b->xTaskWaitingToReceive == nullptr);
        b->xTaskWaitingToReceive = pxCurrentTCB;
        taskEXIT_CRITICAL();
        (void)xTaskGenericNotifyWait(tskDEFAULT_INDEX_TO_NOTIFY, 0, 0, nullptr, xTicksToWait);
        taskENTER_CRITICAL();
        // After a timeout the registration is still in place and must go, or a later send would
        // notify a task that no longer waits here. After a wake it is already null.
        b->xTaskWaitingToReceive = nullptr;
    }
    // Takes whatever has arrived, so a wait that timed out can still return bytes that stayed
    // below the trigger level.
    size_t got = read_bytes(b, static_cast<uint8_t*>(pvRxData), xBufferLengthBytes);
    // Any freed byte wakes the writer, which then checks for itself whether there is enough room
    // and waits again if not.
    if (got > 0) {
        wake(&b->xTaskWaitingToSend, nullptr, false);
    }
    taskEXIT_CRITICAL();
    return got;
}

// Returns 0 on an empty buffer instead of waiting.
size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t xStreamBuffer, void* pvRxData,
                                   size_t xBufferLengthBytes,
                                   BaseType_t* const pxHigherPriorityTaskWoken) {
    KERNEL_CALL();
    configASSERT(xStreamBuffer != nullptr && pvRxData != nullptr);
    uint32_t mask = taskENTER_CRITICAL_FROM_ISR();
    size_t got = read_bytes(xStreamBuffer, static_cast<uint8_t*>(pvRxData), xBufferLengthBytes);
    if (got > 0) {
        wake(&xStreamBuffer->xTaskWaitingToSend, pxHigherPriorityTaskWoken, true);
    }
    taskEXIT_CRITICAL_FROM_ISR(mask);
    return got;
}

// Like the three queries below, reads the indexes without a critical section, so the answer
// describes one moment only.
BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t xStreamBuffer) {
    configASSERT(xStreamBuffer != nullptr);
    return bytes_in(xStreamBuffer) == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xStreamBufferIsFull(StreamBufferHandle_t xStreamBuffer) {
    configASSERT(xStreamBuffer != nullptr);
    return space_in(xStreamBuffer) == 0 ? pdTRUE : pdFALSE;
}

size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t xStreamBuffer) {
    configASSERT(xStreamBuffer != nullptr);
    return space_in(xStreamBuffer);
}

size_t xStreamBufferBytesAvailable(StreamBufferHandle_t xStreamBuffer) {
    configASSERT(xStreamBuffer != nullptr);
    return bytes_in(xStreamBuffer);
}

BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t xStreamBuffer, size_t xTriggerLevel) {
    configASSERT(xStreamBuffer != nullptr);
    // A level above the capacity could never be reached; it is refused and the old one kept.
    if (xTriggerLevel > xStreamBuffer->xLength - 1) {
        return pdFALSE;
    }
    // Wakes nobody: a reader already blocked is measured against the new level at the next send.
    xStreamBuffer->xTriggerLevelBytes = xTriggerLevel == 0 ? 1 : xTriggerLevel;
    return pdTRUE;
}

// Refused with pdFAIL while either side is registered as waiting. Equal indexes make the buffer
// empty; the trigger level is kept.
BaseType_t xStreamBufferReset(StreamBufferHandle_t xStreamBuffer) {
    KERNEL_CALL();
    configASSERT(xStreamBuffer != nullptr);
    taskENTER_CRITICAL();
    BaseType_t result = pdFAIL;
    if (xStreamBuffer->xTaskWaitingToReceive == nullptr &&
        xStreamBuffer->xTaskWaitingToSend == nullptr) {
        xStreamBuffer->xHead = 0;
        xStreamBuffer->xTail = 0;
        result = pdPASS;
    }
    taskEXIT_CRITICAL();
    return result;
}
