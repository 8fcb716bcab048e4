/*
 * Installs the hardware port before kelo_init, creates the Init thread and enters the scheduler;
 * kelo_crash catches a kelo_run that returns.
 */
#include "device_image.h"
#include "kelo/kelo.h"
#include "kelo_hal.h"
#include "kelo_hal_board.h"
#include "vantrel.h"

int main(void) {
    kelo_board_set(&kelo_hal_board_port);
    kelo_init();
    kelo_hal_init_early();
    KeloThread* init = kelo_thread_alloc_ex("Init", 4096, init_task, NULL);
    kelo_thread_set_priority(init, KeloThreadPriorityInit);
    kelo_thread_start(init);
    kelo_run();
    kelo_crash("Kernel is Dead");
}
