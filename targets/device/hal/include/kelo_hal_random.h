// Hardware random number generator (RNG).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// RNG clock and kernel clock, its mutex, and a seed for srand() from one word.
void kelo_hal_random_init(void);

// One 32-bit word from the generator (blocks on its mutex; clock errors are
// cleared, seed errors cleared and 12 words discarded). Thread context only.
uint32_t kelo_hal_random_get(void);

#ifdef __cplusplus
}
#endif
