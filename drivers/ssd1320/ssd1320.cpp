#include "ssd1320.h"

#include "kelo/check.h"
#include "kelo/kernel.h"
#include "kelo_hal_gpio.h"

namespace {

// The SPI layer does not use it; kept as the call's contract.
constexpr uint32_t kTimeoutMs = 100;
constexpr size_t kClearChunk = 32;

KeloHalSpiBusHandle* const handle = &kelo_hal_spi_bus_handle_back_display;

// Columns 0-79 (two pixels each), rows 0-159, in horizontal addressing.
const uint8_t window[] = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};

// Acquire, the window with D/C low, then D/C high for data; the caller
// transmits and releases.
void begin_frame() {
    kelo_hal_spi_acquire(handle);
    kelo_hal_gpio_write(&gpio_back_display_dc, false);
    kelo_hal_spi_bus_tx(handle, window, sizeof window, kTimeoutMs);
    kelo_hal_gpio_write(&gpio_back_display_dc, true);
}

// The frame, unless `between_frames` and the frame line is low. The line is
// read after the window command, so that nothing but the first data byte lies
// between the check and the memory.
bool draw(const uint8_t* buf, bool between_frames) {
    kelo_check(buf != nullptr);
    begin_frame();
    const bool send = !between_frames || kelo_hal_gpio_read(&gpio_back_display_fr);
    if (send) {
        kelo_hal_spi_bus_tx(handle, buf, SSD1320_FRAME_SIZE, kTimeoutMs);
    }
    kelo_hal_spi_release(handle);
    return send;
}

}  // namespace

extern "C" {

const uint8_t ssd1320_init_table[66] = {
    0,
    0xAE,  // display off
    1,
    0xD5,
    0x22,  // clock divide ratio / oscillator
    1,
    0xA8,
    0x4F,  // multiplex ratio 80
    1,
    0xD3,
    0x78,  // display offset 120
    1,
    0xA2,
    0x00,  // start line 0
    0,
    0xA1,  // segment remap
    0,
    0xC0,  // COM scan direction
    1,
    0xDA,
    0x32,  // COM pins
    1,
    0x81,
    0x27,  // contrast
    1,
    0xBC,
    0x10,  // pre-charge voltage
    1,
    0xD9,
    0x42,  // pre-charge period
    1,
    0xDB,
    0x30,  // VCOMH
    1,
    0xAD,
    0x10,  // internal reference
    3,
    0xD8,
    0xD5,
    0xF0,
    0x21,
    15,
    0xBE,
    0x00,
    0x02,
    0x04,
    0x06,
    0x09,
    0x0D,
    0x11,
    0x15,
    0x19,
    0x1E,
    0x24,
    0x2A,
    0x31,
    0x38,
    0x3F,  // grey-scale table
    1,
    0x20,
    0x00,  // horizontal addressing
    0,
    0xA4,  // display follows memory
    0,
    0xA6,  // not inverted
    SSD1320_INIT_END,
};

void ssd1320_send_command(KeloHalSpiBusHandle* bus_handle, const uint8_t* command, size_t len) {
    kelo_check(bus_handle != nullptr && command != nullptr);
    kelo_hal_gpio_write(&gpio_back_display_dc, false);
    kelo_hal_spi_acquire(bus_handle);
    kelo_hal_spi_bus_tx(bus_handle, command, len, kTimeoutMs);
    kelo_hal_spi_release(bus_handle);
}

void ssd1320_send_init_sequence(const uint8_t* init_table, size_t table_len) {
    kelo_check(init_table != nullptr);
    size_t i = 0;
    for (;;) {
        kelo_check(i < table_len, "SSD1320 init table: no end marker");
        const uint8_t n = init_table[i];
        if (n == SSD1320_INIT_END) {
            return;
        }
        kelo_check(i + 1 < table_len, "SSD1320 init table: no end marker");
        if (n == SSD1320_INIT_DELAY) {
            kelo_delay_ms(init_table[i + 1]);
            i += 2;
            continue;
        }
        kelo_check(n <= SSD1320_INIT_RECORD_MAX, "SSD1320 init table: record too long");
        kelo_check(i + 2 + n <= table_len, "SSD1320 init table: no end marker");
        ssd1320_send_command(handle, &init_table[i + 1], n + 1u);
        i += n + 2u;
    }
}

void ssd1320_init(void) {
    kelo_hal_gpio_write(&gpio_back_display_vcc_en, false);
    kelo_hal_gpio_init_simple(&gpio_back_display_vcc_en, GpioModeOutputPushPull);
    kelo_hal_gpio_write(&gpio_back_display_dc, true);
    kelo_hal_gpio_init(&gpio_back_display_dc, GpioModeOutputPushPull, GpioPullUp, GpioSpeedLow);
    kelo_delay_ms(1);
    ssd1320_send_init_sequence(ssd1320_init_table, sizeof ssd1320_init_table);
    ssd1320_clear();
    kelo_hal_gpio_write(&gpio_back_display_vcc_en, true);
    kelo_delay_ms(5);
    ssd1320_sleep_mode(false);
    kelo_delay_ms(10);
}

void ssd1320_clear(void) {
    static const uint8_t zeros[kClearChunk] = {};
    begin_frame();
    for (size_t sent = 0; sent < SSD1320_FRAME_SIZE; sent += kClearChunk) {
        kelo_hal_spi_bus_tx(handle, zeros, kClearChunk, kTimeoutMs);
    }
    kelo_hal_spi_release(handle);
}

void ssd1320_draw(const uint8_t* buf) {
    (void)draw(buf, false);
}

bool ssd1320_draw_between_frames(const uint8_t* buf) {
    return draw(buf, true);
}

void ssd1320_set_contrast(uint8_t contrast) {
    const uint8_t command[] = {0x81, contrast};
    ssd1320_send_command(handle, command, sizeof command);
}

void ssd1320_sleep_mode(bool sleep) {
    const uint8_t command = sleep ? 0xAE : 0xAF;
    ssd1320_send_command(handle, &command, 1);
}

}  // extern "C"
