/* Stream buffers: a byte FIFO for one writer and one reader (task or
 * interrupt). A blocked reader wakes when the trigger level is reached; a
 * blocked writer when space frees. Waiting uses task notification index
 * tskDEFAULT_INDEX_TO_NOTIFY (0). Storage of xBufferSizeBytes + 1 bytes
 * holds xBufferSizeBytes. */
#pragma once

#include "FreeRTOS.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StreamBufferDef_t* StreamBufferHandle_t;

StreamBufferHandle_t xStreamBufferGenericCreateStatic(
    size_t xBufferSizeBytes, size_t xTriggerLevelBytes, BaseType_t xIsMessageBuffer,
    uint8_t* const pucStreamBufferStorageArea, StaticStreamBuffer_t* const pxStaticStreamBuffer);
StreamBufferHandle_t xStreamBufferGenericCreate(size_t xBufferSizeBytes, size_t xTriggerLevelBytes,
                                                BaseType_t xIsMessageBuffer);
#define xStreamBufferCreateStatic(xBufferSizeBytes, xTriggerLevelBytes,                 \
                                  pucStreamBufferStorageArea, pxStaticStreamBuffer)     \
    xStreamBufferGenericCreateStatic((xBufferSizeBytes), (xTriggerLevelBytes), pdFALSE, \
                                     (pucStreamBufferStorageArea), (pxStaticStreamBuffer))
#define xStreamBufferCreate(xBufferSizeBytes, xTriggerLevelBytes) \
    xStreamBufferGenericCreate((xBufferSizeBytes), (xTriggerLevelBytes), pdFALSE)
void vStreamBufferDelete(StreamBufferHandle_t xStreamBuffer);

/* Copies as many bytes as fit within the wait; returns the count. */
size_t xStreamBufferSend(StreamBufferHandle_t xStreamBuffer, const void* pvTxData,
                         size_t xDataLengthBytes, TickType_t xTicksToWait);
size_t xStreamBufferSendFromISR(StreamBufferHandle_t xStreamBuffer, const void* pvTxData,
                                size_t xDataLengthBytes,
                                BaseType_t* const pxHigherPriorityTaskWoken);
/* Waits for at least the trigger level (or any bytes once the wait ends);
 * returns the count read, 0 on a timeout. */
size_t xStreamBufferReceive(StreamBufferHandle_t xStreamBuffer, void* pvRxData,
                            size_t xBufferLengthBytes, TickType_t xTicksToWait);
size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t xStreamBuffer, void* pvRxData,
                                   size_t xBufferLengthBytes,
                                   BaseType_t* const pxHigherPriorityTaskWoken);

BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t xStreamBuffer);
BaseType_t xStreamBufferIsFull(StreamBufferHandle_t xStreamBuffer);
size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t xStreamBuffer);
size_t xStreamBufferBytesAvailable(StreamBufferHandle_t xStreamBuffer);
BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t xStreamBuffer, size_t xTriggerLevel);
/* Empties the buffer; pdFAIL while a task is blocked on it. */
BaseType_t xStreamBufferReset(StreamBufferHandle_t xStreamBuffer);

#ifdef __cplusplus
}
#endif
