#include "kelo_hal_flash.h"

#include <mmio/mmio.h>
#include <string.h>

#include "kelo/base.h"
#include "kelo/check.h"
#include "kelo_hal_cortex.h"
#include "stm32u5.h"

namespace {

constexpr size_t kBase = 0x08000000u;
constexpr size_t kPageSize = 8192u;
constexpr uint32_t kBurstSize = 128u;
constexpr uint32_t kQuadWordSize = 16u;
constexpr uint32_t kWaitUs = 1000000u;
constexpr uint32_t kEraseWaitUs = 3000000u;
constexpr uint32_t kErrorFlags = FLASH_NSSR_OPERR | FLASH_NSSR_PROGERR | FLASH_NSSR_WRPERR |
                                 FLASH_NSSR_PGAERR | FLASH_NSSR_SIZERR | FLASH_NSSR_PGSERR;  // 0xFA
static_assert(kErrorFlags == 0xFAu, "error flags of the status register");

// KiB from the flash-size word; 0 when it is not readable.
uint32_t size_kib(void) {
    uint32_t kib = mmio_read16(FLASH_SIZE_DATA_REGISTER);
    // Callers turn the 0 into the layout of a 4 MiB part.
    return (kib == 0 || kib == 0xFFFFu) ? 0 : kib;
}

uint32_t pages_per_bank(void) {
    uint32_t kib = size_kib();
    // Two banks of 8 KiB pages need 16 KiB for each page index, so 2048 KiB gives 128 pages per
    // bank.
    return kib ? kib / 16u : 256u;
}

// Status reads between two looks at the timer: a few microseconds of
// resolution against limits of seconds, and a tight loop on the status alone
// (which the simulated board also recognises as waiting for the controller).
constexpr uint32_t kPollsPerTimerCheck = 128;

// Waits until `done(status)`, crashing with `message` once `timer` expires.
template <typename Done>
void wait_for(Done done, KeloHalCortexTimer timer, const char* message) {
    for (;;) {
        for (uint32_t i = 0; i < kPollsPerTimerCheck; i++) {
            if (done(mmio_read32(FLASH_NSSR)))
                return;
        }
        if (kelo_hal_cortex_timer_is_expired(timer))
            kelo_crash(message);
    }
}

// Waits while (status & mask) != 0 (or == 0 with `until_set`).
void wait_status(uint32_t mask, bool until_set, KeloHalCortexTimer timer, const char* message) {
    wait_for([mask, until_set](uint32_t sr) { return ((sr & mask) != 0) == until_set; }, timer,
             message);
}

void wait_clear(uint32_t mask, uint32_t timeout_us, const char* message) {
    wait_status(mask, false, kelo_hal_cortex_timer_get(timeout_us), message);
}

void store64(size_t address, const uint8_t* bytes) {
    uint32_t lo, hi;
    // memcpy allows a source of any alignment. The first four bytes go to the lower address.
    memcpy(&lo, bytes, 4);
    memcpy(&hi, bytes + 4, 4);
    mmio_write32(address, lo);
    mmio_write32(address + 4, hi);
}

}  // namespace

extern "C" {

size_t kelo_hal_flash_get_base(void) {
    return kBase;
}

size_t kelo_hal_flash_get_page_size(void) {
    return kPageSize;
}

size_t kelo_hal_flash_get_free_end_address(void) {
    uint32_t kib = size_kib();
    // Pages per bank times the 16 KiB that one page in each bank takes up: 1024 KiB gives 64 *
    // 16384, an end of 0x08100000. The end is exclusive.
    return kib ? kBase + (kib / 16u) * 16384u : 0x08400000u;
}

uint16_t kelo_hal_flash_get_page_count(void) {
    return (uint16_t)(pages_per_bank() * 2u);
}

int16_t kelo_hal_flash_get_page_number(size_t address) {
    if (address < kBase || address >= kelo_hal_flash_get_free_end_address())
        return -1;
    return (int16_t)((address - kBase) / kPageSize);
}

void kelo_hal_flash_unlock(void) {
    // Only a locked controller may be unlocked, so a nested or unbalanced unlock stops here.
    kelo_check(mmio_read32(FLASH_NSCR) & FLASH_NSCR_LOCK);
    // The controller accepts the keys only in this order; a wrong sequence keeps it locked until
    // the next reset.
    mmio_write32(FLASH_NSKEYR, FLASH_KEY1);
    mmio_write32(FLASH_NSKEYR, FLASH_KEY2);
    kelo_check(!(mmio_read32(FLASH_NSCR) & FLASH_NSCR_LOCK));
}

void kelo_hal_flash_lock(void) {
    mmio_set_bits32(FLASH_NSCR, FLASH_NSCR_LOCK);
    kelo_check(mmio_read32(FLASH_NSCR) & FLASH_NSCR_LOCK);
}

void kelo_hal_flash_ob_unlock(void) {
    // The option bytes have a second lock behind the main one, so kelo_hal_flash_unlock() must
    // have run first.
    kelo_check(!(mmio_read32(FLASH_NSCR) & FLASH_NSCR_LOCK));
    kelo_check(mmio_read32(FLASH_NSCR) & FLASH_NSCR_OPTLOCK);
    mmio_write32(FLASH_OPTKEYR, FLASH_OPTKEY1);
    mmio_write32(FLASH_OPTKEYR, FLASH_OPTKEY2);
    kelo_check(!(mmio_read32(FLASH_NSCR) & FLASH_NSCR_OPTLOCK));
}

void kelo_hal_flash_init(void) {
    if (!(mmio_read32(FLASH_OPTR) & FLASH_OPTR_PA15_PUPEN))
        return;
    KeloHalCortexTimer timer = kelo_hal_cortex_timer_get(kWaitUs);
    KELO_CRITICAL_ENTER();
    wait_status(FLASH_NSSR_BSY, false, timer, "BSY timeout");
    kelo_hal_flash_unlock();
    kelo_hal_flash_ob_unlock();
    mmio_clear_bits32(FLASH_OPTR, FLASH_OPTR_PA15_PUPEN);
    mmio_set_bits32(FLASH_NSCR, FLASH_NSCR_OPTSTRT);
    wait_status(FLASH_NSSR_BSY, false, timer, "BSY timeout: programming option bytes");
    kelo_check(!(mmio_read32(FLASH_NSSR) & (FLASH_NSSR_OPTWERR | FLASH_NSSR_PGSERR)));
    mmio_set_bits32(FLASH_NSCR, FLASH_NSCR_OBL_LAUNCH);
    kelo_hal_flash_lock();
    KELO_CRITICAL_EXIT();
    kelo_check(!(mmio_read32(FLASH_OPTR) & FLASH_OPTR_PA15_PUPEN));
}

void kelo_hal_flash_erase(uint16_t page) {
    // Checked at full width: a number reduced to 8 bits would erase a page of
    // the first 256, the vector table's among them.
    kelo_check(page < kelo_hal_flash_get_page_count());
    KELO_CRITICAL_ENTER();
    kelo_hal_flash_unlock();
    wait_clear(FLASH_NSSR_BSY, kWaitUs, "BSY timeout: Erase pre-op");

    uint32_t per_bank = pages_per_bank();
    bool bank2 = page >= per_bank;
    uint32_t in_bank = bank2 ? page - per_bank : page;
    mmio_clear_bits32(FLASH_NSCR, FLASH_NSCR_PNB_Msk | FLASH_NSCR_BKER);
    if (bank2)
        mmio_set_bits32(FLASH_NSCR, FLASH_NSCR_BKER);
    mmio_set_bits32(FLASH_NSCR, (in_bank << FLASH_NSCR_PNB_Pos) & FLASH_NSCR_PNB_Msk);
    mmio_set_bits32(FLASH_NSCR, FLASH_NSCR_PER);
    mmio_set_bits32(FLASH_NSCR, FLASH_NSCR_STRT);

    wait_clear(FLASH_NSSR_BSY, kEraseWaitUs, "erase timeout");
    kelo_check(
        !(mmio_read32(FLASH_NSSR) & (FLASH_NSSR_OPERR | FLASH_NSSR_WRPERR | FLASH_NSSR_PGSERR)));
    mmio_clear_bits32(FLASH_NSCR, FLASH_NSCR_PER);
    kelo_hal_flash_lock();
    KELO_CRITICAL_EXIT();
}

void kelo_hal_flash_program_quad_word_remainder(size_t page_start_addr,
                                                uint16_t bytes_programmed_total,
                                                const uint8_t* data, uint16_t total_length) {
    uint32_t count = bytes_programmed_total;
    while (count < total_length) {
        uint8_t block[kQuadWordSize];
        memset(block, 0xFF, sizeof(block));
        uint32_t available = total_length - count;
        memcpy(block, data + count, available < kQuadWordSize ? available : kQuadWordSize);

        wait_clear(FLASH_NSSR_BSY, kWaitUs, "BSY timeout: QW pre-write");
        if (mmio_read32(FLASH_NSSR) & FLASH_NSSR_WDW) {
            mmio_write32(FLASH_NSSR, kErrorFlags | FLASH_NSSR_EOP);
            wait_clear(FLASH_NSSR_WDW, kWaitUs, "WDW timeout: QW pre-write");
        }
        mmio_write32(FLASH_NSSR, kErrorFlags);
        mmio_set_bits32(FLASH_NSCR, FLASH_NSCR_PG);
        store64(page_start_addr + count, block);
        store64(page_start_addr + count + 8, block + 8);
        wait_clear(FLASH_NSSR_WDW, kWaitUs, "WDW timeout: QW write");
        wait_clear(FLASH_NSSR_BSY, kWaitUs, "BSY clear timeout: QW write");
        uint32_t sr = mmio_read32(FLASH_NSSR);
        if (sr & FLASH_NSSR_EOP)
            mmio_write32(FLASH_NSSR, FLASH_NSSR_EOP);
        kelo_check(!(sr & kErrorFlags), "error: QW write");
        mmio_clear_bits32(FLASH_NSCR, FLASH_NSCR_PG);
        count += kQuadWordSize;
    }
}

void kelo_hal_flash_program_page(uint16_t page, const uint8_t* data, uint16_t length) {
    kelo_check(page < kelo_hal_flash_get_page_count());
    kelo_check(data != nullptr);
    kelo_check(length >= 1u && length <= kPageSize);

    kelo_hal_flash_erase(page);

    KELO_CRITICAL_ENTER();
    kelo_hal_flash_unlock();
    size_t page_start = kBase + (size_t)page * kPageSize;
    uint16_t count = 0;
    uint32_t bursts = length / kBurstSize;
    for (uint32_t burst = 0; burst < bursts; burst++) {
        wait_clear(FLASH_NSSR_BSY, kWaitUs, "BSY timeout: Burst pre-op");
        kelo_check(!(mmio_read32(FLASH_NSSR) & FLASH_NSSR_WDW));
        mmio_write32(FLASH_NSSR, kErrorFlags);
        mmio_set_bits32(FLASH_NSCR, FLASH_NSCR_BWR | FLASH_NSCR_PG);
        for (uint32_t offset = 0; offset < kBurstSize; offset += 8) {
            store64(page_start + count + offset, data + count + offset);
        }
        wait_for([](uint32_t sr) { return (sr & FLASH_NSSR_BSY) || !(sr & FLASH_NSSR_WDW); },
                 kelo_hal_cortex_timer_get(kWaitUs), "BSY/WDW timeout: Burst write");
        wait_clear(FLASH_NSSR_BSY, kWaitUs, "BSY clear timeout: Burst write");
        uint32_t sr = mmio_read32(FLASH_NSSR);
        if (sr & FLASH_NSSR_EOP)
            mmio_write32(FLASH_NSSR, FLASH_NSSR_EOP);
        kelo_check(!(sr & kErrorFlags));
        mmio_clear_bits32(FLASH_NSCR, FLASH_NSCR_BWR | FLASH_NSCR_PG);
        count = (uint16_t)(count + kBurstSize);
    }
    mmio_clear_bits32(FLASH_NSCR, FLASH_NSCR_BWR);
    kelo_hal_flash_program_quad_word_remainder(page_start, count, data, length);
    mmio_clear_bits32(FLASH_NSCR, FLASH_NSCR_BWR | FLASH_NSCR_PG);
    kelo_hal_flash_lock();
    KELO_CRITICAL_EXIT();
}

}  // extern "C"
