// STM32U5 register addresses and bits used by the hardware layer (non-secure
// aliases), written from the reference manual. Only what the layer touches.
#pragma once

#include <stdint.h>

// --- Flash controller ------------------------------------------------------------
#define FLASH_R_BASE 0x40022000u
#define FLASH_ACR (FLASH_R_BASE + 0x00u)
#define FLASH_NSKEYR (FLASH_R_BASE + 0x08u)
#define FLASH_OPTKEYR (FLASH_R_BASE + 0x10u)
#define FLASH_NSSR (FLASH_R_BASE + 0x20u)
#define FLASH_NSCR (FLASH_R_BASE + 0x28u)
#define FLASH_OPTR (FLASH_R_BASE + 0x40u)
#define FLASH_KEY1 0x45670123u
#define FLASH_KEY2 0xCDEF89ABu
#define FLASH_OPTKEY1 0x08192A3Bu
#define FLASH_OPTKEY2 0x4C5D6E7Fu
#define FLASH_ACR_LATENCY_Msk 0xFu
#define FLASH_ACR_PRFTEN (1u << 8)
#define FLASH_NSSR_EOP (1u << 0)
#define FLASH_NSSR_OPERR (1u << 1)
#define FLASH_NSSR_PROGERR (1u << 3)
#define FLASH_NSSR_WRPERR (1u << 4)
#define FLASH_NSSR_PGAERR (1u << 5)
#define FLASH_NSSR_SIZERR (1u << 6)
#define FLASH_NSSR_PGSERR (1u << 7)
#define FLASH_NSSR_OPTWERR (1u << 13)
#define FLASH_NSSR_BSY (1u << 16)
#define FLASH_NSSR_WDW (1u << 17)
#define FLASH_NSCR_PG (1u << 0)
#define FLASH_NSCR_PER (1u << 1)
#define FLASH_NSCR_PNB_Pos 3u
#define FLASH_NSCR_PNB_Msk (0xFFu << 3)
#define FLASH_NSCR_BKER (1u << 11)
#define FLASH_NSCR_BWR (1u << 14)
#define FLASH_NSCR_STRT (1u << 16)
#define FLASH_NSCR_OPTSTRT (1u << 17)
#define FLASH_NSCR_OBL_LAUNCH (1u << 27)
#define FLASH_NSCR_OPTLOCK (1u << 30)
#define FLASH_NSCR_LOCK (1u << 31)
#define FLASH_OPTR_PA15_PUPEN (1u << 28)
#define FLASH_SIZE_DATA_REGISTER 0x0BFA07A0u

// --- RCC ---------------------------------------------------------------------------
#define RCC_BASE 0x46020C00u
#define RCC_CR (RCC_BASE + 0x00u)
#define RCC_ICSCR1 (RCC_BASE + 0x08u)
#define RCC_CFGR1 (RCC_BASE + 0x1Cu)
#define RCC_CFGR2 (RCC_BASE + 0x20u)
#define RCC_CFGR3 (RCC_BASE + 0x24u)
#define RCC_PLL1CFGR (RCC_BASE + 0x28u)
#define RCC_PLL2CFGR (RCC_BASE + 0x2Cu)
#define RCC_PLL3CFGR (RCC_BASE + 0x30u)
#define RCC_PLL1DIVR (RCC_BASE + 0x34u)
#define RCC_CIER (RCC_BASE + 0x50u)
#define RCC_CIFR (RCC_BASE + 0x54u)
#define RCC_CICR (RCC_BASE + 0x58u)
#define RCC_AHB1RSTR (RCC_BASE + 0x60u)
#define RCC_AHB2RSTR1 (RCC_BASE + 0x64u)
#define RCC_AHB2RSTR2 (RCC_BASE + 0x68u)
#define RCC_AHB3RSTR (RCC_BASE + 0x6Cu)
#define RCC_APB1RSTR1 (RCC_BASE + 0x74u)
#define RCC_APB1RSTR2 (RCC_BASE + 0x78u)
#define RCC_APB2RSTR (RCC_BASE + 0x7Cu)
#define RCC_APB3RSTR (RCC_BASE + 0x80u)
#define RCC_AHB1ENR (RCC_BASE + 0x88u)
#define RCC_AHB2ENR1 (RCC_BASE + 0x8Cu)
#define RCC_AHB2ENR2 (RCC_BASE + 0x90u)
#define RCC_AHB3ENR (RCC_BASE + 0x94u)
#define RCC_APB1ENR1 (RCC_BASE + 0x9Cu)
#define RCC_APB1ENR2 (RCC_BASE + 0xA0u)
#define RCC_APB2ENR (RCC_BASE + 0xA4u)
#define RCC_APB3ENR (RCC_BASE + 0xA8u)
#define RCC_AHB1SMENR (RCC_BASE + 0xB0u)
#define RCC_APB3SMENR (RCC_BASE + 0xD0u)
#define RCC_CCIPR1 (RCC_BASE + 0xE0u)
#define RCC_CCIPR2 (RCC_BASE + 0xE4u)
#define RCC_CCIPR3 (RCC_BASE + 0xE8u)
#define RCC_BDCR (RCC_BASE + 0xF0u)
#define RCC_CSR (RCC_BASE + 0xF4u)
#define RCC_CR_MSISON (1u << 0)
#define RCC_CR_MSISRDY (1u << 2)
#define RCC_CR_HSION (1u << 8)
#define RCC_CR_HSEON (1u << 16)
#define RCC_CR_HSERDY (1u << 17)
#define RCC_CR_PLL1ON (1u << 24)
#define RCC_CR_PLL1RDY (1u << 25)
#define RCC_CFGR1_SW_Msk 0x3u
#define RCC_CFGR1_SW_PLL1 0x3u
#define RCC_CFGR1_SWS_Pos 2u
#define RCC_CFGR2_HPRE_Msk 0xFu
#define RCC_CFGR2_HPRE_DIV2 0x8u
#define RCC_CFGR2_PPRE1_Msk (0x7u << 4)
#define RCC_CFGR2_PPRE2_Msk (0x7u << 8)
#define RCC_CFGR3_PPRE3_Msk (0x7u << 4)
#define RCC_PLL1CFGR_SRC_HSE 0x3u
#define RCC_PLL1CFGR_SRC_Msk 0x3u
#define RCC_PLL1CFGR_RGE_8_16 (0x3u << 2)
#define RCC_PLL1CFGR_M_Pos 8u
#define RCC_PLL1CFGR_M_Msk (0xFu << 8)
#define RCC_PLL1CFGR_MBOOST_Msk (0xFu << 12)
#define RCC_PLL1CFGR_PEN (1u << 16)
#define RCC_PLL1CFGR_REN (1u << 18)
#define RCC_PLL1DIVR_N_Msk 0x1FFu
#define RCC_PLL1DIVR_P_Pos 9u
#define RCC_PLL1DIVR_P_Msk (0x7Fu << 9)
#define RCC_PLL1DIVR_R_Pos 24u
#define RCC_CIFR_HSECSSF (1u << 10)
#define RCC_CICR_HSECSSC (1u << 10)
#define RCC_BDCR_LSEON (1u << 0)
#define RCC_BDCR_LSERDY (1u << 1)
#define RCC_BDCR_LSEDRV_Msk (0x3u << 3)
#define RCC_BDCR_LSECSSON (1u << 5)
#define RCC_BDCR_LSECSSD (1u << 6)
#define RCC_BDCR_LSESYSEN (1u << 7)
#define RCC_BDCR_RTCSEL_Msk (0x3u << 8)
#define RCC_BDCR_RTCSEL_LSE (0x1u << 8)
#define RCC_BDCR_LSESYSRDY (1u << 11)
#define RCC_BDCR_RTCEN (1u << 15)
#define RCC_BDCR_BDRST (1u << 16)
#define RCC_CCIPR1_SEL_SYSCLK 0x1u
#define RCC_CCIPR1_I2C1SEL_Msk (0x3u << 10)
#define RCC_CCIPR2_SAI1SEL_Msk (0x7u << 5)
#define RCC_CCIPR2_SAI1SEL_PLL1P (0x2u << 5)
#define RCC_CCIPR2_RNGSEL_Msk (0x3u << 12)
#define RCC_CCIPR2_SDMMCSEL (1u << 14)
#define RCC_CCIPR2_USART6SEL_Pos 16u
#define RCC_CCIPR2_OTGHSSEL_Msk (0x3u << 30)
// Bits of the peripherals the layer switches itself.
#define RCC_AHB3ENR_PWREN (1u << 2)
#define RCC_APB3ENR_RTCAPBEN (1u << 21)

// --- PWR ---------------------------------------------------------------------------
#define PWR_BASE 0x46020800u
#define PWR_VOSR (PWR_BASE + 0x0Cu)
#define PWR_SVMCR (PWR_BASE + 0x10u)
#define PWR_DBPR (PWR_BASE + 0x28u)
#define PWR_UCPDR (PWR_BASE + 0x2Cu)
#define PWR_VOSR_VOS_Msk (0x3u << 16)
#define PWR_VOSR_VOS_RANGE1 (0x3u << 16)
#define PWR_VOSR_VOSRDY (1u << 15)
#define PWR_VOSR_USBPWREN (1u << 19)
#define PWR_VOSR_USBBOOSTEN (1u << 20)
#define PWR_SVMCR_USV (1u << 28)
#define PWR_SVMCR_IO2SV (1u << 29)
#define PWR_DBPR_DBP (1u << 0)
#define PWR_UCPDR_UCPD_DBDIS (1u << 0)

// --- Instruction cache, SYSCFG, DBGMCU ------------------------------------------------
#define ICACHE_CR 0x40030400u
#define ICACHE_CR_EN (1u << 0)
#define ICACHE_CR_WAYSEL (1u << 2)
#define SYSCFG_BASE 0x46000400u
#define SYSCFG_FPUIMR (SYSCFG_BASE + 0x08u)
#define SYSCFG_OTGHSPHYCR (SYSCFG_BASE + 0x74u)
#define DBGMCU_CR 0xE0044004u
#define DBGMCU_CR_DBG_STOP (1u << 1)
#define DBGMCU_CR_DBG_STANDBY (1u << 2)

// --- RTC and TAMP -------------------------------------------------------------------
#define RTC_BASE 0x46007800u
#define RTC_TR (RTC_BASE + 0x00u)
#define RTC_DR (RTC_BASE + 0x04u)
#define RTC_ICSR (RTC_BASE + 0x0Cu)
#define RTC_PRER (RTC_BASE + 0x10u)
#define RTC_PRIVCFGR (RTC_BASE + 0x1Cu)
#define RTC_WPR (RTC_BASE + 0x24u)
#define RTC_ICSR_INIT (1u << 7)
#define RTC_ICSR_INITF (1u << 6)
#define RTC_ICSR_RSF (1u << 5)
#define TAMP_BASE 0x46007C00u
#define TAMP_SECCFGR (TAMP_BASE + 0x20u)
#define TAMP_PRIVCFGR (TAMP_BASE + 0x24u)
#define TAMP_BKP0R (TAMP_BASE + 0x100u)
#define BKPSRAM_BASE 0x40036400u

// --- RNG ---------------------------------------------------------------------------
#define RNG_CR 0x420C0800u
#define RNG_SR 0x420C0804u
#define RNG_DR 0x420C0808u
#define RNG_CR_RNGEN (1u << 2)
#define RNG_SR_DRDY (1u << 0)
#define RNG_SR_CECS (1u << 1)
#define RNG_SR_SECS (1u << 2)
#define RNG_SR_CEIS (1u << 5)
#define RNG_SR_SEIS (1u << 6)

// --- Cortex-M33 system control space ---------------------------------------------------
#define SCS_ICSR 0xE000ED04u
#define SCS_VTOR 0xE000ED08u
#define SCS_AIRCR 0xE000ED0Cu
#define SCS_CCR 0xE000ED14u
#define SCS_SHPR1 0xE000ED18u
#define SCS_SHPR3 0xE000ED20u
#define SCS_SHCSR 0xE000ED24u
#define SCS_CPACR 0xE000ED88u
#define SCS_DHCSR 0xE000EDF0u
#define SCS_DEMCR 0xE000EDFCu
#define SCS_AIRCR_VECTKEY (0x05FAu << 16)
#define SCS_AIRCR_PRIGROUP_Msk (0x7u << 8)
#define SCS_AIRCR_SYSRESETREQ (1u << 2)
#define SCS_SHCSR_MEMFAULTENA (1u << 16)
#define SCS_SHCSR_BUSFAULTENA (1u << 17)
#define SCS_SHCSR_USGFAULTENA (1u << 18)
#define SCS_DEMCR_TRCENA (1u << 24)
#define SCS_DEMCR_MON_EN (1u << 16)
#define NVIC_ISER0 0xE000E100u
#define NVIC_ICER0 0xE000E180u
#define NVIC_ISPR0 0xE000E200u
#define NVIC_ICPR0 0xE000E280u
#define NVIC_IPR0 0xE000E400u
#define SYSTICK_CTRL 0xE000E010u
#define SYSTICK_LOAD 0xE000E014u
#define SYSTICK_VAL 0xE000E018u
#define SYSTICK_CTRL_ENABLE (1u << 0)
#define SYSTICK_CTRL_TICKINT (1u << 1)
#define SYSTICK_CTRL_CLKSOURCE (1u << 2)
#define DWT_CTRL 0xE0001000u
#define DWT_CYCCNT 0xE0001004u
#define DWT_CTRL_CYCCNTENA (1u << 0)
#define MPU_TYPE 0xE000ED90u
#define MPU_CTRL 0xE000ED94u
#define MPU_RNR 0xE000ED98u
#define MPU_RBAR 0xE000ED9Cu
#define MPU_RLAR 0xE000EDA0u
#define MPU_MAIR0 0xE000EDC0u
#define MPU_MAIR1 0xE000EDC4u
#define MPU_CTRL_ENABLE (1u << 0)
#define MPU_CTRL_PRIVDEFENA (1u << 2)
#define NVIC_PRIO_BITS 4u

// Interrupt lines (device IRQ numbers).
#define IRQN_TAMP 4
#define IRQN_RCC 9
#define IRQN_EXTI0 11
#define IRQN_FPU 95

// --- GPIO and EXTI --------------------------------------------------------------------
#define GPIO_MODER 0x00u
#define GPIO_OTYPER 0x04u
#define GPIO_OSPEEDR 0x08u
#define GPIO_PUPDR 0x0Cu
#define GPIO_IDR 0x10u
#define GPIO_ODR 0x14u
#define GPIO_BSRR 0x18u
#define GPIO_AFRL 0x20u
#define GPIO_AFRH 0x24u
#define GPIO_BRR 0x28u
#define EXTI_BASE 0x46022000u
#define EXTI_RTSR1 (EXTI_BASE + 0x00u)
#define EXTI_FTSR1 (EXTI_BASE + 0x04u)
#define EXTI_RPR1 (EXTI_BASE + 0x0Cu)
#define EXTI_FPR1 (EXTI_BASE + 0x10u)
#define EXTI_EXTICR1 (EXTI_BASE + 0x60u)
#define EXTI_IMR1 (EXTI_BASE + 0x80u)
#define EXTI_EMR1 (EXTI_BASE + 0x84u)

// --- GPDMA1 ------------------------------------------------------------------------------
#define GPDMA1_BASE 0x40020000u
#define GPDMA_CH_CLBAR 0x00u
#define GPDMA_CH_CFCR 0x0Cu
#define GPDMA_CH_CSR 0x10u
#define GPDMA_CH_CCR 0x14u
#define GPDMA_CH_CTR1 0x40u
#define GPDMA_CH_CTR2 0x44u
#define GPDMA_CH_CBR1 0x48u
#define GPDMA_CH_CSAR 0x4Cu
#define GPDMA_CH_CDAR 0x50u
#define GPDMA_CH_CLLR 0x7Cu
// Upper half of the source address on the host, where addresses are 64-bit
// (reserved space on the chip, written only there).
#define GPDMA_CH_CSAR_HI 0x70u
#define GPDMA_CCR_EN (1u << 0)
#define GPDMA_CCR_RESET (1u << 1)
#define GPDMA_CCR_TCIE (1u << 8)
#define GPDMA_CCR_HTIE (1u << 9)
#define GPDMA_CCR_DTEIE (1u << 10)
#define GPDMA_CCR_ULEIE (1u << 11)
#define GPDMA_CCR_USEIE (1u << 12)
#define GPDMA_CCR_TOIE (1u << 14)
#define GPDMA_CCR_PRIO_Pos 22u
#define GPDMA_CSR_TCF (1u << 8)
#define GPDMA_CSR_HTF (1u << 9)
#define GPDMA_CSR_DTEF (1u << 10)
#define GPDMA_CSR_ULEF (1u << 11)
#define GPDMA_CSR_USEF (1u << 12)
#define GPDMA_CSR_TOF (1u << 14)
#define GPDMA_CTR1_SINC (1u << 3)
#define GPDMA_CTR1_DINC (1u << 19)
#define GPDMA_CTR2_DREQ (1u << 10)
#define GPDMA_CBR1_BNDT_Msk 0xFFFFu
#define GPDMA_REQ_SPI1_TX 7u

// --- USART ---------------------------------------------------------------------------------
#define USART_CR1 0x00u
#define USART_CR2 0x04u
#define USART_CR3 0x08u
#define USART_BRR 0x0Cu
#define USART_RQR 0x18u
#define USART_ISR 0x1Cu
#define USART_ICR 0x20u
#define USART_RDR 0x24u
#define USART_TDR 0x28u
#define USART_PRESC 0x2Cu
#define USART_CR1_UE (1u << 0)
#define USART_CR1_RE (1u << 2)
#define USART_CR1_TE (1u << 3)
#define USART_CR1_RXFNEIE (1u << 5)
#define USART_CR1_PEIE (1u << 8)
#define USART_CR1_PS (1u << 9)
#define USART_CR1_PCE (1u << 10)
#define USART_CR1_M0 (1u << 12)
#define USART_CR1_OVER8 (1u << 15)
#define USART_CR1_M1 (1u << 28)
#define USART_CR1_FIFOEN (1u << 29)
#define USART_CR2_STOP_Pos 12u
#define USART_CR2_STOP_Msk (0x3u << 12)
#define USART_CR2_ABREN (1u << 20)
#define USART_CR2_ABRMODE_Pos 21u
#define USART_CR2_ABRMODE_Msk (0x3u << 21)
#define USART_CR3_EIE (1u << 0)
#define USART_CR3_DMAR (1u << 6)
#define USART_CR3_DMAT (1u << 7)
#define USART_CR3_RTSE (1u << 8)
#define USART_CR3_CTSE (1u << 9)
#define USART_CR3_RXFTCFG_Msk (0x7u << 25)
#define USART_CR3_TXFTCFG_Msk (0x7u << 29)
#define USART_RQR_ABRRQ (1u << 0)
#define USART_RQR_RXFRQ (1u << 3)
#define USART_RQR_TXFRQ (1u << 4)
#define USART_ISR_PE (1u << 0)
#define USART_ISR_FE (1u << 1)
#define USART_ISR_NE (1u << 2)
#define USART_ISR_ORE (1u << 3)
#define USART_ISR_RXFNE (1u << 5)
#define USART_ISR_TC (1u << 6)
#define USART_ISR_TXFNF (1u << 7)
#define USART_ISR_ABRE (1u << 14)
#define USART_ISR_ABRF (1u << 15)
#define USART_ISR_TEACK (1u << 21)
#define USART_ISR_REACK (1u << 22)
#define USART_ISR_TXFE (1u << 23)
#define USART_ICR_PECF (1u << 0)
#define USART_ICR_FECF (1u << 1)
#define USART_ICR_NECF (1u << 2)
#define USART_ICR_ORECF (1u << 3)

// --- I2C -----------------------------------------------------------------------------------
#define I2C1_BASE 0x40005400u
#define I2C_CR1 0x00u
#define I2C_CR2 0x04u
#define I2C_OAR1 0x08u
#define I2C_OAR2 0x0Cu
#define I2C_TIMINGR 0x10u
#define I2C_ISR 0x18u
#define I2C_ICR 0x1Cu
#define I2C_RXDR 0x24u
#define I2C_TXDR 0x28u
#define I2C_CR1_PE (1u << 0)
#define I2C_CR1_ANFOFF (1u << 12)
#define I2C_CR1_NOSTRETCH (1u << 17)
#define I2C_CR1_GCEN (1u << 19)
#define I2C_CR2_SADD_Msk 0x3FFu
#define I2C_CR2_RD_WRN (1u << 10)
#define I2C_CR2_ADD10 (1u << 11)
#define I2C_CR2_START (1u << 13)
#define I2C_CR2_STOP (1u << 14)
#define I2C_CR2_NBYTES_Pos 16u
#define I2C_CR2_NBYTES_Msk (0xFFu << 16)
#define I2C_CR2_RELOAD (1u << 24)
#define I2C_CR2_AUTOEND (1u << 25)
#define I2C_ISR_TXE (1u << 0)
#define I2C_ISR_TXIS (1u << 1)
#define I2C_ISR_RXNE (1u << 2)
#define I2C_ISR_NACKF (1u << 4)
#define I2C_ISR_STOPF (1u << 5)
#define I2C_ISR_TC (1u << 6)
#define I2C_ISR_TCR (1u << 7)
#define I2C_ISR_BERR (1u << 8)
#define I2C_ISR_ARLO (1u << 9)
#define I2C_ISR_OVR (1u << 10)
#define I2C_ISR_BUSY (1u << 15)
#define I2C_ICR_ALL 0x3F38u

// --- SPI -----------------------------------------------------------------------------------
#define SPI1_BASE 0x40013000u
#define SPI_CR1 0x00u
#define SPI_CR2 0x04u
#define SPI_CFG1 0x08u
#define SPI_CFG2 0x0Cu
#define SPI_SR 0x14u
#define SPI_IFCR 0x18u
#define SPI_TXDR 0x20u
#define SPI_CR1_SPE (1u << 0)
#define SPI_CR1_CSTART (1u << 9)
#define SPI_CR1_SSI (1u << 12)
#define SPI_SR_TXP (1u << 1)
#define SPI_SR_OVR (1u << 6)
#define SPI_SR_TXC (1u << 12)
#define SPI_IFCR_OVRC (1u << 6)
#define SPI_CFG1_DSIZE_8 0x7u
#define SPI_CFG1_TXDMAEN (1u << 15)
// The divider is 2 to the power of the field plus one, so 0 divides by 2 and 2 divides by 8.
#define SPI_CFG1_MBR_Pos 28u
#define SPI_CFG2_COMM_TX (0x1u << 17)
#define SPI_CFG2_MASTER (1u << 22)
#define SPI_CFG2_LSBFRST (1u << 23)
#define SPI_CFG2_CPHA (1u << 24)
#define SPI_CFG2_CPOL (1u << 25)
#define SPI_CFG2_SSM (1u << 26)
#define SPI_CFG2_AFCNTR (1u << 31)

// --- SAI1 ----------------------------------------------------------------------------------
#define SAI1_BASE 0x40015400u
#define SAI_GCR (SAI1_BASE + 0x00u)
#define SAI_ACR1 (SAI1_BASE + 0x04u)
#define SAI_ACR2 (SAI1_BASE + 0x08u)
#define SAI_AFRCR (SAI1_BASE + 0x0Cu)
#define SAI_ASLOTR (SAI1_BASE + 0x10u)
#define SAI_PDMCR (SAI1_BASE + 0x44u)
#define SAI_xCR1_DS_16 (0x4u << 5)
#define SAI_xCR1_CKSTR (1u << 9)
#define SAI_xCR1_MONO (1u << 12)
#define SAI_xCR1_SAIEN (1u << 16)
#define SAI_xCR1_DMAEN (1u << 17)
#define SAI_xCR1_MCKDIV_Pos 20u
// Frame length and active sync length are stored minus one, as is the slot count; a 32-bit frame
// is written as 31.
#define SAI_xFRCR_FRL_Pos 0u
#define SAI_xFRCR_FSALL_Pos 8u
#define SAI_xFRCR_FSDEF (1u << 16)
#define SAI_xFRCR_FSOFF (1u << 18)
#define SAI_xSLOTR_SLOTSZ_16 (0x1u << 6)
#define SAI_xSLOTR_NBSLOT_Pos 8u
// One enable bit for each slot, starting with slot 0.
#define SAI_xSLOTR_SLOTEN_Pos 16u

// --- USB -------------------------------------------------------------------------------------
#define OTG_HS_GUSBCFG 0x4204000Cu
