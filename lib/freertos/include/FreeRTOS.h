/* The kernel's base header: configuration, port, types and the layouts of
 * the statically allocated control structures.
 *
 * The Static*_t types are the kernel's real control blocks (not opaque
 * stand-ins of the same size), so a handle always equals the address of the
 * buffer it was created in. Their fields are the kernel's own: application
 * code only passes them to the create functions. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "FreeRTOSConfig.h"
#include "portmacro.h"
#include "projdefs.h"

#ifdef __cplusplus
extern "C" {
#endif

#define tskKERNEL_VERSION_NUMBER "V10-kelo"

/* Trace hook: pxCurrentTCB has just been chosen to run (also for the first
 * task, before the scheduler starts it). Called with the kernel's ceiling
 * mask held; the configuration may define it. */
#ifndef traceTASK_SWITCHED_IN
#define traceTASK_SWITCHED_IN()
#endif

/* Intrusive list: a task sits in one state list (ready, delayed, suspended)
 * and at most one event list (waiting on an object) at a time. */
struct xLIST;
typedef struct xLIST_ITEM {
    uint64_t xItemValue; /* sort key: wake tick, or priority key on event lists */
    struct xLIST_ITEM* pxNext;
    struct xLIST_ITEM* pxPrevious;
    void* pvOwner;
    struct xLIST* pxContainer;
} ListItem_t;

typedef struct xLIST {
    UBaseType_t uxNumberOfItems;
    ListItem_t* pxHead;
    ListItem_t* pxTail;
} List_t;

typedef struct tskTaskControlBlock {
    void* pvPortContext; /* first: the port's saved context of the task */
    ListItem_t xStateListItem;
    ListItem_t xEventListItem;
    UBaseType_t uxPriority;
    UBaseType_t uxBasePriority;
    UBaseType_t uxMutexesHeld;
    UBaseType_t uxCriticalNesting;
    StackType_t* pxStack;
    uint32_t ulStackDepth;
    uint32_t ulStackUsedBytes; /* deepest use the port has seen */
    TaskFunction_t pxTaskCode;
    void* pvParameters;
    void* pvThreadLocalStoragePointers[configNUM_THREAD_LOCAL_STORAGE_POINTERS];
    uint32_t ulNotifiedValue[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    uint8_t ucNotifyState[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    uint8_t ucStaticallyAllocated;
    uint8_t ucDelayAborted;
    char pcTaskName[configMAX_TASK_NAME_LEN];
} StaticTask_t;

typedef struct QueueDefinition {
    uint8_t* pucStorage;
    UBaseType_t uxLength;
    UBaseType_t uxItemSize;
    UBaseType_t uxMessagesWaiting;
    UBaseType_t uxReadIndex;
    List_t xTasksWaitingToSend;
    List_t xTasksWaitingToReceive;
    struct tskTaskControlBlock* pxMutexHolder;
    UBaseType_t uxRecursiveCallCount;
    uint8_t ucQueueType;
    uint8_t ucStaticallyAllocated;
} StaticQueue_t;
typedef StaticQueue_t StaticSemaphore_t;

typedef struct EventGroupDef_t {
    uint32_t uxEventBits;
    List_t xTasksWaitingForBits;
    uint8_t ucStaticallyAllocated;
} StaticEventGroup_t;

typedef struct StreamBufferDef_t {
    uint8_t* pucBuffer;
    size_t xLength; /* storage size; one byte stays free */
    size_t xTail;   /* next byte to read */
    size_t xHead;   /* next byte to write */
    size_t xTriggerLevelBytes;
    struct tskTaskControlBlock* xTaskWaitingToReceive;
    struct tskTaskControlBlock* xTaskWaitingToSend;
    uint8_t ucFlags;
} StaticStreamBuffer_t;
typedef StaticStreamBuffer_t StaticMessageBuffer_t;

struct tmrTimerControl;
typedef void (*TimerCallbackFunction_t)(struct tmrTimerControl* xTimer);
typedef struct tmrTimerControl {
    const char* pcTimerName;
    ListItem_t xTimerListItem;
    TickType_t xTimerPeriodInTicks;
    void* pvTimerID;
    TimerCallbackFunction_t pxCallbackFunction;
    uint8_t ucStatus;
} StaticTimer_t;

/* Memory of the kernel's dynamic objects: supplied by the application. */
void* pvPortMalloc(size_t xSize);
void vPortFree(void* pv);

#ifdef __cplusplus
}
#endif
