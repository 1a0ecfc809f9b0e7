// Disk drive 0 (disk_* of diskio.h) backed by an image file or a memory buffer, with
// counters of calls and sectors and fault points for tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace file_disk {

struct Counters {
    uint64_t read_calls = 0, write_calls = 0, ioctl_calls = 0, init_calls = 0;
    uint64_t sectors_read = 0, sectors_written = 0;
};

// Attaches an image file (its size must be a multiple of 512). False with a message in
// *err when it cannot be opened.
bool open_file(const std::string& path, bool read_only, std::string* err);
// Attaches a memory image of size bytes (multiple of 512); the caller keeps it alive.
void open_memory(uint8_t* data, size_t size);
void close();
bool attached();
uint32_t sector_count();

Counters& counters();
void reset_counters();

// Fault points; -1 switches one off. The n-th following call of that kind fails
// (0 = the next one) and every later one too until the point is cleared.
void fail_reads_after(long n);
void fail_writes_after(long n);
// Power cut: after n more sector writes every write is silently lost (reported as done).
void cut_power_after(long n_sectors);
void set_write_protect(bool on);
void set_no_disk(bool on);
void set_block_size(uint32_t sectors);  // GET_BLOCK_SIZE answer, 1 by default
void clear_faults();
// Undo journal: while it is kept, the first write to each sector saves the sector's
// contents before it, so that an operation that fails part-way can be taken back whole.
void begin_undo();
// Writes every saved sector back and ends the journal; false if that failed too.
bool rollback();
void end_undo();  // ends the journal, keeping what was written
// Records the first sector of every write call, in order (nullptr stops it).
void set_write_log(std::vector<uint32_t>* log);
// Called with every sector that lands on the image, in order (an empty function stops it).
void set_sector_hook(std::function<void(uint32_t sector, const uint8_t* data)> hook);

}  // namespace file_disk
