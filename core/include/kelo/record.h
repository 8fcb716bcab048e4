// Named records: a service publishes its object once under a name; any thread
// opens it by name, waiting until it is published. Records are never withdrawn.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Creates the registry; once, from kelo_init.
void kelo_record_init(void);

// Publishes `data` under `name`. A second create of a name is fatal.
void kelo_record_create(const char* name, void* data);

// The object published under `name`; blocks (for ever) until it is created.
void* kelo_record_open(const char* name);

// Ends one open. A name never seen is fatal.
void kelo_record_close(const char* name);

#ifdef __cplusplus
}
#endif
