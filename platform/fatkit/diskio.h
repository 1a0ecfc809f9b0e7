// Block-device interface of the card: 512-byte sectors on physical drive 0.
#ifndef DISKIO_H
#define DISKIO_H

#include "integer.h"

#define _USE_WRITE 1   // disk_write is built
#define _USE_IOCTL 1   // disk_ioctl is built

// Drive status bits
typedef BYTE DSTATUS;
constexpr DSTATUS STA_NOINIT  = 0x01;  // not initialised, or the card was removed since
constexpr DSTATUS STA_NODISK  = 0x02;  // no card in the socket
constexpr DSTATUS STA_PROTECT = 0x04;  // write-protected

// Results of the sector and control operations
typedef enum {
    RES_OK = 0,   // success
    RES_ERROR,    // the card failed or did not answer
    RES_WRPRT,    // write-protected
    RES_NOTRDY,   // drive not initialised
    RES_PARERR    // invalid drive, zero count or unsupported control code
} DRESULT;

// disk_ioctl control codes
constexpr BYTE CTRL_SYNC         = 0;   // flush pending writes
constexpr BYTE GET_SECTOR_COUNT  = 1;   // DWORD out: number of sectors
constexpr BYTE GET_SECTOR_SIZE   = 2;   // WORD out: 512
constexpr BYTE GET_BLOCK_SIZE    = 3;   // DWORD out: erase block size in sectors
constexpr BYTE CTRL_ERASE_SECTOR = 4;   // two DWORD in: first and last sector
constexpr BYTE CTRL_POWER        = 5;
constexpr BYTE CTRL_LOCK         = 6;
constexpr BYTE CTRL_EJECT        = 7;
constexpr BYTE CTRL_FORMAT       = 8;
constexpr BYTE MMC_GET_TYPE      = 10;  // BYTE out: card type bits
constexpr BYTE MMC_GET_CSD       = 11;  // 16 bytes out
constexpr BYTE MMC_GET_CID       = 12;  // 16 bytes out
constexpr BYTE MMC_GET_OCR       = 13;  // 4 bytes out
constexpr BYTE MMC_GET_SDSTAT    = 14;  // 64 bytes out
constexpr BYTE ATA_GET_REV       = 20;
constexpr BYTE ATA_GET_MODEL     = 21;
constexpr BYTE ATA_GET_SN        = 22;

// Card type bits (MMC_GET_TYPE)
constexpr BYTE CT_MMC   = 0x01;             // MMC version 3
constexpr BYTE CT_SD1   = 0x02;             // SD version 1
constexpr BYTE CT_SD2   = 0x04;             // SD version 2
constexpr BYTE CT_SDC   = CT_SD1 | CT_SD2;  // any SD card
constexpr BYTE CT_BLOCK = 0x08;             // block addressing

DSTATUS disk_initialize(BYTE drv);
DSTATUS disk_status(BYTE drv);
DRESULT disk_read(BYTE drv, BYTE* buff, DWORD sector, BYTE count);
DRESULT disk_write(BYTE drv, const BYTE* buff, DWORD sector, BYTE count);
DRESULT disk_ioctl(BYTE drv, BYTE cmd, void* buff);
void disk_timerproc(void);

#endif
