// The test monitor: start sequence, prompt loop, system tick and FAT time stamps.
#include "monitor.h"
#include "monitor_start.h"

#include "LPC17xx.h"
#include "diskio.h"
#include "fat/rtc.h"
#include "fat/uart176x.h"
#include "fat/xprintf.h"
#include "start/start.h"

alignas(4) uint8_t Buff[BUFF_SIZE];
char Line[LINE_SIZE];
FATFS Fatfs[1];
FIL File[2];
DIR Dir;
FILINFO Finfo;
volatile uint32_t Timer;

char* ptr;
int32_t p1, p2, p3;
uint8_t drv;
uint32_t sect, ofs, blen;
uint8_t res, b;
uint32_t s1, s2, cnt;
uint32_t blk[2];
FATFS* fs;
RTC rtc;

namespace {

constexpr uint32_t HEARTBEAT_PIN = 1u << 22;  // P0.22
constexpr int32_t HEARTBEAT_TICKS = 500;      // half a period of the 1 Hz heartbeat

const char HelpMsg[] =
    "[Disk contorls]\n"
    " di <pd#> - Initialize disk\n"
    " dd [<pd#> <lba>] - Dump a secrtor\n"
    " ds <pd#> - Show disk status\n"
    "[Buffer controls]\n"
    " bd <ofs> - Dump working buffer\n"
    " be <ofs> [<data>] ... - Edit working buffer\n"
    " br <pd#> <lba> [<count>] - Read disk into working buffer\n"
    " bw <pd#> <lba> [<count>] - Write working buffer into disk\n"
    " bf <val> - Fill working buffer\n"
    "[File system controls]\n"
    " fi <ld#> - Force initialized the volume\n"
    " fs [<path>] - Show volume status\n"
    " fl [<path>] - Show a directory\n"
    " fo <mode> <file> - Open a file\n"
    " fc - Close the file\n"
    " fe <ofs> - Move fp in normal seek\n"
    " fd <len> - Read and dump the file\n"
    " fr <len> - Read the file\n"
    " fw <len> <val> - Write to the file\n"
    " fn <org.name> <new.name> - Rename an object\n"
    " fu <name> - Unlink an object\n"
    " fv - Truncate the file at current fp\n"
    " fk <name> - Create a directory\n"
    " fa <atrr> <mask> <object name> - Change attribute of an object\n"
    " ft <year> <month> <day> <hour> <min> <sec> <name> - Change timestamp of an object\n"
    " fx <src.file> <dst.file> - Copy a file\n"
    " fg <path> - Change current directory\n"
    " fj <ld#> - Change current drive\n"
    " fq - Show current directory\n"
    " fb <name> - Set volume label\n"
    " fm <ld#> <rule> <csize> - Create file system\n"
    " fz [<len>] - Change/Show R/W length for fr/fw/fx command\n"
    "[Misc commands]\n"
    " p <wavfile> - Play RIFF-WAVE file\n"
    " md[b|h|w] <addr> [<count>] - Dump memory\n"
    " mf <addr> <value> <count> - Fill memory\n"
    " me[b|h|w] <addr> [<value> ...] - Edit memory\n"
    " t [<year> <mon> <mday> <hour> <min> <sec>] - Set/Show RTC\n"
    "\n";

}  // namespace

extern "C" void SysTick_Handler(void) {
    static int32_t led_timer;
    Timer = Timer + 1;
    if (++led_timer > HEARTBEAT_TICKS - 1) {
        led_timer = 0;
        FIO0PIN ^= HEARTBEAT_PIN;
    }
    disk_timerproc();
}

DWORD get_fattime(void) {
    RTC t;
    rtc_gettime(&t);  // after an oscillator failure: the default time
    return fattime_pack(t);
}

void put_rc(FRESULT rc) {
    // Names in code order, each zero-terminated, ended by an empty name.
    static const char names[] =
        "OK\0DISK_ERR\0INT_ERR\0NOT_READY\0NO_FILE\0NO_PATH\0INVALID_NAME\0"
        "DENIED\0EXIST\0INVALID_OBJECT\0WRITE_PROTECTED\0INVALID_DRIVE\0"
        "NOT_ENABLED\0NO_FILE_SYSTEM\0MKFS_ABORTED\0TIMEOUT\0LOCKED\0"
        "NOT_ENOUGH_CORE\0TOO_MANY_OPEN_FILES\0";
    const char* p = names;
    for (uint8_t i = 0; i != static_cast<uint32_t>(rc) && *p; i++)
        while (*p++) {}
    xprintf("rc=%u FR_%s\n", static_cast<uint32_t>(rc), p);
}

void mon_dispatch(void) {
    ptr = Line;
    switch (*ptr++) {
    case '?': xputs(HelpMsg); break;
    case 'b': mon_buffer(ptr); break;
    case 'd': mon_disk(ptr); break;
    case 'f': mon_file(ptr); break;
    case 'm': mon_memory(ptr); break;
    case 't': mon_time(ptr); break;
    case 'p': mon_play(ptr); break;
    default: break;
    }
}

// The host build compiles this file with main renamed (firmware_main): the
// simulator's own main builds the board and enters the firmware through its
// reset handler, which calls main as on the chip.
int main(void) {
    init_all();
    monitor_start();

    xputs("LPC1768 test monitor\n");
    xputs("LFN Disabled");
    xprintf(", Code page: %u\n", _CODE_PAGE);
    xputs(HelpMsg);

    for (;;) {
        xputc('>');
        if (!xgets(Line, sizeof Line)) continue;
        mon_dispatch();
    }
}
