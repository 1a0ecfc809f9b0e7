// Disk and buffer commands ("d...", "b..."): the card below the file system,
// and the working buffer that sectors move through.
#include <string.h>

#include "diskio.h"
#include "fat/xprintf.h"
#include "monitor.h"

namespace {

constexpr uint32_t SECTOR = 512;
constexpr uint32_t DUMP_LINE = 16;
constexpr uint32_t MAX_SECTORS = BUFF_SIZE / SECTOR;  // what "br" and "bw" can move through Buff

// Dump lines of 16 bytes with the character column, labelled from label on.
void dump_lines(const uint8_t* p, uint32_t label, uint32_t bytes) {
    for (ofs = label; ofs < label + bytes; p += DUMP_LINE, ofs += DUMP_LINE) put_dump(p, ofs, DUMP_LINE, DW_CHAR);
}

// "be" without values: one prompt per byte until "." or the end of input or of Buff.
void edit_buffer() {
    while (static_cast<uint32_t>(p1) < BUFF_SIZE) {
        xprintf("%04X %02X-", static_cast<uint16_t>(p1), Buff[p1]);
        if (!xgets(Line, sizeof Line)) break;
        char* cur = Line;
        if (*cur == '.') break;
        if (static_cast<uint8_t>(*cur) < ' ') {  // an empty line
            p1++;
            continue;
        }
        if (xatoi(&cur, &p2)) Buff[p1++] = static_cast<uint8_t>(p2);
        else xputs("???\n");
    }
}

void show_status(uint8_t pd) {
    if (disk_ioctl(pd, GET_SECTOR_COUNT, &p2) == RES_OK) xprintf("Drive size: %lu sectors\n", p2);
    if (disk_ioctl(pd, GET_BLOCK_SIZE, &p2) == RES_OK) xprintf("Block size: %lu sectors\n", p2);
    if (disk_ioctl(pd, MMC_GET_TYPE, &b) == RES_OK) xprintf("Media type: %u\n", b);
    if (disk_ioctl(pd, MMC_GET_CSD, Buff) == RES_OK) {
        xputs("CSD:\n");
        put_dump(Buff, 0, 16, DW_CHAR);
    }
    if (disk_ioctl(pd, MMC_GET_CID, Buff) == RES_OK) {
        xputs("CID:\n");
        put_dump(Buff, 0, 16, DW_CHAR);
    }
    if (disk_ioctl(pd, MMC_GET_OCR, Buff) == RES_OK) {
        xputs("OCR:\n");
        put_dump(Buff, 0, 4, DW_CHAR);
    }
    if (disk_ioctl(pd, MMC_GET_SDSTAT, Buff) == RES_OK) {
        xputs("SD Status:\n");
        dump_lines(Buff, 0, 64);
    }
}

}  // namespace

void mon_disk(char* ptr) {
    switch (*ptr++) {
    case 'i':  // di <pd#>
        if (!xatoi(&ptr, &p1)) break;
        xprintf("rc=%d\n", disk_initialize(static_cast<uint8_t>(p1)));
        break;
    case 'd':  // dd [<pd#> <lba>]
        if (!xatoi(&ptr, &p1)) {
            p1 = drv;
            p2 = static_cast<int32_t>(sect);
        } else if (!xatoi(&ptr, &p2)) {
            break;
        }
        drv = static_cast<uint8_t>(p1);
        sect = static_cast<uint32_t>(p2);
        res = static_cast<uint8_t>(disk_read(drv, Buff, sect, 1));
        if (res) {
            xprintf("rc=%d\n", res);
            break;
        }
        xprintf("PD#:%u LBA:%lu\n", drv, sect++);
        dump_lines(Buff, 0, SECTOR);
        break;
    case 's':  // ds <pd#>
        if (!xatoi(&ptr, &p1)) break;
        show_status(static_cast<uint8_t>(p1));
        break;
    case 'c':
        switch (*ptr++) {
        case 's':  // dcs <pd#>
            if (!xatoi(&ptr, &p1)) break;
            xprintf("rc=%d\n", disk_ioctl(static_cast<uint8_t>(p1), CTRL_SYNC, nullptr));
            break;
        case 'e':  // dce <pd#> <first> <last>
            if (!xatoi(&ptr, &p1) || !xatoi(&ptr, &p2) || !xatoi(&ptr, &p3)) break;
            blk[0] = static_cast<uint32_t>(p2);
            blk[1] = static_cast<uint32_t>(p3);
            xprintf("rc=%d\n", disk_ioctl(static_cast<uint8_t>(p1), CTRL_ERASE_SECTOR, blk));
            break;
        default: break;
        }
        break;
    default: break;
    }
}

void mon_buffer(char* ptr) {
    switch (*ptr++) {
    case 'd':  // bd <ofs>: 512 bytes from ofs, which must leave them inside Buff
        if (!xatoi(&ptr, &p1) || static_cast<uint32_t>(p1) > BUFF_SIZE - SECTOR) break;
        dump_lines(&Buff[p1], static_cast<uint32_t>(p1), SECTOR);
        break;
    case 'e':  // be <ofs> [<data>] ...
        if (!xatoi(&ptr, &p1) || static_cast<uint32_t>(p1) >= BUFF_SIZE) break;
        if (xatoi(&ptr, &p2)) {
            do {
                Buff[p1++] = static_cast<uint8_t>(p2);
            } while (static_cast<uint32_t>(p1) < BUFF_SIZE && xatoi(&ptr, &p2));
            break;
        }
        edit_buffer();
        break;
    case 'r':  // br <pd#> <lba> [<count>]
    case 'w': {  // bw <pd#> <lba> [<count>]
        const bool write = ptr[-1] == 'w';
        if (!xatoi(&ptr, &p1) || !xatoi(&ptr, &p2)) break;
        if (!xatoi(&ptr, &p3)) p3 = 1;
        const uint8_t count = static_cast<uint8_t>(p3);
        if (count > MAX_SECTORS) break;
        const uint8_t pd = static_cast<uint8_t>(p1);
        const uint32_t lba = static_cast<uint32_t>(p2);
        xprintf("rc=%u\n", write ? disk_write(pd, Buff, lba, count) : disk_read(pd, Buff, lba, count));
        break;
    }
    case 'f':  // bf <val>
        if (!xatoi(&ptr, &p1)) break;
        memset(Buff, static_cast<uint8_t>(p1), sizeof Buff);
        break;
    default: break;
    }
}
