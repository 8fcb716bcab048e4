/* The image's vector table, as the simulated interrupt controller sees it.
 *
 * The firmware owns the table: handler pointers in device order (index =
 * exception number: 1 reset, 2 NMI, 3 HardFault, ... 15 SysTick, 16 + IRQ
 * line). The image's host start-up passes it here before its `main` runs (on
 * the chip VTOR points at the same array). An exception whose entry is null
 * ends the run as a fault naming the exception. Entries 11 (SVC) and 14
 * (PendSV) belong to the kernel port and are not called on the host. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*sim_vector_t)(void);

/* `table` must stay valid for the run; `count` entries are used. */
void sim_set_vector_table(const sim_vector_t* table, size_t count);

#ifdef __cplusplus
}
#endif
