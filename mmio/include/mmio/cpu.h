// Processor intrinsics the system needs (our own equivalents of the CMSIS ones).
//
// On the chip they are single instructions; on the host the simulated CPU
// implements them (masking, exception number, waiting for an interrupt, halt).
#pragma once

#include <stdint.h>

#include "cpu_port.h"
