// What the kernel asks of the application: memory for its own tasks and the
// end of a failed kernel assertion.
#include <FreeRTOS.h>
#include <task.h>

#include "kelo/check.h"
#include "kelo/memmgr.h"

extern "C" {

// Served once, for good, from permanent memory.
void vApplicationGetIdleTaskMemory(StaticTask_t** task_buffer, StackType_t** stack_buffer,
                                   uint32_t* stack_depth) {
    *task_buffer = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *stack_buffer = static_cast<StackType_t*>(
        memmgr_alloc_from_pool(configMINIMAL_STACK_SIZE * sizeof(StackType_t)));
    *stack_depth = configMINIMAL_STACK_SIZE;
}

void vApplicationGetTimerTaskMemory(StaticTask_t** task_buffer, StackType_t** stack_buffer,
                                    uint32_t* stack_depth) {
    *task_buffer = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *stack_buffer = static_cast<StackType_t*>(
        memmgr_alloc_from_pool(configTIMER_TASK_STACK_DEPTH * sizeof(StackType_t)));
    *stack_depth = configTIMER_TASK_STACK_DEPTH;
}

void vApplicationAssertHook(const char* file, int line) {
    (void)file;
    (void)line;
    kelo_crash("FreeRTOS Assert");
}

}  // extern "C"
