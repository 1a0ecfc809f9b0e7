// SD/MMC card driver: placeholder until the card link lands. No drive is ever ready.
#include "fat/diskio.h"

DSTATUS disk_initialize(BYTE /*drv*/) { return STA_NOINIT; }

DSTATUS disk_status(BYTE /*drv*/) { return STA_NOINIT; }

DRESULT disk_read(BYTE /*drv*/, BYTE* /*buff*/, DWORD /*sector*/, BYTE /*count*/) { return RES_NOTRDY; }

DRESULT disk_write(BYTE /*drv*/, const BYTE* /*buff*/, DWORD /*sector*/, BYTE /*count*/) { return RES_NOTRDY; }

DRESULT disk_ioctl(BYTE /*drv*/, BYTE /*cmd*/, void* /*buff*/) { return RES_NOTRDY; }

void disk_timerproc(void) {}
