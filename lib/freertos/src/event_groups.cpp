// Event groups: 24 flag bits with any/all waits.
#include "event_groups.h"

#include <string.h>

#include "kernel.h"

namespace {

// A waiter's event item holds the bits it waits for and these controls; the
// waker replaces it with the group's bits and kUnblockedByBits.
constexpr uint64_t kClearOnExit = 1ull << 32;
// The controls sit above the 32-bit event value, so they can share one item value with the bits
// without clashing.
constexpr uint64_t kWaitForAll = 1ull << 33;
constexpr uint64_t kUnblockedByBits = 1ull << 34;
constexpr EventBits_t kUsableBits = 0x00FFFFFFu;

// With bits 0x5 and wanted 0x3, "any" holds through 0x1, but "all" fails because 0x2 is missing.
bool satisfied(EventBits_t bits, EventBits_t wanted, bool all) {
    return all ? (bits & wanted) == wanted : (bits & wanted) != 0;
}

// Waits for `wanted`; the caller has already set `set_first` (sync).
EventBits_t wait_bits(EventGroupHandle_t g, EventBits_t set_first, EventBits_t wanted, bool clear,
                      bool all, TickType_t ticks) {
    // The test and the queuing share one critical section. A set that slipped in between them
    // would find no waiter, and this task would sleep through it.
    taskENTER_CRITICAL();
    if (set_first != 0) {
        (void)xEventGroupSetBits(g, set_first);
    }
    EventBits_t bits = g->uxEventBits;
    if (satisfied(bits, wanted, all)) {
        // The result was copied before this clear, so the caller still sees what satisfied it:
        // group 0x7 with wanted 0x3 returns 0x7 and leaves 0x4.
        if (clear) {
            g->uxEventBits &= ~wanted;
        }
        taskEXIT_CRITICAL();
        return bits;
    }
    // With a wait of 0 this is a poll. The caller must test the returned bits itself, since
    // nothing else marks the failure.
    if (ticks == 0) {
        taskEXIT_CRITICAL();
        return bits;
    }
    // Waiting for all of 0x3 with clear on exit gives 0x300000003. kUnblockedByBits is never set
    // here, which is what lets the code after the wait tell a wake from a timeout.
    uint64_t control = wanted | (clear ? kClearOnExit : 0) | (all ? kWaitForAll : 0);
    kernel_place_on_unordered_event_list(&g->xTasksWaitingForBits, control, ticks);
    portYIELD_WITHIN_API();
    taskEXIT_CRITICAL();

    // Reached again once the task has been woken or has timed out. The group may have changed in
    // between, so nothing read before the wait is relied on.
    taskENTER_CRITICAL();
    StaticTask_t* self = pxCurrentTCB;
    uint64_t result = self->xEventListItem.xItemValue;
    if (result & kUnblockedByBits) {
        // Use the waker's snapshot and leave the group alone: its bits may already be cleared, and
        // after vEventGroupDelete its memory may be gone.
        bits = (EventBits_t)(result & kUsableBits);
    } else {
        // Timed out: report the bits as they stand now, clearing them if
        // they happen to satisfy the wait after all.
        bits = g->uxEventBits;
        if (satisfied(bits, wanted, all) && clear) {
            g->uxEventBits &= ~wanted;
        }
    }
    taskEXIT_CRITICAL();
    return bits;
}

}  // namespace

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* pxEventGroupBuffer) {
    KERNEL_CALL();
    configASSERT(pxEventGroupBuffer != nullptr);
    memset(pxEventGroupBuffer, 0, sizeof *pxEventGroupBuffer);
    list_init(&pxEventGroupBuffer->xTasksWaitingForBits);
    // Tells vEventGroupDelete to leave the buffer alone. The caller owns it and must keep it alive
    // as long as the group is used.
    pxEventGroupBuffer->ucStaticallyAllocated = 1;
    return pxEventGroupBuffer;
}

EventGroupHandle_t xEventGroupCreate(void) {
    KERNEL_CALL();
    StaticEventGroup_t* g =
        static_cast<StaticEventGroup_t*>(pvPortMalloc(sizeof(StaticEventGroup_t)));
    // Returns null when the heap is exhausted. The memset leaves ucStaticallyAllocated at 0, so
    // deletion frees this block.
    if (g != nullptr) {
        memset(g, 0, sizeof *g);
        list_init(&g->xTasksWaitingForBits);
    }
    return g;
}

void vEventGroupDelete(EventGroupHandle_t xEventGroup) {
    KERNEL_CALL();
    configASSERT(xEventGroup != nullptr);
    taskENTER_CRITICAL();
    // Waiters wake with the bits at deletion, as if unblocked by them.
    while (!list_empty(&xEventGroup->xTasksWaitingForBits)) {
        // Each pass takes the head off the list, which is what ends the loop. Waiters wake even if
        // their condition does not hold, so they must check the returned bits.
        kernel_yield_if_higher(
            kernel_remove_from_unordered_event_list(xEventGroup->xTasksWaitingForBits.pxHead,
                                                    xEventGroup->uxEventBits | kUnblockedByBits),
            nullptr);
    }
    taskEXIT_CRITICAL();
    if (!xEventGroup->ucStaticallyAllocated) {
        vPortFree(xEventGroup);
    }
}

EventBits_t xEventGroupWaitBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToWaitFor,
                                const BaseType_t xClearOnExit, const BaseType_t xWaitForAllBits,
                                TickType_t xTicksToWait) {
    KERNEL_CALL();
    configASSERT(xEventGroup != nullptr && !kernel_in_isr());
    // Zero wanted bits would satisfy an "all" wait at once and an "any" wait never, so zero is
    // rejected, as are bits outside the low 24.
    configASSERT(uxBitsToWaitFor != 0 && (uxBitsToWaitFor & ~kUsableBits) == 0);
    return wait_bits(xEventGroup, 0, uxBitsToWaitFor, xClearOnExit != pdFALSE,
                     xWaitForAllBits != pdFALSE, xTicksToWait);
}

EventBits_t xEventGroupSync(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet,
                            const EventBits_t uxBitsToWaitFor, TickType_t xTicksToWait) {
    KERNEL_CALL();
    configASSERT(xEventGroup != nullptr && !kernel_in_isr());
    configASSERT(uxBitsToWaitFor != 0 && (uxBitsToWaitFor & ~kUsableBits) == 0);
    return wait_bits(xEventGroup, uxBitsToSet, uxBitsToWaitFor, true, true, xTicksToWait);
}

EventBits_t xEventGroupSetBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet) {
    KERNEL_CALL();
    configASSERT(xEventGroup != nullptr && (uxBitsToSet & ~kUsableBits) == 0);
    taskENTER_CRITICAL();
    // The new bits go in before the scan, so every waiter is tested against the same value.
    xEventGroup->uxEventBits |= uxBitsToSet;
    EventBits_t to_clear = 0;
    BaseType_t higher = pdFALSE;
    ListItem_t* item = xEventGroup->xTasksWaitingForBits.pxHead;
    while (item != nullptr) {
        // Taken before the item can be removed, because removal unlinks it.
        ListItem_t* next = item->pxNext;
        uint64_t control = item->xItemValue;
        EventBits_t wanted = (EventBits_t)(control & kUsableBits);
        if (satisfied(xEventGroup->uxEventBits, wanted, (control & kWaitForAll) != 0)) {
            if (control & kClearOnExit) {
                // Clears are collected and applied after the loop. Clearing here would hide a bit
                // from later waiters: two tasks waiting for 0x1 with clear on exit must both wake.
                to_clear |= wanted;
            }
            if (kernel_remove_from_unordered_event_list(
                    item, xEventGroup->uxEventBits | kUnblockedByBits)) {
                higher = pdTRUE;
            }
        }
        item = next;
    }
    xEventGroup->uxEventBits &= ~to_clear;
    // Read after the clears, so it may lack bits just set. With the group at 0x5 and a waiter for
    // all of 0x3 with clear, setting 0x2 hands the waiter 0x7 and returns 0x4.
    EventBits_t result = xEventGroup->uxEventBits;
    kernel_yield_if_higher(higher, nullptr);
    taskEXIT_CRITICAL();
    return result;
}

// Returns the bits as they were before the clear. Waiters are not scanned, since losing bits
// cannot satisfy a wait.
EventBits_t xEventGroupClearBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear) {
    KERNEL_CALL();
    configASSERT(xEventGroup != nullptr && (uxBitsToClear & ~kUsableBits) == 0);
    taskENTER_CRITICAL();
    EventBits_t before = xEventGroup->uxEventBits;
    xEventGroup->uxEventBits &= ~uxBitsToClear;
    taskEXIT_CRITICAL();
    return before;
}

// Has the PendedFunction_t signature so that the timer task can run it for
// xEventGroupSetBitsFromISR.
void vEventGroupSetBitsCallback(void* pvEventGroup, uint32_t ulBitsToSet) {
    (void)xEventGroupSetBits(static_cast<EventGroupHandle_t>(pvEventGroup), ulBitsToSet);
}

void vEventGroupClearBitsCallback(void* pvEventGroup, uint32_t ulBitsToClear) {
    (void)xEventGroupClearBits(static_cast<EventGroupHandle_t>(pvEventGroup), ulBitsToClear);
}

// Setting bits walks a waiter list of any length, so the work is passed to the timer task. pdPASS
// means only that the call was queued, and the group must still exist when it runs.
BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet,
                                     BaseType_t* pxHigherPriorityTaskWoken) {
    return xTimerPendFunctionCallFromISR(vEventGroupSetBitsCallback, xEventGroup, uxBitsToSet,
                                         pxHigherPriorityTaskWoken);
}

// Deferred as well: a read later in the same handler still sees the old bits.
BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t xEventGroup,
                                       const EventBits_t uxBitsToClear) {
    return xTimerPendFunctionCallFromISR(vEventGroupClearBitsCallback, xEventGroup, uxBitsToClear,
                                         nullptr);
}

// Reads directly, without the timer task. The saved mask is handed back on exit, so an interrupt
// mask already in force is restored.
EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t xEventGroup) {
    configASSERT(xEventGroup != nullptr);
    uint32_t mask = taskENTER_CRITICAL_FROM_ISR();
    EventBits_t bits = xEventGroup->uxEventBits;
    taskEXIT_CRITICAL_FROM_ISR(mask);
    return bits;
}
