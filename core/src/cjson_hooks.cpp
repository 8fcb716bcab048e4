// cJSON's memory comes from the system heap like everything else.
#include "cjson_hooks.h"

#include <cjson/cJSON.h>

#include "kelo/memmgr.h"

void kelo_cjson_init_hooks() {
    cJSON_Hooks hooks = {kelo_malloc, kelo_free};
    cJSON_InitHooks(&hooks);
}
