// Inner working of the FAT kit, shared by its source files.
#ifndef FATKIT_INT_H
#define FATKIT_INT_H

#include "fatkit.h"
#include "diskio.h"

constexpr UINT SS = _MAX_SS;          // sector size
constexpr UINT DIR_ENTRY = 32;        // bytes per directory entry
constexpr UINT MAX_DIR_ENTRIES = 65536;  // longest directory the FAT format allows

// Directory entry fields
constexpr UINT DIR_Name = 0, DIR_Attr = 11, DIR_NTres = 12, DIR_CrtTimeTenth = 13,
               DIR_CrtTime = 14, DIR_CrtDate = 16, DIR_LstAccDate = 18, DIR_FstClusHI = 20,
               DIR_WrtTime = 22, DIR_WrtDate = 24, DIR_FstClusLO = 26, DIR_FileSize = 28;
// Boot sector (BPB) fields, by their standard on-disk names; BS_* of the
// extended boot record sit at BS_EXT16 on FAT12/16 and at BS_EXT32 on FAT32.
constexpr UINT BS_jmpBoot = 0, BS_OEMName = 3, BPB_BytsPerSec = 11, BPB_SecPerClus = 13, BPB_RsvdSecCnt = 14,
               BPB_NumFATs = 16, BPB_RootEntCnt = 17, BPB_TotSec16 = 19, BPB_Media = 21, BPB_FATSz16 = 22,
               BPB_SecPerTrk = 24, BPB_NumHeads = 26, BPB_HiddSec = 28, BPB_TotSec32 = 32, BPB_FATSz32 = 36,
               BPB_FSVer = 42, BPB_RootClus = 44, BPB_FSInfo = 48, BPB_BkBootSec = 50, BS_EXT16 = 36,
               BS_EXT32 = 64, BS_FilSysType16 = 54, BS_FilSysType32 = 82, BS_55AA = 510;
// ... offsets within the extended boot record
constexpr UINT BS_DrvNum = 0, BS_BootSig = 2, BS_VolID = 3, BS_VolLab = 7, BS_FilSysType = 18, BS_BootCode = 26;
// FSInfo sector fields and signatures
constexpr UINT FSI_LeadSig = 0, FSI_StrucSig = 484, FSI_Free_Count = 488, FSI_Nxt_Free = 492, FSI_TrailSig = 508;
constexpr DWORD FSI_LEAD = 0x41615252, FSI_STRUC = 0x61417272, FSI_TRAIL = 0xAA550000;
constexpr WORD BOOT_SIGNATURE = 0xAA55;
// Master boot record: the first partition entry and its fields
constexpr UINT MBR_Table = 446, PTE_StartChs = 1, PTE_System = 4, PTE_EndChs = 5, PTE_StLba = 8, PTE_SizLba = 12;

constexpr BYTE DDEM = 0xE5;           // deleted entry mark
constexpr BYTE NAME_E5 = 0x05;        // stored form of a first name byte 0xE5
constexpr BYTE LLEF = 0x40;           // last long-name entry flag

// FIL.flag state bits above the open mode bits
constexpr BYTE FA__WRITTEN = 0x20;    // size, cluster or data changed since the last sync
constexpr BYTE FA__DIRTY   = 0x40;    // buf[] differs from the disk
constexpr BYTE FA__REPLACE = 0x80;    // the entry still holds the old contents (FIL.oclust)

constexpr DWORD CL_EOC      = 0x0FFFFFFF;  // end of chain, the same on every FAT type

constexpr DWORD MAX_FAT12 = 4084, MAX_FAT16 = 65524, MAX_FAT32 = 0x0FFFFFF5;

// Little-endian fields, byte by byte
inline WORD ld_word(const BYTE* p) { return (WORD)(p[0] | p[1] << 8); }
inline DWORD ld_dword(const BYTE* p) {
    return (DWORD)p[0] | (DWORD)p[1] << 8 | (DWORD)p[2] << 16 | (DWORD)p[3] << 24;
}
inline void st_word(BYTE* p, WORD v) { p[0] = (BYTE)v; p[1] = (BYTE)(v >> 8); }
inline void st_dword(BYTE* p, DWORD v) {
    p[0] = (BYTE)v; p[1] = (BYTE)(v >> 8); p[2] = (BYTE)(v >> 16); p[3] = (BYTE)(v >> 24);
}

// Code page 932 byte classes
inline bool is_lead(BYTE c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
inline bool is_trail(BYTE c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

// Where a path led
struct FK_PATH {
    DIR   dj;          // directory holding the object (positioned on its entry when found)
    BYTE  fn[11];      // last segment as stored 8.3 name
    BYTE  nodir;       // 1: the path names a directory with no entry (root, ".", "..")
    DWORD obj;         // start cluster of that directory when nodir (0 = root)
    WORD  lfn_index;   // first long-name entry belonging to the found entry
    BYTE  has_lfn;     // lfn_index is valid
};

extern FATFS* fk_vol;      // registered work area of drive 0

// Volume access
FRESULT fk_mount(const TCHAR** path, FATFS** rfs, bool write);
FRESULT fk_sync_window(FATFS* fs);
FRESULT fk_move_window(FATFS* fs, DWORD sect);
FRESULT fk_sync_fs(FATFS* fs);
DWORD fk_clust2sect(const FATFS* fs, DWORD clst);

// FAT
FRESULT fk_get_fat(FATFS* fs, DWORD clst, DWORD* val);
FRESULT fk_put_fat(FATFS* fs, DWORD clst, DWORD val);
bool fk_is_eoc(const FATFS* fs, DWORD val);
// A free cluster to follow clst (0: a new chain); *found = 0 when the volume is full.
FRESULT fk_find_free(FATFS* fs, DWORD hint, DWORD clst, DWORD* found);
FRESULT fk_create_chain(FATFS* fs, DWORD clst, DWORD* next, bool zero = false);
FRESULT fk_remove_chain(FATFS* fs, DWORD clst);
FRESULT fk_next_link(FATFS* fs, DWORD clst, DWORD* next);

// Clusters known to be in use (fatkit_guard.cpp)
void fk_note_in_use(FATFS* fs, const BYTE* ent);  // the start cluster of a live entry just read
bool fk_known_in_use(const FATFS* fs, DWORD clst);
void fk_forget_in_use(FATFS* fs);                 // chains were freed, or the volume changed

// Directories
FRESULT fk_dir_rewind(DIR* dj);
FRESULT fk_dir_next(DIR* dj, bool stretch);
FRESULT fk_dir_seek(DIR* dj, WORD index);
BYTE* fk_dir_entry(DIR* dj);  // loads the entry's sector; 0 on disk error
FRESULT fk_dir_read(DIR* dj);  // to the next visible entry; FR_NO_FILE at the end
FRESULT fk_dir_validate(DIR* dj);
FRESULT fk_find_dotdot(FATFS* fs, DWORD clst, DWORD* parent);
DWORD fk_norm_dir(const FATFS* fs, DWORD clst);
FRESULT fk_dir_find(DIR* dj, const BYTE* fn, WORD* lfn_index, BYTE* has_lfn);
FRESULT fk_dir_alloc(DIR* dj);
FRESULT fk_dir_open_cluster(DIR* dj, FATFS* fs, DWORD clst);
DWORD fk_ld_clust(const FATFS* fs, const BYTE* ent);
void fk_st_clust(BYTE* ent, DWORD clst);
FRESULT fk_dir_delete(DIR* dj, const FK_PATH* p);

// Names and paths
FRESULT fk_drive_prefix(const TCHAR** path);
FRESULT fk_make_name(const TCHAR** path, BYTE* fn, BYTE* dot);
FRESULT fk_follow_path(FK_PATH* p, FATFS* fs, const TCHAR* path);
void fk_get_fileinfo(const BYTE* ent, FILINFO* fno);
void fk_name_text(const BYTE* fn, TCHAR* out);

#endif
