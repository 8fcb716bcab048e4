/*
 * Validates a DfuSe file through a read callback and reports the first problem as a result code.
 * The header check comes first because it yields the target count that the element walk needs. A
 * caller-owned cursor then steps through targets and elements in file order, and the element check
 * drives that same cursor while adding the flash rules. Sizes and counts from the file are treated
 * as arbitrary values, so bounds are computed in 64 bits before an offset moves. No state is kept
 * between calls outside the cursor.
 */
#include "toolbox/update_lib/dfu_layout.h"

#include <string.h>

namespace {

// Assembles the value byte by byte, so neither the pointer's alignment nor the host's byte order
// matters.
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 would not
// fit a signed int.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A short read counts as failure, so callers never parse a partly filled buffer.
bool read_exact(const DfuSource* source, uint32_t offset, void* buffer, uint32_t size) {
    return source->read_at(source->context, offset, buffer, size) == size;
}

}  // namespace

// Writes `n_targets` only on success. The suffix CRC is not examined here.
extern "C" DfuLayoutResult dfu_layout_check_headers(const DfuSource* source,
                                                    const DfuValidationParams* params,
                                                    uint8_t* n_targets) {
    // At least 27 bytes are required, which also keeps the subtractions of DFU_SUFFIX_SIZE below
    // from wrapping.
    if (source->size < DFU_PREFIX_SIZE + DFU_SUFFIX_SIZE)
        return DfuLayoutTooShort;
    uint8_t prefix[DFU_PREFIX_SIZE];
    if (!read_exact(source, 0, prefix, sizeof(prefix)))
        return DfuLayoutReadError;
    if (memcmp(prefix, "DfuSe", 5) != 0)
        return DfuLayoutBadSignature;
    if (prefix[5] != 1)
        return DfuLayoutBadVersion;
    // The stored size covers prefix and targets but not the suffix. One target with one 100-byte
    // element gives 11 + 274 + 8 + 100 = 393 in a file of 409 bytes.
    if (le32(prefix + 6) != source->size - DFU_SUFFIX_SIZE)
        return DfuLayoutBadImageSize;

    uint8_t suffix[DFU_SUFFIX_SIZE];
    if (!read_exact(source, source->size - DFU_SUFFIX_SIZE, suffix, sizeof(suffix)))
        return DfuLayoutReadError;
    if (suffix[11] != DFU_SUFFIX_SIZE)
        return DfuLayoutBadSuffixLength;
    if (le16(suffix + 6) != DFU_BCD_DFU)
        return DfuLayoutBadBcdDfu;
    // The suffix stores device, product and vendor in that order, the reverse of
    // DfuValidationParams.
    if (le16(suffix + 4) != params->vendor || le16(suffix + 2) != params->product ||
        le16(suffix + 0) != params->device) {
        return DfuLayoutIdentityMismatch;
    }
    if (prefix[10] == 0)
        return DfuLayoutNoTargets;
    *n_targets = prefix[10];
    return DfuLayoutOk;
}

// Leaves `elements_left` at zero, so the first dfu_layout_next_element call begins by loading a
// target prefix.
extern "C" void dfu_layout_cursor_init(DfuCursor* cursor, uint32_t file_size, uint8_t n_targets) {
    memset(cursor, 0, sizeof(*cursor));
    cursor->offset = DFU_PREFIX_SIZE;
    // A file shorter than the suffix gets an image size of 0 instead of a wrapped one, so the
    // first step of the walk fails.
    cursor->image_size = file_size >= DFU_SUFFIX_SIZE ? file_size - DFU_SUFFIX_SIZE : 0;
    cursor->targets_left = n_targets;
    cursor->targets_total = n_targets;
}

extern "C" DfuLayoutResult dfu_layout_next_element(const DfuSource* source, DfuCursor* cursor,
                                                   DfuElement* element) {
    // A loop rather than a single test, so targets that declare no elements are passed over.
    while (cursor->elements_left == 0) {
        if (cursor->targets_left == 0) {
            return cursor->offset == cursor->image_size ? DfuLayoutEnd : DfuLayoutTrailingBytes;
        }
        if (static_cast<uint64_t>(cursor->offset) + DFU_TARGET_PREFIX_SIZE > cursor->image_size) {
            return DfuLayoutTargetPastEnd;
        }
        uint8_t count[4];
        // The element count is the last four bytes of the 274-byte target prefix.
        if (!read_exact(source, cursor->offset + DFU_TARGET_PREFIX_SIZE - 4u, count, 4))
            return DfuLayoutReadError;
        // Must precede the decrement: with two targets, 2 - 2 gives index 0 and then 2 - 1 gives
        // index 1.
        cursor->target = cursor->targets_total - cursor->targets_left;
        cursor->element = 0;
        // The count needs no limit of its own. Each element takes at least 8 bytes of the image,
        // so an inflated count ends in DfuLayoutElementPastEnd.
        cursor->elements_left = le32(count);
        cursor->targets_left--;
        cursor->offset += DFU_TARGET_PREFIX_SIZE;
    }
    if (static_cast<uint64_t>(cursor->offset) + DFU_ELEMENT_HEADER_SIZE > cursor->image_size) {
        return DfuLayoutElementPastEnd;
    }
    uint8_t header[DFU_ELEMENT_HEADER_SIZE];
    if (!read_exact(source, cursor->offset, header, sizeof(header)))
        return DfuLayoutReadError;
    // Filled in before the data bound is checked, so the caller can still report the address and
    // size of an element that runs past the image.
    element->address = le32(header);
    element->size = le32(header + 4);
    element->data_offset = cursor->offset + DFU_ELEMENT_HEADER_SIZE;
    element->target = cursor->target;
    element->index = cursor->element;
    if (static_cast<uint64_t>(element->data_offset) + element->size > cursor->image_size) {
        return DfuLayoutElementPastEnd;
    }
    // Cannot wrap, since the check above proved that the sum is at most `image_size`.
    cursor->offset = element->data_offset + element->size;
    cursor->elements_left--;
    cursor->element++;
    return DfuLayoutOk;
}

// `failed` is overwritten for each element, so it is meaningful only when an error is returned. If
// the error comes before a new element header is parsed, it holds the previous element, or zeros
// if there was none.
extern "C" DfuLayoutResult dfu_layout_check_elements(const DfuSource* source, uint8_t n_targets,
                                                     const DfuFlashGeometry* geometry,
                                                     DfuElement* failed) {
    // One bit per page, 128 bytes for 1024 pages.
    uint8_t pages_used[DFU_MAX_PAGES / 8u] = {};
    DfuCursor cursor;
    dfu_layout_cursor_init(&cursor, source->size, n_targets);
    DfuElement element = {};
    for (;;) {
        DfuLayoutResult result = dfu_layout_next_element(source, &cursor, &element);
        if (result == DfuLayoutEnd)
            return DfuLayoutOk;
        *failed = element;
        if (result != DfuLayoutOk)
            return result;
        // Rejecting size 0 first also keeps `last` below from landing before the element's
        // address.
        if (element.size == 0)
            return DfuLayoutEmptyElement;
        if (element.address % geometry->page_size != 0)
            return DfuLayoutMisaligned;
        // Address of the last byte, in 64 bits: 0xFFFFE000 with 8193 bytes gives 0x100000000, one
        // past the 32-bit range.
        const uint64_t last = static_cast<uint64_t>(element.address) + element.size - 1u;
        if (last > UINT32_MAX)
            return DfuLayoutAddressWraps;
        // Comes after the size, alignment and wrap checks, so even an element that will be skipped
        // must pass those. A skipped element claims no pages.
        if (geometry->address_ok != nullptr &&
            (!geometry->address_ok(element.address) ||
             !geometry->address_ok(static_cast<uint32_t>(last)))) {
            continue;  // skipped by the walk, never written
        }
        const int32_t first_page = geometry->page_number(element.address);
        const int32_t last_page = geometry->page_number(static_cast<uint32_t>(last));
        if (first_page < 0 || last_page < 0)
            return DfuLayoutOutsideFlash;
        // Also keeps the index into `pages_used` in bounds.
        if (last_page >= static_cast<int32_t>(DFU_MAX_PAGES))
            return DfuLayoutPageRange;
        // Pages are claimed whole, so two elements clash even if their bytes do not touch. Page 10
        // is bit 2 of byte 1.
        for (int32_t page = first_page; page <= last_page; page++) {
            const uint8_t bit = static_cast<uint8_t>(1u << (page % 8));
            if (pages_used[page / 8] & bit)
                return DfuLayoutOverlap;
            pages_used[page / 8] |= bit;
        }
    }
}

// A value outside the enumeration falls through to "unknown". The file tests search the log for
// some of these texts, so rewording one can break them.
extern "C" const char* dfu_layout_result_text(DfuLayoutResult result) {
    switch (result) {
        case DfuLayoutOk:
            return "ok";
        case DfuLayoutEnd:
            return "end";
        case DfuLayoutReadError:
            return "read error";
        case DfuLayoutTooShort:
            return "file too short";
        case DfuLayoutBadSignature:
            return "prefix signature is not DfuSe";
        case DfuLayoutBadVersion:
            return "prefix version is not 1";
        case DfuLayoutBadImageSize:
            return "image size is not the file size minus the suffix";
        case DfuLayoutNoTargets:
            return "no targets";
        case DfuLayoutBadSuffixLength:
            return "suffix length is not 16";
        case DfuLayoutBadBcdDfu:
            return "suffix bcdDFU is not 0x011A";
        case DfuLayoutIdentityMismatch:
            return "suffix vendor, product or device mismatch";
        case DfuLayoutTargetPastEnd:
            return "target prefix runs past the image";
        case DfuLayoutElementPastEnd:
            return "element runs past the image";
        case DfuLayoutTrailingBytes:
            return "bytes left after the last target";
        case DfuLayoutEmptyElement:
            return "element without data";
        case DfuLayoutMisaligned:
            return "element address not page-aligned";
        case DfuLayoutAddressWraps:
            return "element runs past the 32-bit address space";
        case DfuLayoutOutsideFlash:
            return "element outside the flash";
        case DfuLayoutPageRange:
            return "element reaches a page above 1023";
        case DfuLayoutOverlap:
            return "elements overlap in a flash page";
    }
    return "unknown";
}
