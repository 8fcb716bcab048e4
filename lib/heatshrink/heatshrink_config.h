/* This system's heatshrink configuration: dynamic allocation from the system
 * heap, no debugging output. It replaces the package's own configuration in
 * the decoder's build, so it keeps that file's include guard. */
#ifndef HEATSHRINK_CONFIG_H
#define HEATSHRINK_CONFIG_H

#include "kelo/memmgr.h"

#define HEATSHRINK_DYNAMIC_ALLOC 1
#define HEATSHRINK_MALLOC(SZ) kelo_malloc(SZ)
#define HEATSHRINK_FREE(P, SZ) kelo_free(P)
#define HEATSHRINK_DEBUGGING_LOGS 0
#define HEATSHRINK_USE_INDEX 1
#define DLL_PUBLIC
#define DLL_LOCAL

#endif
