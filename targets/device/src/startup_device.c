/* Device reset entry. The image runs entirely from RAM. */
#include <stdint.h>

#include "device_image.h"

void __libc_init_array(void);

extern uint32_t _sidata[];
extern uint32_t _sdata[];
extern uint32_t _edata[];
extern uint32_t _sbss[];
extern uint32_t _ebss[];

/* __libc_init_array calls these around the constructor arrays; this image
 * has no code in .init or .fini sections (no crti/crtn). */
void _init(void) {}

void _fini(void) {}

__attribute__((noreturn, used)) void kelo_reset_continue(void) {
    SystemInit();
    /* Both images lie at the same place here; the copy keeps a flash-resident
     * layout working unchanged. */
    uint32_t* src = _sidata;
    for (uint32_t* dst = _sdata; dst < _edata;) {
        *dst++ = *src++;
    }
    for (uint32_t* dst = _sbss; dst < _ebss;) {
        *dst++ = 0;
    }
    __libc_init_array();
    main();
    for (;;) {
    }
}

/* The stack pointer first: the top of RAM, as the vector table's first word. */
__attribute__((naked, noreturn)) void Reset_Handler(void) {
    __asm volatile(
        "ldr r0, =_estack\n"
        "msr msp, r0\n"
        "b kelo_reset_continue\n"
        ".ltorg\n");
}
