// Build configuration of the FAT kit. The kit is built for exactly these values;
// the others are not implemented.
#ifndef FATKIT_CONF_H
#define FATKIT_CONF_H

constexpr int _FS_TINY        = 0;    // each file object carries its own 512-byte sector buffer
constexpr int _FS_READONLY    = 0;    // writing functions are built
constexpr int _FS_MINIMIZE    = 0;    // every function is built
constexpr int _USE_STRFUNC    = 0;    // no string helpers (f_gets, f_printf)
constexpr int _USE_MKFS       = 1;    // f_mkfs is built
constexpr int _USE_FASTSEEK   = 0;    // f_lseek walks the cluster chain
constexpr int _USE_LABEL      = 1;    // f_setlabel and f_getlabel are built
constexpr int _USE_FORWARD    = 0;    // no f_forward
constexpr int _CODE_PAGE      = 932;  // Japanese Shift-JIS: double-byte characters in names
constexpr int _USE_LFN        = 0;    // 8.3 names only
constexpr int _FS_RPATH       = 2;    // current drive and directory, f_getcwd
constexpr int _VOLUMES        = 1;    // one logical drive, number 0
constexpr int _MAX_SS         = 512;  // sector size
constexpr int _MULTI_PARTITION = 0;   // the volume is at sector 0 or in the first MBR partition
constexpr int _USE_ERASE      = 0;    // no erase requests to the disk
constexpr int _WORD_ACCESS    = 0;    // multi-byte fields read byte by byte
constexpr int _FS_REENTRANT   = 0;    // one caller at a time, no locking
constexpr int _FS_LOCK        = 0;    // no open-file bookkeeping

// Formatter
constexpr int FATKIT_MKFS_FATS     = 1;    // FAT copies made by f_mkfs
constexpr int FATKIT_MKFS_ROOTENTS = 512;  // root entries made by f_mkfs on FAT12/16
constexpr int FATKIT_MKFS_PART_START = 63; // first sector of the partition made by rule 0

#endif
