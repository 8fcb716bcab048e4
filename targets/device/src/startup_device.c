/* Device reset entry. The image runs entirely from RAM. */
#include <errno.h>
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

/* The C library's stdio comes in with cJSON's number formatting (sprintf and
 * sscanf on strings), and with it references to the file calls below. The
 * image has no C library files: the log and the card have their own paths. */
int _read(int file, char* data, int size) {
    (void)file;
    (void)data;
    (void)size;
    errno = EBADF;
    return -1;
}

int _write(int file, const char* data, int size) {
    (void)file;
    (void)data;
    (void)size;
    errno = EBADF;
    return -1;
}

int _close(int file) {
    (void)file;
    errno = EBADF;
    return -1;
}

int _lseek(int file, int offset, int whence) {
    (void)file;
    (void)offset;
    (void)whence;
    errno = EBADF;
    return -1;
}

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
