// FAT kit: clusters known to be in use, so that a FAT entry that calls one of them free
// (a damaged volume) stops an allocation instead of handing it out a second time.
//
// Known without extra reads: the start cluster of every entry lately read from a
// directory (the lookups that precede any create, open or listing read them anyway), the
// FAT32 root and the current directory. A free entry inside another object's chain
// beyond its start cannot be told from a free cluster without reading every chain.
#include "fatkit_int.h"

void fk_forget_in_use(FATFS* fs) {
    for (DWORD& c : fs->in_use) c = 0;
    fs->in_use_next = 0;
}

bool fk_known_in_use(const FATFS* fs, DWORD clst) {
    if (clst == fs->cdir || (fs->fs_type == FS_FAT32 && clst == fs->dirbase)) return true;
    for (DWORD c : fs->in_use)
        if (c == clst) return true;
    return false;
}

void fk_note_in_use(FATFS* fs, const BYTE* ent) {
    const DWORD clst = fk_ld_clust(fs, ent);
    if (clst < 2 || clst >= fs->n_fatent || fk_known_in_use(fs, clst)) return;
    fs->in_use[fs->in_use_next] = clst;  // the oldest note makes room
    fs->in_use_next = (BYTE)((fs->in_use_next + 1) % FK_IN_USE);
}
