/* Decodes a compressed container (header + heatshrink stream) from stdin to
 * stdout with the real heatshrink decoder; the package tool's tests use it to
 * prove that what the tool writes is what the device reads. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "heatshrink_decoder.h"

int main(void) {
    uint8_t header[7];
    if (fread(header, 1, sizeof header, stdin) != sizeof header || memcmp(header, "HSDS", 4) != 0) {
        fprintf(stderr, "hs_decode: not a container\n");
        return 1;
    }
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(256, header[5], header[6]);
    if (hsd == NULL) {
        fprintf(stderr, "hs_decode: bad parameters %u,%u\n", header[5], header[6]);
        return 1;
    }
    uint8_t in[4096];
    uint8_t out[4096];
    size_t n;
    while ((n = fread(in, 1, sizeof in, stdin)) > 0) {
        size_t offset = 0;
        while (offset < n) {
            size_t sunk = 0;
            if (heatshrink_decoder_sink(hsd, in + offset, n - offset, &sunk) < 0) {
                return 1;
            }
            offset += sunk;
            HSD_poll_res pres;
            do {
                size_t got = 0;
                pres = heatshrink_decoder_poll(hsd, out, sizeof out, &got);
                if (pres < 0) {
                    return 1;
                }
                fwrite(out, 1, got, stdout);
            } while (pres == HSDR_POLL_MORE);
        }
    }
    while (heatshrink_decoder_finish(hsd) == HSDR_FINISH_MORE) {
        size_t got = 0;
        if (heatshrink_decoder_poll(hsd, out, sizeof out, &got) < 0) {
            return 1;
        }
        fwrite(out, 1, got, stdout);
    }
    heatshrink_decoder_free(hsd);
    return 0;
}
