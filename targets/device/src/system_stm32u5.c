/* The reset handler's first call: the state the rest of the start-up assumes,
 * whatever ran before this image (a boot-loader, a previous image jumping
 * here, a debugger). */
#include <stdint.h>

#include "device_image.h"
#include "mmio/mmio.h"
#include "stm32u5.h"

/* Oscillators and PLLs that MSIS replaces: HSI, HSI kernel, HSI48, SHSI,
 * HSE with its clock security, the three PLLs. */
#define RCC_CR_OFF_AT_RESET                                                                        \
    ((1u << 8) | (1u << 9) | (1u << 12) | (1u << 14) | RCC_CR_HSEON | (1u << 19) | RCC_CR_PLL1ON | \
     (1u << 26) | (1u << 28))
/* HSE bypass and its digital mode change only while HSE is off. */
#define RCC_CR_HSE_MODE ((1u << 18) | (1u << 20))
/* PLL dividers at reset: N 129, P, Q and R 2. */
#define RCC_PLLDIVR_RESET 0x01010280u
#define RCC_PLL2DIVR (RCC_BASE + 0x3Cu)
#define RCC_PLL3DIVR (RCC_BASE + 0x44u)
#define RCC_PLL1FRACR (RCC_BASE + 0x38u)
#define RCC_PLL2FRACR (RCC_BASE + 0x40u)
#define RCC_PLL3FRACR (RCC_BASE + 0x48u)
/* CP10 and CP11 (the FPU): full access. */
#define SCS_CPACR_FPU_FULL (0xFu << 20)

void SystemInit(void) {
    mmio_set_bits32(SCS_CPACR, SCS_CPACR_FPU_FULL);

    /* MSIS first, and the system clock on it, before the other sources stop. */
    mmio_set_bits32(RCC_CR, RCC_CR_MSISON);
    mmio_write32(RCC_CFGR1, 0);
    mmio_write32(RCC_CFGR2, 0);
    mmio_write32(RCC_CFGR3, 0);
    mmio_clear_bits32(RCC_CR, RCC_CR_OFF_AT_RESET);
    mmio_clear_bits32(RCC_CR, RCC_CR_HSE_MODE);

    mmio_write32(RCC_PLL1CFGR, 0);
    mmio_write32(RCC_PLL2CFGR, 0);
    mmio_write32(RCC_PLL3CFGR, 0);
    mmio_write32(RCC_PLL1DIVR, RCC_PLLDIVR_RESET);
    mmio_write32(RCC_PLL2DIVR, RCC_PLLDIVR_RESET);
    mmio_write32(RCC_PLL3DIVR, RCC_PLLDIVR_RESET);
    mmio_write32(RCC_PLL1FRACR, 0);
    mmio_write32(RCC_PLL2FRACR, 0);
    mmio_write32(RCC_PLL3FRACR, 0);

    mmio_write32(RCC_CIER, 0);

    /* On the host the simulated controller takes the table from the start-up;
     * VTOR then holds only the low bits of its address. */
    mmio_write32(SCS_VTOR, (uint32_t)(uintptr_t)kelo_vector_table);
}
