// SDMMC1 register map of the STM32U5 (from the reference manual) for the
// card driver and its low-layer functions.
#pragma once

#include <stdint.h>

// The register names below are byte offsets to add to this base. SDMMC1_SIZE covers the whole
// block, so the highest offset used here, 0x80, lies inside it.
#define SDMMC1_BASE 0x420C8000u
#define SDMMC1_SIZE 0x400u
#define SDMMC1_IRQN 78

#define SDMMC_POWER 0x00u
#define SDMMC_CLKCR 0x04u
#define SDMMC_ARGR 0x08u
#define SDMMC_CMDR 0x0Cu
#define SDMMC_RESPCMDR 0x10u
#define SDMMC_RESP1R 0x14u
#define SDMMC_RESP2R 0x18u
#define SDMMC_RESP3R 0x1Cu
#define SDMMC_RESP4R 0x20u
#define SDMMC_DTIMER 0x24u
#define SDMMC_DLENR 0x28u
#define SDMMC_DCTRL 0x2Cu
#define SDMMC_DCNTR 0x30u
// STAR, ICR and MASKR share bit positions, so one SDMMC_STA_* mask can test a flag, clear it or
// enable its interrupt.
#define SDMMC_STAR 0x34u
#define SDMMC_ICR 0x38u
#define SDMMC_MASKR 0x3Cu
#define SDMMC_ACKTIMER 0x40u
#define SDMMC_IDMACTRLR 0x50u
#define SDMMC_IDMABSIZER 0x54u
// The DMA takes word-aligned addresses only: bits 0 and 1 of this register are always 0.
#define SDMMC_IDMABASER 0x58u
#define SDMMC_FIFOR 0x80u

// POWER
#define SDMMC_POWER_PWRCTRL_MASK 0x3u
#define SDMMC_POWER_PWRCTRL_ON 0x3u

// CLKCR
#define SDMMC_CLKCR_CLKDIV_MASK 0x3FFu
// CLKDIV above is a 10-bit divider: the card clock is kernel / (2 * div), and 0 passes the kernel
// clock through.
#define SDMMC_CLKCR_PWRSAV (1u << 12)
#define SDMMC_CLKCR_WIDBUS_POS 14u
// A 1-bit bus is the field value 0 and has no macro, so clear this mask before setting a wider
// bus.
#define SDMMC_CLKCR_WIDBUS_MASK (3u << 14)
#define SDMMC_CLKCR_WIDBUS_4 (1u << 14)
#define SDMMC_CLKCR_WIDBUS_8 (2u << 14)
#define SDMMC_CLKCR_NEGEDGE (1u << 16)
#define SDMMC_CLKCR_HWFC_EN (1u << 17)
#define SDMMC_CLKCR_DDR (1u << 18)
#define SDMMC_CLKCR_BUSSPEED (1u << 19)

// CMDR
#define SDMMC_CMDR_CMDINDEX_MASK 0x3Fu
// Marks a command that starts the data path itself; DTEN then stays 0 in DCTRL.
#define SDMMC_CMDR_CMDTRANS (1u << 6)
#define SDMMC_CMDR_CMDSTOP (1u << 7)
#define SDMMC_CMDR_WAITRESP_POS 8u
#define SDMMC_CMDR_WAITRESP_MASK (3u << 8)
#define SDMMC_CMDR_WAITRESP_SHORT (1u << 8)
// For responses that carry no valid CRC, such as the OCR; a checked short response would report
// CCRCFAIL there.
#define SDMMC_CMDR_WAITRESP_SHORT_NOCRC (2u << 8)
#define SDMMC_CMDR_WAITRESP_LONG (3u << 8)
// Writing CMDR with this bit starts the command, so ARGR must be loaded first.
#define SDMMC_CMDR_CPSMEN (1u << 12)

// DCTRL
#define SDMMC_DCTRL_DTEN (1u << 0)
// Set for card to host, clear for host to card.
#define SDMMC_DCTRL_DTDIR (1u << 1)
// The field holds log2 of the block size: 512 bytes gives 9, written as 0x90.
#define SDMMC_DCTRL_DBLOCKSIZE_POS 4u
#define SDMMC_DCTRL_DBLOCKSIZE_MASK (0xFu << 4)
#define SDMMC_DCTRL_FIFORST (1u << 13)

// STAR / ICR / MASKR bit positions
#define SDMMC_STA_CCRCFAIL (1u << 0)
#define SDMMC_STA_DCRCFAIL (1u << 1)
#define SDMMC_STA_CTIMEOUT (1u << 2)
#define SDMMC_STA_DTIMEOUT (1u << 3)
#define SDMMC_STA_TXUNDERR (1u << 4)
#define SDMMC_STA_RXOVERR (1u << 5)
#define SDMMC_STA_CMDREND (1u << 6)
#define SDMMC_STA_CMDSENT (1u << 7)
#define SDMMC_STA_DATAEND (1u << 8)
#define SDMMC_STA_DHOLD (1u << 9)
#define SDMMC_STA_DBCKEND (1u << 10)
#define SDMMC_STA_DABORT (1u << 11)
// A live state, not a sticky flag: it follows the hardware and cannot be cleared through ICR.
#define SDMMC_STA_DPSMACT (1u << 12)
#define SDMMC_STA_CPSMACT (1u << 13)
#define SDMMC_STA_TXFIFOHE (1u << 14)
#define SDMMC_STA_RXFIFOHF (1u << 15)
#define SDMMC_STA_TXFIFOF (1u << 16)
#define SDMMC_STA_RXFIFOF (1u << 17)
#define SDMMC_STA_TXFIFOE (1u << 18)
#define SDMMC_STA_RXFIFOE (1u << 19)
#define SDMMC_STA_BUSYD0 (1u << 20)
#define SDMMC_STA_BUSYD0END (1u << 21)
#define SDMMC_STA_IDMATE (1u << 27)
#define SDMMC_STA_IDMABTC (1u << 28)

// Flags cleared by software through ICR (the sticky ones).
#define SDMMC_STATIC_FLAGS                                                               \
    (SDMMC_STA_CCRCFAIL | SDMMC_STA_DCRCFAIL | SDMMC_STA_CTIMEOUT | SDMMC_STA_DTIMEOUT | \
     SDMMC_STA_TXUNDERR | SDMMC_STA_RXOVERR | SDMMC_STA_CMDREND | SDMMC_STA_CMDSENT |    \
     SDMMC_STA_DATAEND | SDMMC_STA_DHOLD | SDMMC_STA_DBCKEND | SDMMC_STA_DABORT |        \
     SDMMC_STA_BUSYD0END | SDMMC_STA_IDMATE | SDMMC_STA_IDMABTC)
// This group and the data group below are disjoint and together make up SDMMC_STATIC_FLAGS, so
// clearing command flags keeps a pending data result.
#define SDMMC_STATIC_CMD_FLAGS                                                         \
    (SDMMC_STA_CCRCFAIL | SDMMC_STA_CTIMEOUT | SDMMC_STA_CMDREND | SDMMC_STA_CMDSENT | \
     SDMMC_STA_BUSYD0END)
#define SDMMC_STATIC_DATA_FLAGS                                                         \
    (SDMMC_STA_DCRCFAIL | SDMMC_STA_DTIMEOUT | SDMMC_STA_TXUNDERR | SDMMC_STA_RXOVERR | \
     SDMMC_STA_DATAEND | SDMMC_STA_DHOLD | SDMMC_STA_DBCKEND | SDMMC_STA_DABORT |       \
     SDMMC_STA_IDMATE | SDMMC_STA_IDMABTC)

// IDMACTRLR
#define SDMMC_IDMACTRLR_IDMAEN (1u << 0)

// Card status (R1) bits.
#define SD_R1_OUT_OF_RANGE (1u << 31)
#define SD_R1_ADDRESS_ERROR (1u << 30)
#define SD_R1_BLOCK_LEN_ERR (1u << 29)
#define SD_R1_ERASE_SEQ_ERR (1u << 28)
#define SD_R1_BAD_ERASE_PARAM (1u << 27)
#define SD_R1_WP_VIOLATION (1u << 26)
#define SD_R1_LOCK_UNLOCK_FAILED (1u << 24)
#define SD_R1_COM_CRC_FAILED (1u << 23)
#define SD_R1_ILLEGAL_CMD (1u << 22)
#define SD_R1_CARD_ECC_FAILED (1u << 21)
#define SD_R1_CC_ERROR (1u << 20)
#define SD_R1_GENERAL_UNKNOWN_ERROR (1u << 19)
#define SD_R1_STREAM_READ_UNDERRUN (1u << 18)
#define SD_R1_STREAM_WRITE_OVERRUN (1u << 17)
#define SD_R1_CID_CSD_OVERWRITE (1u << 16)
#define SD_R1_WP_ERASE_SKIP (1u << 15)
#define SD_R1_CARD_ECC_DISABLED (1u << 14)
#define SD_R1_ERASE_RESET (1u << 13)
#define SD_R1_CURRENT_STATE_POS 9u
// Example: status 0x900 gives (0x900 >> 9) & 0xF = 4, SdCardStateTransfer, with READY_FOR_DATA
// also set.
#define SD_R1_CURRENT_STATE_MASK (0xFu << 9)
#define SD_R1_READY_FOR_DATA (1u << 8)
#define SD_R1_SWITCH_ERROR (1u << 7)
#define SD_R1_APP_CMD (1u << 5)
#define SD_R1_AKE_SEQ_ERROR (1u << 3)
// Covers the error bits named above except SD_R1_SWITCH_ERROR (bit 7), which has to be tested
// separately after a switch command.
#define SD_R1_ERRORBITS 0xFDFFE008u
