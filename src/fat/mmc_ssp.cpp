// SD/MMC card driver on SSP0 in SPI mode: the link (byte and block exchange,
// select and ready waits, data tokens, commands) and the disk interface on it.
#include "diskio.h"

#include "LPC17xx.h"

namespace {

// ---- configuration ---------------------------------------------------------

constexpr uint32_t CCLK = 100000000;         // processor clock
constexpr uint32_t PCLK_SSP = CCLK / 2;      // SSP0 clock: PCLKDIV_2
constexpr uint32_t SCLK_FAST = 25000000;     // bus clock once the card is identified
constexpr uint32_t SCLK_SLOW = 400000;       // bus clock during identification
constexpr uint32_t PCLKDIV_SSP = PCLKDIV_2;

constexpr uint32_t CS_PIN = 1u << 21;        // P1.21: card select, active low
constexpr uint32_t INS_PIN = 1u << 25;       // P1.25: card detect, low while a card is in
constexpr bool WP = false;                   // no write-protect switch is read
// P1.20 SCK0, P1.23 MISO0, P1.24 MOSI0: function 3, fields of PINSEL3
constexpr uint32_t PINSEL3_SSP0 = (3u << 8) | (3u << 14) | (3u << 16);

constexpr uint32_t SSP_CR0_8BIT = 0x0007;    // 8-bit frames, SPI, mode 0, SCR 0
constexpr uint32_t SSP_CR0_16BIT = 0x000F;   // the same with 16-bit frames
constexpr uint32_t SSP_CR1_ON = 0x0002;      // enabled, master
constexpr uint32_t SSP_SR_RNE = 1u << 2;     // receive FIFO not empty
constexpr uint32_t SSP_SR_BSY = 1u << 4;     // a frame is in flight
constexpr UINT SSP_FIFO = 8;                 // frames per FIFO

inline void FCLK_FAST() { SSP0CPSR = (PCLK_SSP / SCLK_FAST) & ~1u; }
inline void FCLK_SLOW() { SSP0CPSR = (PCLK_SSP / SCLK_SLOW) & ~1u; }
inline void CS_LOW() { FIO1CLR = CS_PIN; }
inline void CS_HIGH() { FIO1SET = CS_PIN; }
inline bool INS() { return !(FIO1PIN & INS_PIN); }

// Commands; bit 7 marks an application command (sent after CMD55).
constexpr BYTE CMD0 = 0, CMD1 = 1, ACMD41 = 0x80 + 41, CMD8 = 8, CMD9 = 9, CMD10 = 10, CMD12 = 12,
               ACMD13 = 0x80 + 13, CMD16 = 16, CMD17 = 17, CMD18 = 18, ACMD23 = 0x80 + 23, CMD24 = 24,
               CMD25 = 25, CMD32 = 32, CMD33 = 33, CMD38 = 38, CMD55 = 55, CMD58 = 58;

// Data tokens
constexpr BYTE TOKEN_SINGLE = 0xFE, TOKEN_MULTI_WRITE = 0xFC, TOKEN_STOP = 0xFD;

// Millisecond time-outs
constexpr UINT POWER_UP_MS = 10, TOKEN_MS = 200, READY_MS = 500, INIT_MS = 1000, ERASE_MS = 30000;

volatile DSTATUS Stat = STA_NOINIT;
BYTE CardType;
volatile UINT Timer1, Timer2;   // counted down by disk_timerproc

// ---- the SPI link ----------------------------------------------------------

BYTE xchg_spi(BYTE dat) {
    SSP0DR = dat;
    while (SSP0SR & SSP_SR_BSY) {}
    return static_cast<BYTE>(SSP0DR);
}

// btr: even and at least 16
void rcvr_spi_multi(BYTE* buff, UINT btr) {
    SSP0CR0 = SSP_CR0_16BIT;
    for (UINT n = 0; n < SSP_FIFO; n++) SSP0DR = 0xFFFF;
    btr -= 2 * SSP_FIFO;
    while (btr) {
        while (!(SSP0SR & SSP_SR_RNE)) {}
        const uint32_t d = SSP0DR;
        SSP0DR = 0xFFFF;
        *buff++ = static_cast<BYTE>(d >> 8);
        *buff++ = static_cast<BYTE>(d);
        btr -= 2;
    }
    for (UINT n = 0; n < SSP_FIFO; n++) {
        while (!(SSP0SR & SSP_SR_RNE)) {}
        const uint32_t d = SSP0DR;
        *buff++ = static_cast<BYTE>(d >> 8);
        *buff++ = static_cast<BYTE>(d);
    }
    SSP0CR0 = SSP_CR0_8BIT;
}

// Reads one received frame and drops it (a named read: a register proxy cast to void reads nothing).
inline void discard_frame() {
    const uint32_t d = SSP0DR;
    (void)d;
}

// btx: even and more than 16
void xmit_spi_multi(const BYTE* buff, UINT btx) {
    SSP0CR0 = SSP_CR0_16BIT;
    for (UINT n = 0; n < SSP_FIFO; n++, buff += 2) SSP0DR = static_cast<uint32_t>(buff[0] << 8 | buff[1]);
    btx -= 2 * SSP_FIFO;
    do {
        const uint32_t d = static_cast<uint32_t>(buff[0] << 8 | buff[1]);
        buff += 2;
        while (!(SSP0SR & SSP_SR_RNE)) {}
        discard_frame();
        SSP0DR = d;
        btx -= 2;
    } while (btx);
    for (UINT n = 0; n < SSP_FIFO; n++) {
        while (!(SSP0SR & SSP_SR_RNE)) {}
        discard_frame();
    }
    SSP0CR0 = SSP_CR0_8BIT;
}

int wait_ready(UINT wt) {
    BYTE d;
    Timer2 = wt;
    do {
        d = xchg_spi(0xFF);
    } while (d != 0xFF && Timer2);
    return d == 0xFF ? 1 : 0;
}

void deselect() {
    CS_HIGH();
    xchg_spi(0xFF);  // one more byte of clocks with the card released
}

int select() {
    CS_LOW();
    xchg_spi(0xFF);
    if (wait_ready(READY_MS)) return 1;
    deselect();
    return 0;
}

void power_on() {
    PCONP |= PCSSP0;
    PCLKSEL1 = (PCLKSEL1 & ~(3u << PCLK_SSP0)) | (PCLKDIV_SSP << PCLK_SSP0);
    SSP0CR0 = SSP_CR0_8BIT;
    SSP0CR1 = SSP_CR1_ON;
    PINSEL3 |= PINSEL3_SSP0;
    FIO1DIR |= CS_PIN;
    CS_HIGH();
    Timer1 = POWER_UP_MS;
    while (Timer1) __WFI();
}

void power_off() {
    select();
    deselect();
}

int rcvr_datablock(BYTE* buff, UINT btr) {
    BYTE token;
    Timer1 = TOKEN_MS;
    do {
        token = xchg_spi(0xFF);
    } while (token == 0xFF && Timer1);
    if (token != TOKEN_SINGLE) return 0;
    rcvr_spi_multi(buff, btr);
    xchg_spi(0xFF);  // the CRC is not checked
    xchg_spi(0xFF);
    return 1;
}

int xmit_datablock(const BYTE* buff, BYTE token) {
    if (!wait_ready(READY_MS)) return 0;
    xchg_spi(token);
    if (token == TOKEN_STOP) return 1;
    xmit_spi_multi(buff, 512);
    xchg_spi(0xFF);  // dummy CRC
    xchg_spi(0xFF);
    const BYTE resp = xchg_spi(0xFF);
    return (resp & 0x1F) == 0x05 ? 1 : 0;
}

BYTE send_cmd(BYTE cmd, DWORD arg) {
    if (cmd & 0x80) {
        cmd &= 0x7F;
        const BYTE res = send_cmd(CMD55, 0);
        if (res > 1) return res;
    }
    deselect();
    if (!select()) return 0xFF;

    xchg_spi(static_cast<BYTE>(0x40 | cmd));
    xchg_spi(static_cast<BYTE>(arg >> 24));
    xchg_spi(static_cast<BYTE>(arg >> 16));
    xchg_spi(static_cast<BYTE>(arg >> 8));
    xchg_spi(static_cast<BYTE>(arg));
    BYTE crc = 0x01;
    if (cmd == CMD0) crc = 0x95;
    if (cmd == CMD8) crc = 0x87;
    xchg_spi(crc);

    if (cmd == CMD12) xchg_spi(0xFF);  // the stuff byte after a stop command
    BYTE res;
    BYTE n = 10;
    do {
        res = xchg_spi(0xFF);
    } while ((res & 0x80) && --n);
    return res;
}

// Sector count from a CSD (version 1 or 2).
DWORD csd_sectors(const BYTE* csd) {
    if ((csd[0] >> 6) == 1) {
        const DWORD c_size = csd[9] + 256UL * csd[8] + 65536UL * (csd[7] & 0x3F);
        return (c_size + 1) * 1024;
    }
    const UINT read_bl_len = csd[5] & 0x0F;
    const UINT c_size_mult = (csd[10] >> 7) + 2 * (csd[9] & 3);
    const DWORD c_size = (csd[8] >> 6) + 4UL * csd[7] + 1024UL * (csd[6] & 3);
    return (c_size + 1) << (read_bl_len + c_size_mult + 2 - 9);
}

// Erase block size in sectors from a CSD version 1: SD version 1 (SECTOR_SIZE) or MMC (erase groups).
DWORD csd_erase_block(const BYTE* csd, bool sd1) {
    if (sd1) return ((csd[10] & 0x3F) * 2UL + (csd[11] >> 7) + 1) << ((csd[13] >> 6) - 1);
    const DWORD erase_grp_size = (csd[10] & 0x7C) >> 2;
    const DWORD erase_grp_mult = 8UL * (csd[10] & 3) + (csd[11] >> 5);
    return (erase_grp_size + 1) * (erase_grp_mult + 1);
}

}  // namespace

// ---- the disk interface ----------------------------------------------------

DSTATUS disk_initialize(BYTE drv) {
    if (drv) return STA_NOINIT;
    power_on();
    if (Stat & STA_NODISK) return Stat;

    FCLK_SLOW();
    for (BYTE n = 10; n; n--) xchg_spi(0xFF);  // 80 clocks with the card released

    BYTE ty = 0;
    if (send_cmd(CMD0, 0) == 1) {
        Timer1 = INIT_MS;
        if (send_cmd(CMD8, 0x1AA) == 1) {  // SD version 2
            BYTE ocr[4];
            for (BYTE n = 0; n < 4; n++) ocr[n] = xchg_spi(0xFF);
            if (ocr[2] == 0x01 && ocr[3] == 0xAA) {
                while (Timer1 && send_cmd(ACMD41, 1UL << 30)) {}
                if (Timer1 && send_cmd(CMD58, 0) == 0) {
                    for (BYTE n = 0; n < 4; n++) ocr[n] = xchg_spi(0xFF);
                    ty = (ocr[0] & 0x40) ? CT_SD2 | CT_BLOCK : CT_SD2;
                }
            }
        } else {  // SD version 1 or MMC version 3
            BYTE cmd;
            if (send_cmd(ACMD41, 0) <= 1) {
                ty = CT_SD1;
                cmd = ACMD41;
            } else {
                ty = CT_MMC;
                cmd = CMD1;
            }
            while (Timer1 && send_cmd(cmd, 0)) {}
            if (!Timer1 || send_cmd(CMD16, 512) != 0) ty = 0;
        }
    }
    CardType = ty;
    deselect();

    if (ty) {
        FCLK_FAST();
        Stat = Stat & ~STA_NOINIT;
    } else {
        power_off();
        Stat = STA_NOINIT;
    }
    return Stat;
}

DSTATUS disk_status(BYTE drv) {
    if (drv) return STA_NOINIT;
    return Stat;
}

DRESULT disk_read(BYTE drv, BYTE* buff, DWORD sector, BYTE count) {
    if (drv || !count) return RES_PARERR;
    if (Stat & STA_NOINIT) return RES_NOTRDY;
    if (!(CardType & CT_BLOCK)) sector *= 512;

    if (count == 1) {
        if (send_cmd(CMD17, sector) == 0 && rcvr_datablock(buff, 512)) count = 0;
    } else if (send_cmd(CMD18, sector) == 0) {
        do {
            if (!rcvr_datablock(buff, 512)) break;
            buff += 512;
        } while (--count);
        send_cmd(CMD12, 0);
    }
    deselect();
    return count ? RES_ERROR : RES_OK;
}

DRESULT disk_write(BYTE drv, const BYTE* buff, DWORD sector, BYTE count) {
    if (drv || !count) return RES_PARERR;
    if (Stat & STA_NOINIT) return RES_NOTRDY;
    if (Stat & STA_PROTECT) return RES_WRPRT;
    if (!(CardType & CT_BLOCK)) sector *= 512;

    if (count == 1) {
        if (send_cmd(CMD24, sector) == 0 && xmit_datablock(buff, TOKEN_SINGLE)) count = 0;
    } else {
        if (CardType & CT_SDC) send_cmd(ACMD23, count);
        if (send_cmd(CMD25, sector) == 0) {
            do {
                if (!xmit_datablock(buff, TOKEN_MULTI_WRITE)) break;
                buff += 512;
            } while (--count);
            if (!xmit_datablock(nullptr, TOKEN_STOP)) count = 1;
        }
    }
    deselect();
    return count ? RES_ERROR : RES_OK;
}

DRESULT disk_ioctl(BYTE drv, BYTE cmd, void* buff) {
    if (drv) return RES_PARERR;
    if (Stat & STA_NOINIT) return RES_NOTRDY;

    DRESULT res = RES_ERROR;
    BYTE* const ptr = static_cast<BYTE*>(buff);
    BYTE csd[16];
    switch (cmd) {
    case CTRL_SYNC:
        if (select()) res = RES_OK;
        break;
    case GET_SECTOR_COUNT:
        if (send_cmd(CMD9, 0) == 0 && rcvr_datablock(csd, 16)) {
            *static_cast<DWORD*>(buff) = csd_sectors(csd);
            res = RES_OK;
        }
        break;
    case GET_SECTOR_SIZE:
        *static_cast<WORD*>(buff) = 512;
        res = RES_OK;
        break;
    case GET_BLOCK_SIZE:
        if (CardType & CT_SD2) {
            if (send_cmd(ACMD13, 0) == 0) {
                xchg_spi(0xFF);  // second byte of R2
                if (rcvr_datablock(csd, 16)) {
                    for (BYTE n = 64 - 16; n; n--) xchg_spi(0xFF);  // the rest of the SD status and its CRC
                    *static_cast<DWORD*>(buff) = 16UL << (csd[10] >> 4);
                    res = RES_OK;
                }
            }
        } else if (send_cmd(CMD9, 0) == 0 && rcvr_datablock(csd, 16)) {
            *static_cast<DWORD*>(buff) = csd_erase_block(csd, CardType & CT_SD1);
            res = RES_OK;
        }
        break;
    case CTRL_ERASE_SECTOR: {
        if (!(CardType & CT_SDC)) break;
        if (disk_ioctl(drv, MMC_GET_CSD, csd)) break;
        if (!(csd[0] >> 6) && !(csd[10] & 0x40)) break;  // CSD v1 without single-block erase
        const DWORD* const range = static_cast<const DWORD*>(buff);
        DWORD st = range[0], ed = range[1];
        if (!(CardType & CT_BLOCK)) {
            st *= 512;
            ed *= 512;
        }
        if (send_cmd(CMD32, st) == 0 && send_cmd(CMD33, ed) == 0 && send_cmd(CMD38, 0) == 0 &&
            wait_ready(ERASE_MS))
            res = RES_OK;
        break;
    }
    case MMC_GET_TYPE:
        *ptr = CardType;
        res = RES_OK;
        break;
    case MMC_GET_CSD:
        if (send_cmd(CMD9, 0) == 0 && rcvr_datablock(ptr, 16)) res = RES_OK;
        break;
    case MMC_GET_CID:
        if (send_cmd(CMD10, 0) == 0 && rcvr_datablock(ptr, 16)) res = RES_OK;
        break;
    case MMC_GET_OCR:
        if (send_cmd(CMD58, 0) == 0) {
            for (BYTE n = 0; n < 4; n++) *(ptr + n) = xchg_spi(0xFF);
            res = RES_OK;
        }
        break;
    case MMC_GET_SDSTAT:
        if (send_cmd(ACMD13, 0) == 0) {
            xchg_spi(0xFF);
            if (rcvr_datablock(ptr, 64)) res = RES_OK;
        }
        break;
    default:
        res = RES_PARERR;
    }
    deselect();
    return res;
}

void disk_timerproc(void) {
    WORD n = static_cast<WORD>(Timer1);
    if (n) Timer1 = --n;
    n = static_cast<WORD>(Timer2);
    if (n) Timer2 = --n;

    DSTATUS s = Stat;
    if (WP) s |= STA_PROTECT;
    else s &= ~STA_PROTECT;
    if (INS()) s &= ~STA_NODISK;
    else s |= (STA_NODISK | STA_NOINIT);
    Stat = s;
}
