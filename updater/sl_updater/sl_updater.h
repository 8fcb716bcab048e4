// The Si917 co-processor's boot-loader dialogue: resets the co-processor into
// its serial boot loader on USART2, walks the text menu (leader, line rate with
// automatic detection, image type and slot), sends the image with the Kermit
// sender and waits for the installation verdict. Runs on the calling thread's
// own event loop, fed by the port's receive interrupt through a stream buffer.
//
// One object per image; each run is one attempt that begins with a reset into
// the boot loader and ends with a reset into normal mode.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t Si917BootloaderState;
enum {
    Si917BootloaderStateInit = 0,
    Si917BootloaderStateBoot = 1,
    Si917BootloaderStateChangeBaudRate = 2,
    Si917BootloaderStateChangeBaudRateNewLeader = 3,
    Si917BootloaderStateChangeBaudRateSuccess = 4,
    Si917BootloaderStateSetImageType = 5,
    Si917BootloaderStateSetImageSlot = 6,
    Si917BootloaderStateKermitInit = 7,
    Si917BootloaderStateKermitSend = 8,
    Si917BootloaderStateWaitInstall = 9,
    Si917BootloaderStateInstallSuccess = 10,
    Si917BootloaderStateInstallFail = 11,
};

typedef uint8_t Si917BootloaderMode;
enum {
    Si917BootloaderModeDefault = 0,  // install an image
    Si917BootloaderModeProbe = 1,    // only read the boot loader's version
};

typedef enum {
    SL_UPDATER_PROGRESS_PHASE_UPLOADING = 0,
    SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL = 1,
} SlUpdaterProgressPhase;

typedef void (*SlUpdaterProgressCallback)(SlUpdaterProgressPhase phase, uint8_t percentage,
                                          void* context);

typedef struct {
    const char* choice;  // key selecting the rate in the boot loader's rate menu
    uint32_t baudrate;
} SlUpdaterBaudeRate;

#define SL_UPDATER_BAUDRATE_COUNT 6
// Indexed by the baud throttle: 921600, 460800, 230400, 115200, 38400, 9600.
extern const SlUpdaterBaudeRate sl_updater_baudrate[SL_UPDATER_BAUDRATE_COUNT];

typedef struct SlUpdater SlUpdater;

// Opens the record "storage"; the event loop belongs to the calling thread.
SlUpdater* sl_updater_alloc(void);
void sl_updater_free(SlUpdater* instance);

// Must be set before a run.
void sl_updater_set_progress_callback(SlUpdater* instance, SlUpdaterProgressCallback callback,
                                      void* context);

// One attempt at `sl_updater_baudrate[baud_throttle]` (throttles above the
// table's end use its last row). True only when the boot loader reported a
// successful installation. A missing image file fails at once, without
// touching the co-processor. Fatal: null object or path, an attempt already
// running, `baud_throttle` above 6.
bool sl_updater_run(SlUpdater* instance, const char* firmware_path, bool is_stack_image,
                    uint8_t install_timeout_seconds, uint8_t baud_throttle);

// Resets the co-processor into its boot loader and only reads its version
// line; true when it was found (see sl_updater_get_bootloader_version).
bool sl_updater_probe(SlUpdater* instance, uint8_t baud_throttle);
// The version line of the last successful probe ("" before).
const char* sl_updater_get_bootloader_version(const SlUpdater* instance);

// The dialogue state where the last attempt ended.
Si917BootloaderState sl_updater_get_state(const SlUpdater* instance);

#ifdef __cplusplus
}
#endif
