// The structure of a DfuSe file, checked without touching the flash: prefix,
// suffix, every target and element. Pure functions over a byte source, so
// that the file walk and the fuzz target share them.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DFU_PREFIX_SIZE 11u
#define DFU_TARGET_PREFIX_SIZE 274u
#define DFU_ELEMENT_HEADER_SIZE 8u
#define DFU_SUFFIX_SIZE 16u
#define DFU_BCD_DFU 0x011Au
// Page numbers reach the page task as 16-bit values; the overlap check
// covers the largest flash of the family (4 MiB in 8 KiB pages) twice over.
#define DFU_MAX_PAGES 1024u

typedef enum {
    DfuLayoutOk = 0,
    DfuLayoutEnd,           // no further element (iteration only)
    DfuLayoutReadError,     // the source answered short
    DfuLayoutTooShort,      // shorter than prefix and suffix
    DfuLayoutBadSignature,  // prefix not "DfuSe"
    DfuLayoutBadVersion,    // bVersion not 1
    DfuLayoutBadImageSize,  // DFUImageSize not the file size - 16
    DfuLayoutNoTargets,
    DfuLayoutBadSuffixLength,   // bLength not 16
    DfuLayoutBadBcdDfu,         // bcdDFU not 0x011A
    DfuLayoutIdentityMismatch,  // vendor, product or device not the expected
    DfuLayoutTargetPastEnd,     // a target prefix runs past the image
    DfuLayoutElementPastEnd,    // an element header or its data runs past the image
    DfuLayoutTrailingBytes,     // bytes left between the last element and the suffix
    DfuLayoutEmptyElement,
    DfuLayoutMisaligned,    // element address not on a page boundary
    DfuLayoutAddressWraps,  // address + size - 1 beyond 4 GiB
    DfuLayoutOutsideFlash,  // an accepted element not inside the flash
    DfuLayoutPageRange,     // a page at or above DFU_MAX_PAGES
    DfuLayoutOverlap,       // two elements share a flash page
} DfuLayoutResult;

// Reads `size` bytes at `offset`; answers the bytes read.
typedef uint32_t (*DfuReadAt)(void* context, uint32_t offset, void* buffer, uint32_t size);

typedef struct {
    DfuReadAt read_at;
    void* context;
    uint32_t size;  // the whole file, suffix included
} DfuSource;

typedef struct {
    uint16_t vendor;
    uint16_t product;
    uint16_t device;
} DfuValidationParams;

// The flash the elements go to. `page_number` answers -1 outside the flash.
typedef struct {
    uint32_t page_size;
    int32_t (*page_number)(uint32_t address);
    // The writer's rule for an element's first and last byte; an element it
    // refuses is skipped, not checked further. May be null.
    bool (*address_ok)(uint32_t address);
} DfuFlashGeometry;

typedef struct {
    uint32_t address;
    uint32_t size;
    uint32_t data_offset;  // file offset of the element's first data byte
    uint32_t target;       // index of its target
    uint32_t index;        // index within its target
} DfuElement;

typedef struct {
    uint32_t offset;
    uint32_t image_size;
    uint32_t targets_total;
    uint32_t targets_left;
    uint32_t elements_left;
    uint32_t target;
    uint32_t element;
} DfuCursor;

// Checks prefix and suffix; on success `n_targets` receives bTargets.
DfuLayoutResult dfu_layout_check_headers(const DfuSource* source, const DfuValidationParams* params,
                                         uint8_t* n_targets);

void dfu_layout_cursor_init(DfuCursor* cursor, uint32_t file_size, uint8_t n_targets);

// The next element in file order, DfuLayoutEnd after the last one (when the
// targets end exactly at the suffix), or the error that stops the walk.
DfuLayoutResult dfu_layout_next_element(const DfuSource* source, DfuCursor* cursor,
                                        DfuElement* element);

// Walks every element once: bounds, alignment, the address rule in 64 bits,
// the flash and page range, overlap. On failure `failed` holds the element.
DfuLayoutResult dfu_layout_check_elements(const DfuSource* source, uint8_t n_targets,
                                          const DfuFlashGeometry* geometry, DfuElement* failed);

// A short text for each result, for log lines.
const char* dfu_layout_result_text(DfuLayoutResult result);

#ifdef __cplusplus
}
#endif
