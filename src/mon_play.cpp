// RIFF-WAVE playback command ("p").
#include "monitor.h"

#include "fat/sound.h"

void mon_play(char* ptr) {
    while (*ptr == ' ') ptr++;
    // A file that "fo" left open in File[0] may still hold data to write back:
    // close it first, and keep it when that fails.
    FRESULT rc = f_close(&File[0]);
    if (rc != FR_OK && rc != FR_INVALID_OBJECT) {
        put_rc(rc);
        return;
    }
    rc = f_open(&File[0], ptr, FA_READ);
    if (rc != FR_OK) {
        put_rc(rc);
        return;
    }
    load_wav(&File[0], "WAV Player", Buff, BUFF_SIZE);
    f_close(&File[0]);
}
