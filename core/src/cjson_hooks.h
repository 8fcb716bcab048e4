#pragma once

// Routes cJSON's allocations to the system heap.
void kelo_cjson_init_hooks();
