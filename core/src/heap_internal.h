#pragma once

namespace kelo {

// Drops the heap's state so that the next allocation starts afresh from
// region 0. For simulated runs that follow one another in one process; never
// while a run is in progress.
void heap_forget();

}  // namespace kelo
