#include "kelo_hal_random.h"

#include <mmio/mmio.h>
#include <stdlib.h>

#include "kelo/check.h"
#include "kelo/mutex.h"
#include "kelo_hal_bus.h"
#include "stm32u5.h"

static KeloMutex* rng_mutex = nullptr;

// Waits for a word; a seed error costs the next 12 words, which the reference
// manual says may still come from the faulty seed.
static uint32_t read_word(void) {
    for (;;) {
        uint32_t sr = mmio_read32(RNG_SR);
        if (sr & RNG_SR_CEIS) {
            mmio_clear_bits32(RNG_SR, RNG_SR_CEIS);
        }
        if (sr & RNG_SR_SEIS) {
            mmio_clear_bits32(RNG_SR, RNG_SR_SEIS);
            for (int i = 0; i < 12; i++) {
                (void)mmio_read32(RNG_DR);
            }
            continue;
        }
        if (sr & RNG_SR_DRDY) {
            return mmio_read32(RNG_DR);
        }
    }
}

extern "C" {

void kelo_hal_random_init(void) {
    kelo_hal_bus_enable(KeloHalBusRNG);
    mmio_clear_bits32(RCC_CCIPR2, RCC_CCIPR2_RNGSEL_Msk);
    rng_mutex = kelo_mutex_alloc(KeloMutexTypeNormal);
    srand(kelo_hal_random_get());
}

uint32_t kelo_hal_random_get(void) {
    kelo_check(kelo_mutex_acquire(rng_mutex, KeloWaitForever) == KeloStatusOk);
    mmio_set_bits32(RNG_CR, RNG_CR_RNGEN);
    uint32_t value = read_word();
    mmio_clear_bits32(RNG_CR, RNG_CR_RNGEN);
    kelo_check(kelo_mutex_release(rng_mutex) == KeloStatusOk);
    return value;
}

}  // extern "C"
