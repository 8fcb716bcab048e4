/*
 * Drives a serial boot loader through its text menus to upload a firmware file with Kermit, or
 * only to read its version line. Received bytes go from the interrupt into a stream buffer, and
 * the event loop moves them into a text buffer that a state machine searches for the prompt it
 * awaits. Each match sends a key and moves the state on; a watchdog stops the loop when nothing
 * progresses. The public run and probe calls block in that loop, and success is judged solely by
 * the state it leaves behind. Every attempt starts by resetting the sender and the receive
 * buffers.
 */
#include "sl_updater.h"

#include <stdlib.h>
#include <string.h>

#include "fkermit/fkermit.h"
#include "kelo/check.h"
#include "kelo/event_loop.h"
#include "kelo/kernel.h"
#include "kelo/log.h"
#include "kelo/record.h"
#include "kelo/stream_buffer.h"
#include "kelo/string.h"
#include "kelo_hal_power.h"
#include "kelo_hal_serial.h"
#include "kelo_hal_serial_control.h"
#include "services/storage/include/storage.h"

#define TAG "SlUpdater"

namespace {

// Space between the interrupt and the loop. With ten bits a byte at 921600 baud, 512 bytes arrive
// in about 5.6 ms, so a loop callback that blocks longer during steady input overflows it.
constexpr size_t kRxBufferSize = 512;
constexpr uint32_t kIdleTimeoutMs = 3000;
constexpr uint32_t kTickMs = 100;
constexpr uint32_t kBootBaudRate = 115200;
constexpr uint32_t kAutoBaudTimeoutMs = 13000;
constexpr uint8_t kKermitTimeoutSeconds = 2;
constexpr uint8_t kMaxBaudThrottle = 6;

constexpr char kPromptLeader[] = "Enter 'U'";
constexpr char kPromptBaudEntry[] = "Change UART Baud Rate\r\n";
// The line ending is part of the match, so the key is sent only once this menu line has arrived
// whole.
constexpr char kPromptBaudMenu[] = "5 115200\r\n";
constexpr char kBaudConfirmed[] = "Baud Rate was updated successfully!";
constexpr char kPromptCommand[] = "Enter Next Command";
constexpr char kPromptNwpSlot[] = "Enter Wireless Image No(0-f)";
constexpr char kPromptM4Slot[] = "Enter M4 Image No(1-f)";
constexpr char kPromptNwpSend[] = "Send NWP firmware(*.rps) ";
constexpr char kPromptM4Send[] = "Send MCU firmware(*.rps)";
constexpr char kInstallSuccess[] = "Upgradation Successful";
constexpr char kInstallFailed[] = "Upgradation Failed";
constexpr char kVersion[] = "BootLoader Version";
// Unmatched text kept between steps: enough for the longest awaited text to
// straddle two chunks, and for the version line in probe mode.
constexpr size_t kRxKeep = 255;

}  // namespace

// Everything one updater owns, reused from attempt to attempt. The receive interrupt touches only
// rx_buffer, rx_overflow and serial_handle; the rest belongs to the thread that runs the loop.
struct SlUpdater {
    KeloEventLoop* event_loop;
    KeloStreamBuffer* rx_buffer;
    KeloString* rx_string;
    KeloString* bootloader_version;
    // Non-null only while an attempt holds the port, which is how the public calls detect that one
    // is already running.
    KeloHalSerialHandle* serial_handle;
    KeloEventLoopTimer* idle_timer;
    uint8_t install_timeout_seconds;
    bool is_stack_image;
    uint8_t baud_throttle;
    Si917BootloaderState bootloader_state;
    Si917BootloaderMode bootloader_mode;
    Storage* storage;
    // Allocated once, but open only for the length of sl_updater_run; the Kermit read and size
    // callbacks depend on that.
    File* firmware_file;
    kermit_t* kermit;
    SlUpdaterProgressCallback progress_callback;
    void* progress_callback_context;
    // Set by the receive interrupt when the stream buffer had no room.
    volatile bool rx_overflow;
    // The watchdog's deadline (kernel ticks) and period. The timer only wakes
    // the loop; the deadline decides, so a restart made while a callback held
    // the loop (the rate detection blocks for seconds) is never lost.
    uint32_t deadline;
    uint32_t deadline_period;
    // The install time-out runs: the boot loader stayed silent for a full
    // watchdog period after the transfer.
    bool install_timeout_armed;
};

// Indexed by the baud throttle, fastest rate first. The string is the key that picks the rate in
// the boot loader's menu: throttle 1 sends '3' and moves this side to 460800.
extern "C" const SlUpdaterBaudeRate sl_updater_baudrate[SL_UPDATER_BAUDRATE_COUNT] = {
    {"4", 921600}, {"3", 460800}, {"2", 230400}, {"5", 115200}, {"1", 38400}, {"0", 9600},
};

namespace {

void sl_updater_send_byte(SlUpdater* instance, char c) {
    uint8_t byte = static_cast<uint8_t>(c);
    kelo_hal_serial_tx(instance->serial_handle, &byte, 1, KeloWaitForever);
}

// Leaves the state as it is. Unless InstallSuccess was set beforehand, stopping therefore means
// failure, with the state showing the step that was reached.
void sl_updater_stop(SlUpdater* instance) {
    KELO_LOG_I(TAG, "Stopping event loop, state: %d", instance->bootloader_state);
    kelo_event_loop_stop(instance->event_loop);
}

// Searched by length: a zero byte (line noise after a reset or a rate switch)
// must not hide the text after it.
bool sl_updater_rx_contains(SlUpdater* instance, const char* text, size_t* at) {
    const char* data = kelo_string_get_cstr(instance->rx_string);
    size_t size = kelo_string_size(instance->rx_string);
    size_t length = strlen(text);
    // Written as a sum because size - length would wrap around for a buffer shorter than the text.
    for (size_t i = 0; i + length <= size; i++) {
        if (memcmp(data + i, text, length) == 0) {
            if (at)
                *at = i;
            return true;
        }
    }
    return false;
}

// A match empties the whole buffer, including anything after the text, so one prompt cannot be
// answered twice. Without a match the buffer stays, and a prompt split over two chunks is found
// when its second half arrives.
bool sl_updater_check_rx_for(SlUpdater* instance, const char* text) {
    if (!sl_updater_rx_contains(instance, text, nullptr))
        return false;
    kelo_string_reset(instance->rx_string);
    return true;
}

// Empties both stages, the stream buffer first, and forgets an earlier overflow that would
// otherwise fail the next chunk.
void sl_updater_clear_rx(SlUpdater* instance) {
    uint8_t scratch[32];
    while (kelo_stream_buffer_receive(instance->rx_buffer, scratch, sizeof(scratch), 0) > 0) {
    }
    instance->rx_overflow = false;
    kelo_string_reset(instance->rx_string);
}

// Sets a new deadline from now and starts the timer to match. Adding milliseconds to the tick
// count relies on one tick being one millisecond.
void sl_updater_watchdog_start(SlUpdater* instance, uint32_t period_ms) {
    instance->deadline_period = period_ms;
    instance->deadline = kelo_get_tick() + period_ms;
    kelo_event_loop_timer_start(instance->idle_timer, period_ms);
}

// Only progress restarts the watchdog: a peer that keeps talking without the
// awaited text still runs out of time.
void sl_updater_set_state(SlUpdater* instance, Si917BootloaderState state) {
    instance->bootloader_state = state;
    sl_updater_watchdog_start(instance, kIdleTimeoutMs);
}

// Runs the owner's callback directly on the loop's thread, in the middle of an upload step or a
// timer callback, so a slow callback delays the protocol.
void sl_updater_report(SlUpdater* instance, SlUpdaterProgressPhase phase, uint8_t percentage) {
    if (instance->progress_callback) {
        instance->progress_callback(phase, percentage, instance->progress_callback_context);
    }
}

// Copies the text from the version label up to, but not including, the last carriage return
// received. Returns false while the label or a carriage return after it is still to come, leaving
// the buffer intact for the next chunk.
bool sl_update_get_version(SlUpdater* instance) {
    size_t at;
    if (!sl_updater_rx_contains(instance, kVersion, &at))
        return false;
    const char* data = kelo_string_get_cstr(instance->rx_string);
    size_t size = kelo_string_size(instance->rx_string);
    size_t end = size;
    // Scans back from the end and stops with `end` one past the carriage return. For a label at 4
    // and the return at 30, `end` is 31 and characters 4 to 29 are copied.
    while (end > at && data[end - 1] != '\r')
        end--;
    if (end <= at)
        return false;
    kelo_string_reset(instance->bootloader_version);
    for (size_t i = at; i < end - 1; i++)
        kelo_string_push_back(instance->bootloader_version, data[i]);
    return true;
}

// The port ignores a new divider while it is enabled, so it is suspended
// around the change, once the last byte sent (a key of at most two bytes at
// 9600 baud or faster) has left the wire at the old rate.
void sl_updater_set_line_rate(SlUpdater* instance, uint32_t baud_rate) {
    KeloHalSerialHandle* handle = instance->serial_handle;
    // Two bytes of ten bits take about 2.1 ms at 9600 baud, so 3 ms covers the slowest case.
    kelo_delay_ms(3);
    kelo_hal_serial_suspend(handle);
    kelo_hal_serial_set_baud_rate(handle, baud_rate);
    kelo_hal_serial_resume(handle);
}

// The order matters: the menu key must leave at the old rate, and only then does this side switch,
// drop the noise and send the leader at the new rate. The detection then fine-tunes the divider
// and may block the loop for up to 13 seconds.
void sl_updater_change_baud_rate(SlUpdater* instance) {
    const SlUpdaterBaudeRate& rate = sl_updater_baudrate[instance->baud_throttle];
    KeloHalSerialHandle* handle = instance->serial_handle;
    sl_updater_send_byte(instance, rate.choice[0]);
    KELO_LOG_I(TAG, "UART Baud Rate speed request sent: %s", rate.choice);
    sl_updater_set_line_rate(instance, rate.baudrate);
    KELO_LOG_I(TAG, "Reference baud set %ld", (long)kelo_hal_serial_get_baud_rate(handle));
    // Whatever arrived around the switch is noise at one rate or the other.
    sl_updater_clear_rx(instance);
    sl_updater_send_byte(instance, 'U');
    if (kelo_hal_serial_set_auto_baud_rate(handle, KeloHalSerialAutoBaudRateMode0x55Frame,
                                           kAutoBaudTimeoutMs)) {
        KELO_LOG_I(TAG, "Baud rate auto set %ld", (long)kelo_hal_serial_get_baud_rate(handle));
    } else {
        // Not fatal: the attempt goes on at the nominal rate, and the watchdog ends it if the boot
        // loader never confirms.
        KELO_LOG_E(TAG, "Baud rate auto set failed");
        // A failed detection may leave a measured divider behind.
        sl_updater_set_line_rate(instance, rate.baudrate);
    }
    // The detection may block far longer than the watchdog's period.
    sl_updater_set_state(instance, Si917BootloaderStateChangeBaudRateNewLeader);
}

// Starts the wait for the verdict in two stages. The normal 3-second watchdog runs first; when it
// expires, the idle callback arms the install time-out. With a time-out of 60 seconds, an upload
// without a verdict fails about 63 seconds after this point.
void sl_updater_enter_wait_install(SlUpdater* instance) {
    KELO_LOG_I(TAG, "Kermit upload complete");
    instance->bootloader_state = Si917BootloaderStateWaitInstall;
    instance->install_timeout_armed = false;
    sl_updater_watchdog_start(instance, kIdleTimeoutMs);
    sl_updater_report(instance, SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL, 0);
}

// Feeds the received text to the sender one byte at a time, so that whatever
// follows the last acknowledgement stays for the install verdict.
bool sl_updater_kermit_step(SlUpdater* instance) {
    const char* data = kelo_string_get_cstr(instance->rx_string);
    size_t size = kelo_string_size(instance->rx_string);
    // Remembered to tell whether this chunk moved the transfer forward.
    uint8_t seq_before = instance->kermit->seq_counter;
    size_t used = 0;
    while (used < size && kermit_is_active(instance->kermit)) {
        uint8_t byte = static_cast<uint8_t>(data[used++]);
        if (!kermit_feed_serial_data(instance->kermit, &byte, 1)) {
            KELO_LOG_E(TAG, "Kermit error");
            // The unread text is left in place, since the caller stops the loop and the next
            // attempt clears it.
            return false;
        }
    }
    // Drops just the bytes given to the sender. The loop above ends as soon as the break is
    // acknowledged, so a verdict in the same chunk remains in the buffer.
    kelo_string_right(instance->rx_string, used);
    // Bytes that the sender takes without sending a new packet do not extend the deadline.
    if (instance->kermit->seq_counter != seq_before)
        sl_updater_watchdog_start(instance, kIdleTimeoutMs);
    if (!kermit_is_active(instance->kermit))
        sl_updater_enter_wait_install(instance);
    return true;
}

// On `prompt`, answers with the key `key` after `pause_ms` (logged as `what`)
// and moves on to `next`.
void sl_updater_answer(SlUpdater* instance, const char* prompt, uint32_t pause_ms, char key,
                       const char* what, Si917BootloaderState next) {
    // Until the prompt is complete nothing changes, and the watchdog keeps running from the last
    // step.
    if (!sl_updater_check_rx_for(instance, prompt))
        return;
    if (pause_ms > 0)
        kelo_delay_ms(pause_ms);
    sl_updater_send_byte(instance, key);
    KELO_LOG_I(TAG, "%s: %c", what, key);
    sl_updater_set_state(instance, next);
}

// Runs once for each batch of received text and advances at most one step, except from the end of
// the upload to the verdict. Steps that match a prompt discard the rest of the buffer, so each
// next prompt has to arrive after the key that asks for it.
void sl_updater_handle_rx(SlUpdater* instance) {
    bool nwp = instance->is_stack_image;
    switch (instance->bootloader_state) {
        case Si917BootloaderStateInit:
            sl_updater_answer(instance, kPromptLeader, 0, 'U', "Leader sent",
                              Si917BootloaderStateBoot);
            break;
        case Si917BootloaderStateBoot:
            if (instance->bootloader_mode == Si917BootloaderModeProbe) {
                if (sl_update_get_version(instance)) {
                    KELO_LOG_I(TAG, "Probe success");
                    // A probe has nothing to install, but this is the state that the run's result
                    // is taken from, so it stands for success here too.
                    instance->bootloader_state = Si917BootloaderStateInstallSuccess;
                    sl_updater_stop(instance);
                }
                break;
            }
            sl_updater_answer(instance, kPromptBaudEntry, 0, 'b',
                              "UART Baud Rate change request sent",
                              Si917BootloaderStateChangeBaudRate);
            break;
        case Si917BootloaderStateChangeBaudRate:
            if (sl_updater_check_rx_for(instance, kPromptBaudMenu))
                sl_updater_change_baud_rate(instance);
            break;
        case Si917BootloaderStateChangeBaudRateNewLeader:
        case Si917BootloaderStateChangeBaudRateSuccess:
            // Sent for every batch that arrives until the confirmation is found, so any received
            // text, even noise, prompts another leader.
            sl_updater_send_byte(instance, 'U');
            KELO_LOG_I(TAG, "New Leader sent: %c", 'U');
            if (sl_updater_check_rx_for(instance, kBaudConfirmed)) {
                KELO_LOG_I(TAG, "BL baud rate set to %ld",
                           (long)sl_updater_baudrate[instance->baud_throttle].baudrate);
                sl_updater_set_state(instance, Si917BootloaderStateSetImageType);
            }
            break;
        case Si917BootloaderStateSetImageType:
            sl_updater_answer(instance, kPromptCommand, 10, nwp ? 'B' : '4', "Image type set to",
                              Si917BootloaderStateSetImageSlot);
            break;
        case Si917BootloaderStateSetImageSlot:
            sl_updater_answer(instance, nwp ? kPromptNwpSlot : kPromptM4Slot, 0, nwp ? '0' : '1',
                              "Image slot set to", Si917BootloaderStateKermitInit);
            break;
        case Si917BootloaderStateKermitInit:
            if (sl_updater_check_rx_for(instance, nwp ? kPromptNwpSend : kPromptM4Send)) {
                KELO_LOG_W(TAG, "Kermit init");
                // Leaves KermitInit before starting, because kermit_start is a fatal check unless
                // the sender is idle; a repeated prompt can then no longer reach it.
                sl_updater_set_state(instance, Si917BootloaderStateKermitSend);
                if (!kermit_start(instance->kermit, kKermitTimeoutSeconds)) {
                    KELO_LOG_E(TAG, "Kermit error");
                    sl_updater_stop(instance);
                }
            }
            break;
        case Si917BootloaderStateKermitSend:
            if (!sl_updater_kermit_step(instance)) {
                sl_updater_stop(instance);
                break;
            }
            // Still uploading: the text must not be searched for a verdict before the sender has
            // finished with it.
            if (instance->bootloader_state != Si917BootloaderStateWaitInstall)
                break;
            // The verdict may have come in the same chunk as the last answer.
            [[fallthrough]];
        case Si917BootloaderStateWaitInstall:
            if (sl_updater_check_rx_for(instance, kInstallSuccess)) {
                KELO_LOG_W(TAG, "Install success");
                instance->bootloader_state = Si917BootloaderStateInstallSuccess;
                sl_updater_stop(instance);
            } else if (sl_updater_check_rx_for(instance, kInstallFailed)) {
                KELO_LOG_E(TAG, "Install failed");
                instance->bootloader_state = Si917BootloaderStateInstallFail;
                sl_updater_stop(instance);
            }
            break;
        case Si917BootloaderStateInstallSuccess:
        // Text handled after the verdict only repeats the stop, so the result stays as decided.
        case Si917BootloaderStateInstallFail:
            sl_updater_stop(instance);
            break;
        default:
            KELO_LOG_E(TAG, "Invalid state: %d", instance->bootloader_state);
            sl_updater_stop(instance);
            break;
    }
    // Unmatched text never grows without bound.
    size_t size = kelo_string_size(instance->rx_string);
    // With 300 characters left over, the oldest 45 go and the last 255 stay.
    if (size > kRxKeep)
        kelo_string_right(instance->rx_string, size - kRxKeep);
}

// Runs in interrupt context, so it only moves bytes and records a lost one. The zero time-out on
// the send keeps it from blocking.
void sl_updater_serial_irq_callback(KeloHalSerialHandle* handle, uint32_t events, void* context) {
    SlUpdater* instance = static_cast<SlUpdater*>(context);
    kelo_check(handle == instance->serial_handle);
    if (!(events & KeloHalSerialRxEventData))
        return;
    // Drain the FIFO even when the buffer is full; the loop then fails the
    // attempt instead of the device halting here.
    while (kelo_hal_serial_rx_available(handle)) {
        uint8_t byte = kelo_hal_serial_rx(handle);
        if (kelo_stream_buffer_send(instance->rx_buffer, &byte, 1, 0) != 1)
            instance->rx_overflow = true;
    }
}

void sl_updater_rx_buffer_callback(KeloEventLoopObject* object, void* context) {
    SlUpdater* instance = static_cast<SlUpdater*>(context);
    kelo_check(object == instance->rx_buffer);
    uint8_t chunk[64];
    size_t n;
    // Empties the stream buffer fully before any matching, so the state machine sees all the text
    // received so far at once.
    while ((n = kelo_stream_buffer_receive(instance->rx_buffer, chunk, sizeof(chunk), 0)) > 0) {
        for (size_t i = 0; i < n; i++)
            kelo_string_push_back(instance->rx_string, static_cast<char>(chunk[i]));
    }
    // A lost byte could sit inside a prompt or a Kermit packet, so the attempt ends here rather
    // than working on damaged text.
    if (instance->rx_overflow) {
        KELO_LOG_E(TAG, "Receive buffer overflow");
        sl_updater_stop(instance);
        return;
    }
    sl_updater_handle_rx(instance);
}

uint32_t sl_updater_watchdog_remaining(const SlUpdater* instance) {
    // The signed difference survives the tick counter's wrap: with the deadline at 0x10 and the
    // tick at 0xFFFFFFF0, 32 ticks remain. A deadline already passed gives a negative value,
    // returned as 0.
    int32_t remaining = static_cast<int32_t>(instance->deadline - kelo_get_tick());
    return remaining > 0 ? static_cast<uint32_t>(remaining) : 0;
}

// Decides by the deadline whether the timer's wake-up counts. It can re-arm for the rest of the
// wait, switch once from the normal watchdog to the install time-out, or end the attempt.
void sl_update_idle_timer_callback(void* context) {
    SlUpdater* instance = static_cast<SlUpdater*>(context);
    uint32_t remaining = sl_updater_watchdog_remaining(instance);
    if (remaining > 0) {
        // Only the timer is restarted. Calling the watchdog start here would push the deadline
        // forward, and deadline_period must keep its full length for the progress percentage.
        kelo_event_loop_timer_start(instance->idle_timer, remaining);
        return;
    }
    const bool installing = instance->bootloader_state == Si917BootloaderStateWaitInstall;
    if (installing && !instance->install_timeout_armed) {
        // Set before the restart so that the next expiry falls through to the stop below.
        instance->install_timeout_armed = true;
        KELO_LOG_I(TAG, "Setting install timeout to %d seconds", instance->install_timeout_seconds);
        sl_updater_watchdog_start(instance, instance->install_timeout_seconds * 1000u);
        return;
    }
    KELO_LOG_W(TAG, "Watchdog expired");
    // The periodic watchdog has reloaded: the install share reads 0 again.
    if (installing)
        sl_updater_report(instance, SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL, 0);
    // The state is left untouched, so the attempt returns false and the state getter shows where
    // it stalled.
    kelo_event_loop_stop(instance->event_loop);
}

// Reports how much of the install time-out has passed, as the boot loader gives no progress of its
// own that is read here. Silent during the first 3 seconds after the upload.
void sl_updater_tick(void* context) {
    SlUpdater* instance = static_cast<SlUpdater*>(context);
    if (instance->bootloader_state != Si917BootloaderStateWaitInstall ||
        !instance->install_timeout_armed)
        return;
    uint32_t period = instance->deadline_period;
    // An install time-out of 0 seconds gives a period of 0, which would divide by zero below.
    if (period == 0)
        return;
    uint32_t remaining = sl_updater_watchdog_remaining(instance);
    if (remaining > period)
        remaining = period;
    // With a period of 60000 and 45000 remaining this is 15000 * 100 / 60000 = 25. The longest
    // period, 255000 ms, times 100 still fits in 32 bits.
    sl_updater_report(instance, SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL,
                      static_cast<uint8_t>((period - remaining) * 100u / period));
}

// Called by the sender when it needs more file data, so upload progress follows what has been read
// and not what the boot loader has acknowledged.
int32_t kermit_src_file_read(void* context, uint8_t* buffer, int32_t length) {
    SlUpdater* instance = static_cast<SlUpdater*>(context);
    size_t read = storage_file_read(instance->firmware_file, buffer, static_cast<size_t>(length));
    // Checked before the count is used, because a failed read returning 0 would look like the end
    // of the file.
    if (storage_file_get_error(instance->firmware_file) != FSE_OK) {
        KELO_LOG_E(TAG, "Firmware read failed: %s",
                   storage_error_get_desc(storage_file_get_error(instance->firmware_file)));
        return -1;
    }
    if (read > 0 && instance->progress_callback) {
        uint64_t position = storage_file_tell(instance->firmware_file);
        uint64_t size = storage_file_size(instance->firmware_file);
        // The added 1 avoids dividing by zero for an empty file and keeps the result below 100: at
        // the end of a 999-byte file it is 99900 / 1000 = 99.
        sl_updater_report(instance, SL_UPDATER_PROGRESS_PHASE_UPLOADING,
                          static_cast<uint8_t>(position * 100u / (size + 1)));
    }
    return static_cast<int32_t>(read);
}

int32_t kermit_comms_send(void* context, const uint8_t* buffer, int32_t length) {
    SlUpdater* instance = static_cast<SlUpdater*>(context);
    KELO_LOG_T(TAG, "Sending %d bytes", (int)length);
    return static_cast<int32_t>(kelo_hal_serial_tx(instance->serial_handle, buffer,
                                                   static_cast<size_t>(length), KeloWaitForever));
}

// Gives the sender the total to compare with its own byte count, so a file that ends early fails
// the transfer.
int64_t kermit_src_file_size(void* context) {
    return static_cast<int64_t>(storage_file_size(static_cast<SlUpdater*>(context)->firmware_file));
}

const kermit_io_t kermit_io = {kermit_src_file_read, kermit_comms_send, kermit_src_file_size};

// One complete attempt, shared by upload and probe: prepare, take the port, run the loop until
// something stops it, then undo the port setup in reverse. Blocks the calling thread throughout.
bool sl_update_inner_run(SlUpdater* instance, Si917BootloaderMode mode, uint8_t baud_throttle) {
    // A throttle past the end of the table uses the last row.
    instance->baud_throttle =
        baud_throttle < SL_UPDATER_BAUDRATE_COUNT ? baud_throttle : SL_UPDATER_BAUDRATE_COUNT - 1;
    // Returns the sender to idle, which kermit_start requires, even when the previous attempt
    // failed halfway.
    kermit_reset_state(instance->kermit);
    // Nothing from an earlier attempt may match in this one.
    sl_updater_clear_rx(instance);
    instance->bootloader_mode = mode;
    sl_updater_set_state(instance, Si917BootloaderStateInit);

    instance->serial_handle = kelo_hal_serial_control_acquire(KeloHalSerialIdUsart2);
    if (!instance->serial_handle) {
        KELO_LOG_E(TAG, "Serial port busy");
        // The state change above has already started the watchdog, and no loop will run to use it.
        kelo_event_loop_timer_stop(instance->idle_timer);
        return false;
    }
    kelo_hal_serial_init(instance->serial_handle, kBootBaudRate);
    // Installed after serial_handle is set, because the interrupt handler checks its handle
    // against that field, and before the reset below, so early boot loader output is caught.
    kelo_hal_serial_set_callback(instance->serial_handle, nullptr, sl_updater_serial_irq_callback,
                                 instance);
    kelo_hal_serial_async_rx_start(instance->serial_handle, false);

    kelo_hal_power_reset_917(true);
    sl_updater_send_byte(instance, 0x00);

    kelo_event_loop_run(instance->event_loop);
    bool result = instance->bootloader_state == Si917BootloaderStateInstallSuccess;
    kelo_event_loop_timer_stop(instance->idle_timer);

    kelo_hal_power_reset_917(false);
    kelo_hal_serial_async_rx_stop(instance->serial_handle);
    kelo_hal_serial_set_callback(instance->serial_handle, nullptr, nullptr, nullptr);
    kelo_hal_serial_control_release(instance->serial_handle);
    // Cleared last, once the callback is gone, so the handler's check cannot meet a null handle.
    // From here a new attempt is allowed.
    instance->serial_handle = nullptr;
    return result;
}

}  // namespace

extern "C" {

SlUpdater* sl_updater_alloc(void) {
    KELO_LOG_I(TAG, "Starting");
    // Zeroed memory gives a new updater no progress callback, no serial handle and no armed
    // time-out.
    SlUpdater* instance = static_cast<SlUpdater*>(calloc(1, sizeof(SlUpdater)));
    instance->event_loop = kelo_event_loop_alloc();
    instance->rx_buffer = kelo_stream_buffer_alloc(kRxBufferSize, 1);
    instance->rx_string = kelo_string_alloc();
    instance->bootloader_version = kelo_string_alloc();
    instance->install_timeout_seconds = 1;
    instance->storage = static_cast<Storage*>(kelo_record_open(RECORD_STORAGE));
    instance->firmware_file = storage_file_alloc(instance->storage);
    instance->kermit = kermit_alloc(&kermit_io, instance);
    instance->idle_timer =
        kelo_event_loop_timer_alloc(instance->event_loop, sl_update_idle_timer_callback,
                                    KeloEventLoopTimerTypePeriodic, instance);
    kelo_event_loop_subscribe_stream_buffer(instance->event_loop, instance->rx_buffer,
                                            KeloEventLoopEventIn, sl_updater_rx_buffer_callback,
                                            instance);
    // The tick stays active for the updater's whole life; its callback returns at once outside the
    // install wait.
    kelo_event_loop_tick_set(instance->event_loop, kTickMs, sl_updater_tick, instance);
    return instance;
}

// The tick, timer and buffer subscription are detached before the loop and the buffer they refer
// to are freed, and the file goes before the storage record it came from is closed.
void sl_updater_free(SlUpdater* instance) {
    kelo_check(instance);
    kelo_event_loop_tick_set(instance->event_loop, 0, nullptr, nullptr);
    kelo_event_loop_timer_free(instance->idle_timer);
    kelo_event_loop_unsubscribe(instance->event_loop, instance->rx_buffer);
    kelo_string_free(instance->rx_string);
    kelo_string_free(instance->bootloader_version);
    kelo_stream_buffer_free(instance->rx_buffer);
    kelo_event_loop_free(instance->event_loop);
    kermit_free(instance->kermit);
    storage_file_free(instance->firmware_file);
    kelo_record_close(RECORD_STORAGE);
    free(instance);
    KELO_LOG_I(TAG, "Stopped");
}

// The context is kept as given and must stay valid for as long as the callback is set. A null
// callback turns reporting off.
void sl_updater_set_progress_callback(SlUpdater* instance, SlUpdaterProgressCallback callback,
                                      void* context) {
    kelo_check(instance);
    instance->progress_callback = callback;
    instance->progress_callback_context = context;
}

// Uploads one file and waits for the install verdict, returning true only for a reported success.
// `is_stack_image` selects the menu keys and prompts: 'B' then '0' for the stack image, '4' then
// '1' otherwise.
bool sl_updater_run(SlUpdater* instance, const char* firmware_path, bool is_stack_image,
                    uint8_t install_timeout_seconds, uint8_t baud_throttle) {
    kelo_check(instance && firmware_path);
    // Starting an attempt from inside another one, such as from the progress callback, is a fatal
    // check.
    kelo_check(!instance->serial_handle);
    kelo_check(baud_throttle <= kMaxBaudThrottle);
    instance->is_stack_image = is_stack_image;
    instance->install_timeout_seconds = install_timeout_seconds;
    // On this failure no attempt starts, so the state getter still shows the previous one.
    if (!storage_file_open(instance->firmware_file, firmware_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        KELO_LOG_E(TAG, "Failed to open firmware file");
        return false;
    }
    bool result = sl_update_inner_run(instance, Si917BootloaderModeDefault, baud_throttle);
    // Closed after success and failure alike, so the same file object can be opened again by the
    // next run.
    storage_file_close(instance->firmware_file);
    return result;
}

// Resets into the boot loader just to read its version. It needs no file, because the probe mode
// stops at the version line, before the baud rate menu and the upload.
bool sl_updater_probe(SlUpdater* instance, uint8_t baud_throttle) {
    kelo_check(instance);
    kelo_check(!instance->serial_handle);
    kelo_check(baud_throttle <= kMaxBaudThrottle);
    // A failed probe therefore leaves an empty version, not the one from an earlier probe.
    kelo_string_reset(instance->bootloader_version);
    return sl_update_inner_run(instance, Si917BootloaderModeProbe, baud_throttle);
}

// The text belongs to the updater: it is empty until a probe succeeds, and the pointer should not
// be kept across the next probe or the free.
const char* sl_updater_get_bootloader_version(const SlUpdater* instance) {
    kelo_check(instance);
    return kelo_string_get_cstr(instance->bootloader_version);
}

// After a failed attempt this is the step it had reached, for example KermitSend when the upload
// broke off. InstallSuccess also follows a successful probe.
Si917BootloaderState sl_updater_get_state(const SlUpdater* instance) {
    kelo_check(instance);
    return instance->bootloader_state;
}

}  // extern "C"
