// Monitor state shared by the command groups, and the groups' entry points.
// main owns the prompt loop; each group lives in its own file.
#pragma once
#include <stdint.h>

#include "fat/rtc.h"

#include "fatkit.h"

constexpr uint32_t BUFF_SIZE = 16384;  // the working buffer
constexpr uint32_t LINE_SIZE = 256;    // one console line: 255 characters and a zero

// Objects of the monitor.
extern uint8_t Buff[BUFF_SIZE];  // working buffer, word-aligned; one user at a time
extern char Line[LINE_SIZE];     // console line
extern FATFS Fatfs[1];           // work area of the one volume ("fi")
extern FIL File[2];              // [0]: open file of fo/fc/fe/fd/fr/fw/fv, fx source, "p"; [1]: fx destination
extern DIR Dir;                  // directory object of "fl"
extern FILINFO Finfo;            // directory entry of "fl", scan_files and "ft"
extern volatile uint32_t Timer;  // milliseconds, counted by SysTick_Handler

// Loop state, kept for the life of the firmware.
extern char* ptr;                // main's argument cursor into Line
extern int32_t p1, p2, p3;       // numeric argument slots for xatoi
extern uint8_t drv;              // drive of the last "dd"
extern uint32_t sect;            // next sector of "dd"
extern uint32_t ofs;             // offset label of the dumps
extern uint32_t blen;            // piece length of fr/fw/fx (16384 after start), set by "fz"
extern uint8_t res, b;           // scratch: a result code, a media-type byte
extern uint32_t s1, s2, cnt;     // scratch counters
extern uint32_t blk[2];          // sector range of "dce"
extern FATFS* fs;                // volume returned by f_getfree
extern RTC rtc;                  // calendar record of "t"

// Prints "rc=%u FR_%s\n" with the code and its name.
void put_rc(FRESULT rc);

// Runs the command in Line: dispatch on its first letter, as the prompt loop does.
void mon_dispatch(void);

// Command groups, entered with the cursor just after the first letter of the
// line; each reads its command letters and arguments through its parameter.
void mon_disk(char* ptr);    // "d..."
void mon_buffer(char* ptr);  // "b..."
void mon_file(char* ptr);    // "f..."
void mon_memory(char* ptr);  // "m..."
void mon_time(char* ptr);    // "t"
void mon_play(char* ptr);    // "p"
