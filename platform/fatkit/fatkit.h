// FAT12/16/32 file-system kit: 8.3 names (code page 932), one volume on drive 0,
// relative paths. Calls disk_* (diskio.h) for sectors and get_fattime for time stamps.
#ifndef FATKIT_H
#define FATKIT_H

#include "integer.h"
#include "fatkit_conf.h"

typedef char TCHAR;

// Result codes
typedef enum {
    FR_OK = 0,               // succeeded
    FR_DISK_ERR,             // the disk failed
    FR_INT_ERR,              // inconsistent file system structure
    FR_NOT_READY,            // the drive cannot work
    FR_NO_FILE,              // file not found
    FR_NO_PATH,              // path not found
    FR_INVALID_NAME,         // path name not valid
    FR_DENIED,               // access refused, or directory / volume full
    FR_EXIST,                // object exists already
    FR_INVALID_OBJECT,       // file or directory object not valid
    FR_WRITE_PROTECTED,      // drive write-protected
    FR_INVALID_DRIVE,        // drive number not valid
    FR_NOT_ENABLED,          // no work area registered
    FR_NO_FILESYSTEM,        // no valid FAT volume
    FR_MKFS_ABORTED,         // f_mkfs could not lay out the volume
    FR_TIMEOUT,              // not produced by this build
    FR_LOCKED,               // not produced by this build
    FR_NOT_ENOUGH_CORE,      // result buffer too small
    FR_TOO_MANY_OPEN_FILES,  // not produced by this build
    FR_INVALID_PARAMETER     // argument not valid
} FRESULT;

// FAT types (FATFS.fs_type)
constexpr BYTE FS_FAT12 = 1;
constexpr BYTE FS_FAT16 = 2;
constexpr BYTE FS_FAT32 = 3;

// Open modes (f_open); other bits of the mode byte are ignored
constexpr BYTE FA_READ          = 0x01;
constexpr BYTE FA_WRITE         = 0x02;
constexpr BYTE FA_OPEN_EXISTING = 0x00;
constexpr BYTE FA_CREATE_NEW    = 0x04;
constexpr BYTE FA_CREATE_ALWAYS = 0x08;
constexpr BYTE FA_OPEN_ALWAYS   = 0x10;

// Attribute bits
constexpr BYTE AM_RDO = 0x01;  // read only
constexpr BYTE AM_HID = 0x02;  // hidden
constexpr BYTE AM_SYS = 0x04;  // system
constexpr BYTE AM_VOL = 0x08;  // volume label
constexpr BYTE AM_LFN = 0x0F;  // long-name entry
constexpr BYTE AM_DIR = 0x10;  // directory
constexpr BYTE AM_ARC = 0x20;  // archive
constexpr BYTE AM_MASK = 0x3F;

constexpr unsigned FK_IN_USE = 32;  // start clusters remembered from directory reads (4 bytes each)

// Work area of one volume
struct FATFS {
    BYTE  fs_type;     // FS_FAT12/16/32, 0 = not mounted
    BYTE  drv;         // physical drive
    BYTE  csize;       // sectors per cluster
    BYTE  n_fats;      // number of FAT copies
    BYTE  wflag;       // win[] differs from the disk
    BYTE  fsi_flag;    // FSInfo needs writing (FAT32)
    WORD  id;          // mount counter; objects opened under another id are stale
    WORD  n_rootdir;   // root entries (FAT12/16)
    DWORD last_clust;  // last allocated cluster: where the free search goes on
    DWORD free_clust;  // free clusters, 0xFFFFFFFF = unknown
    DWORD fsi_sector;  // FSInfo sector (FAT32), 0 = none
    DWORD cdir;        // current directory start cluster, 0 = root
    DWORD n_fatent;    // clusters + 2
    DWORD fsize;       // sectors per FAT
    DWORD volbase;     // volume start sector
    DWORD fatbase;     // first FAT sector
    DWORD dirbase;     // root directory: sector (FAT12/16) or cluster (FAT32)
    DWORD database;    // first sector of cluster 2
    DWORD winsect;     // sector held in win[]
    DWORD in_use[FK_IN_USE];  // start clusters of entries lately read (0 = none): never allocated
    BYTE  in_use_next;        // slot of in_use[] that the next note takes
    BYTE  win[_MAX_SS];  // sector window for FAT, directory and boot sectors
};

// Open file
struct FIL {
    FATFS* fs;         // volume, 0 = not open
    WORD  id;          // mount id of the volume at opening
    BYTE  flag;        // open mode and state bits
    BYTE  err;         // FR_DISK_ERR or FR_INT_ERR once a transfer or seek failed, else 0
    DWORD fptr;        // file pointer
    DWORD fsize;       // file size
    DWORD sclust;      // first cluster, 0 = none
    DWORD clust;       // cluster of byte fptr-1 (of fptr at 0)
    DWORD dsect;       // sector held in buf[], 0 = none
    DWORD dir_sect;    // sector of the directory entry
    WORD  dir_ofs;     // byte offset of the entry in that sector
    DWORD oclust;      // chain of the contents being replaced, freed at the first sync
    BYTE  buf[_MAX_SS];  // file data sector buffer
};

// Open directory
struct DIR {
    FATFS* fs;         // volume, 0 = not open
    WORD  id;          // mount id of the volume at opening
    WORD  index;       // current entry
    DWORD sclust;      // start cluster, 0 = root of FAT12/16
    DWORD clust;       // current cluster
    DWORD sect;        // current sector, 0 = end of directory
};

// Directory entry as reported
struct FILINFO {
    DWORD fsize;       // file size
    WORD  fdate;       // last-modified date
    WORD  ftime;       // last-modified time
    BYTE  fattrib;     // attributes
    TCHAR fname[13];   // 8.3 name
};

FRESULT f_mount(BYTE vol, FATFS* fs);
FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode);
FRESULT f_close(FIL* fp);
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
FRESULT f_lseek(FIL* fp, DWORD ofs);
FRESULT f_truncate(FIL* fp);
FRESULT f_sync(FIL* fp);
FRESULT f_opendir(DIR* dp, const TCHAR* path);
FRESULT f_readdir(DIR* dp, FILINFO* fno);
FRESULT f_stat(const TCHAR* path, FILINFO* fno);
FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs);
FRESULT f_unlink(const TCHAR* path);
FRESULT f_mkdir(const TCHAR* path);
FRESULT f_chmod(const TCHAR* path, BYTE value, BYTE mask);
FRESULT f_utime(const TCHAR* path, const FILINFO* fno);
FRESULT f_rename(const TCHAR* path_old, const TCHAR* path_new);
FRESULT f_chdrive(BYTE drv);
FRESULT f_chdir(const TCHAR* path);
FRESULT f_getcwd(TCHAR* buff, UINT len);
// rule 0: partition table with one partition at sector 63; 1: whole disk.
// au: cluster size in bytes (power of 2, below 512 = one sector), 0 = by volume size.
FRESULT f_mkfs(BYTE vol, BYTE sfd, WORD au);
FRESULT f_setlabel(const TCHAR* label);
FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* sn);

// FAT type that f_mkfs(.., sfd, au) lays out on a disk of n_sect sectors with erase
// blocks of blk sectors (as GET_BLOCK_SIZE reports them), 0 if it
// would refuse. Lets a caller pick the cluster size for a wanted FAT type.
BYTE fatkit_mkfs_type(DWORD n_sect, DWORD blk, BYTE sfd, WORD au);

// Packed date and time (bits 31..25 year-1980, 24..21 month, 20..16 day,
// 15..11 hour, 10..5 minute, 4..0 second/2); provided by the application.
DWORD get_fattime(void);

#endif
