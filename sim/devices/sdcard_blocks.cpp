/*
 * Implements block storage in three forms: a raw image file, a sparse map in memory, and a wrapper
 * that counts operations and makes chosen ones fail, arrive late or lose power. The file form
 * reads through a small read-ahead buffer and writes through a shared mapping, falling back to
 * pwrite() where disk room cannot be reserved; writes and erases must keep the buffer in step with
 * the file. File errors come back as a status, and the first one is also kept as text for sync().
 * The wrapper passes calls to the device it owns and adjusts the result before or after.
 */
#include "devices/sdcard_blocks.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "image_lock.h"

namespace sim {

// Fallback for devices without a faster way: one virtual write() per block. It stops at the first
// status other than ok, leaving earlier blocks zeroed, and returns the last write's result; a
// count of 0 gives ok.
BlockIo BlockDevice::erase(uint64_t first, uint64_t count) {
    static const uint8_t zeros[kBlockBytes] = {};
    BlockIo io;
    for (uint64_t i = 0; i < count && io.status == BlockIo::ok; ++i) io = write(first + i, zeros);
    return io;
}

// ---- ImageFile -------------------------------------------------------------

std::unique_ptr<ImageFile> ImageFile::open(const std::string& path, std::string& error) {
    bool writable = true;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // Only a refusal of write access leads to a read-only try; other errors, such as a missing
    // file, are reported at once.
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        writable = false;
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        error = "cannot open the card image " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "the card image " + path + " is not a regular file";
        return nullptr;
    }
    if (st.st_size % kBlockBytes != 0) {
        ::close(fd);
        error = "the card image " + path + " holds " + std::to_string(st.st_size) +
                " bytes, not a multiple of 512";
        return nullptr;
    }
    if (!lock_image(fd, writable, path, error)) {
        ::close(fd);
        return nullptr;
    }
    // From here the object owns fd and closes it in its destructor; the failure paths above had to
    // close it themselves.
    std::unique_ptr<ImageFile> image(new ImageFile(fd, path, uint64_t(st.st_size) / kBlockBytes, writable));
    if (writable) image->map_for_writes();
    return image;
}

bool ImageFile::create(const std::string& path, uint64_t bytes, std::string& error) {
    if (bytes % kBlockBytes != 0) {
        error = "a card of " + std::to_string(bytes) + " bytes is not a whole number of 512-byte sectors";
        return false;
    }
    // O_EXCL makes an existing path an error, so the unlink() below can only remove a file this
    // call created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot create the card image " + path + ": " + std::strerror(errno);
        return false;
    }
    if (ftruncate(fd, off_t(bytes)) != 0) {
        // The message is built before close() and unlink(), which could change errno.
        error = "cannot size the card image " + path + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    ::close(fd);
    return true;
}

ImageFile::~ImageFile() {
    if (map_) munmap(map_, blocks_ * kBlockBytes);
    ::close(fd_);
}

// Keeps only the first failure. It reads errno, so call it right after the failing call.
void ImageFile::note_error(const char* what, uint64_t lba) {
    if (first_error_.empty())
        first_error_ = std::string(what) + " of sector " + std::to_string(lba) + " of " + path_ + " failed: " +
                       std::strerror(errno);
}

namespace {
constexpr uint64_t kReadAhead = 64;     // blocks read at once after two reads in order
constexpr uint64_t kSpanBlocks = 2048;  // 1 MiB: room reserved for writes at once
}  // namespace

// Without a mapping (none could be made) every write is a write() call.
void ImageFile::map_for_writes() {
    // An empty image has nothing to map, and mmap() refuses a length of 0.
    if (blocks_ == 0) return;
    void* const p = mmap(nullptr, blocks_ * kBlockBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) return;
    map_ = static_cast<uint8_t*>(p);
    // Rounded up so a partial last span gets its own flag: 5000 blocks give (5000 + 2047) / 2048 =
    // 3 spans.
    reserved_.assign((blocks_ + kSpanBlocks - 1) / kSpanBlocks, false);
}

// Whether the span of lba has its room on the disk, reserving it on the first
// write there; false when the file system cannot (full, or no such call), and
// the block is then written with write().
bool ImageFile::span_reserved(uint64_t lba) {
    const uint64_t span = lba / kSpanBlocks;
    if (reserved_[span]) return true;
    // The last span is cut at the image's end, since fallocate() with mode 0 would otherwise grow
    // the file. With 5000 blocks, span 2 starts at 4096 and reserves 904.
    const uint64_t first = span * kSpanBlocks, n = std::min(kSpanBlocks, blocks_ - first);
    if (fallocate(fd_, 0, off_t(first * kBlockBytes), off_t(n * kBlockBytes)) != 0) return false;
    reserved_[span] = true;
    return true;
}

// An erase may leave holes in the spans it touches: their room is reserved again at the next write.
void ImageFile::forget_reserved(uint64_t first, uint64_t count) {
    if (!map_ || count == 0) return;
    // Both end spans count even if barely touched: first 2047 with count 2 clears spans 0 and 1.
    for (uint64_t span = first / kSpanBlocks; span <= (first + count - 1) / kSpanBlocks; ++span)
        reserved_[span] = false;
}

// The run of blocks from lba, as far as the read-ahead holds and the image goes.
bool ImageFile::read_ahead(uint64_t lba) {
    // Emptied first, so a failed or short pread() never leaves the overwritten buffer marked as
    // valid.
    ahead_count_ = 0;
    const uint64_t n = std::min(kReadAhead, blocks_ - lba);
    // For the last block alone a buffer gains nothing; read() fetches it directly.
    if (n < 2) return false;
    ahead_.resize(kReadAhead * kBlockBytes);
    const ssize_t want = ssize_t(n * kBlockBytes);
    if (pread(fd_, ahead_.data(), size_t(want), off_t(lba * kBlockBytes)) != want) return false;
    ahead_first_ = lba;
    ahead_count_ = n;
    return true;
}

BlockIo ImageFile::read(uint64_t lba, uint8_t* out) {
    // Two neighbouring reads start the read-ahead: after block 0 is read alone, a read of 1
    // fetches 1 to 64, and a read of 65 fetches the next run.
    const bool in_order = lba == next_lba_;
    next_lba_ = lba + 1;
    // The unsigned subtraction tests both ends at once: a lba below ahead_first_ wraps to a huge
    // number and misses. read_ahead() moves ahead_first_ to lba, so the copy below then starts at
    // offset 0.
    if (lba - ahead_first_ < ahead_count_ || (in_order && lba < blocks_ && read_ahead(lba))) {
        std::memcpy(out, &ahead_[(lba - ahead_first_) * kBlockBytes], kBlockBytes);
        return {};
    }
    // A block on its own, or one the read-ahead could not read: read alone, as its error says where.
    if (pread(fd_, out, kBlockBytes, off_t(lba * kBlockBytes)) != ssize_t(kBlockBytes)) {
        note_error("reading", lba);
        return {BlockIo::failed, 0};
    }
    return {};
}

BlockIo ImageFile::write(uint64_t lba, const uint8_t* in) {
    if (!writable_) return {BlockIo::failed, 0};
    // The shared mapping and the file calls see the same page cache, so pread() finds what is
    // stored here and either way of writing may serve any block.
    if (map_ && span_reserved(lba)) {
        std::memcpy(map_ + lba * kBlockBytes, in, kBlockBytes);
    } else if (pwrite(fd_, in, kBlockBytes, off_t(lba * kBlockBytes)) != ssize_t(kBlockBytes)) {
        note_error("writing", lba);
        ahead_count_ = 0;   // what the file holds there is not known
        return {BlockIo::failed, 0};
    }
    // A buffered copy of this block is updated too, or a later read would return the old data.
    if (lba - ahead_first_ < ahead_count_) std::memcpy(&ahead_[(lba - ahead_first_) * kBlockBytes], in, kBlockBytes);
    return {};
}

BlockIo ImageFile::erase(uint64_t first, uint64_t count) {
    if (!writable_) return {BlockIo::failed, 0};
    // Dropped before anything changes, so it holds no stale data even if the erase fails partway.
    ahead_count_ = 0;
    // A hole reads as zeros and keeps a sparse image sparse; where the file
    // system has no holes, zeros are written in chunks.
    if (fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(first * kBlockBytes),
                  off_t(count * kBlockBytes)) == 0) {
        forget_reserved(first, count);
        return {};
    }
    static const std::vector<uint8_t> zeros(64 * kBlockBytes, 0);
    const uint64_t chunk = zeros.size() / kBlockBytes;
    for (uint64_t done = 0; done < count;) {
        // Chunks are 64 blocks, the last one shorter: a count of 150 is written as 64, 64 and 22.
        const uint64_t n = std::min(chunk, count - done);
        const ssize_t want = ssize_t(n * kBlockBytes);
        if (pwrite(fd_, zeros.data(), size_t(want), off_t((first + done) * kBlockBytes)) != want) {
            note_error("erasing", first + done);
            return {BlockIo::failed, 0};
        }
        done += n;
    }
    return {};
}

bool ImageFile::sync(std::string& error) {
    // Mapped stores are flushed first, then the file itself. A read-only image has no mapping and
    // skips both steps.
    const bool flushed = (!map_ || msync(map_, blocks_ * kBlockBytes, MS_SYNC) == 0) && (!writable_ || fsync(fd_) == 0);
    // An earlier read, write or erase error takes precedence. It is not cleared, so each later
    // sync() fails with the same message.
    if (!flushed && first_error_.empty()) first_error_ = "flushing " + path_ + " failed: " + std::strerror(errno);
    if (first_error_.empty()) return true;
    error = first_error_;
    return false;
}

// ---- RamBlocks -------------------------------------------------------------

BlockIo RamBlocks::read(uint64_t lba, uint8_t* out) {
    auto it = data_.find(lba);
    if (it == data_.end()) std::memset(out, 0, kBlockBytes);
    else std::memcpy(out, it->second.data(), kBlockBytes);
    return {};
}

BlockIo RamBlocks::write(uint64_t lba, const uint8_t* in) {
    if (!writable_) return {BlockIo::failed, 0};
    data_[lba].assign(in, in + kBlockBytes);
    return {};
}

BlockIo RamBlocks::erase(uint64_t first, uint64_t count) {
    if (!writable_) return {BlockIo::failed, 0};
    // Walks whichever is smaller, the stored blocks or the range, so erasing a huge empty card
    // stays cheap. Removing an entry is enough, as absent blocks read as zeros.
    if (count > data_.size()) {
        for (auto it = data_.begin(); it != data_.end();)
            it = (it->first >= first && it->first - first < count) ? data_.erase(it) : std::next(it);
    } else {
        for (uint64_t i = 0; i < count; ++i) data_.erase(first + i);
    }
    return {};
}

// ---- FaultyBlocks ----------------------------------------------------------

bool FaultyBlocks::take(Fault kind, uint64_t nth, uint64_t lba, Time* time) {
    // At most one fault fires per call. It is removed before on_fault runs and the loop then
    // returns, so the callback may inject new faults without upsetting the iteration.
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->fault != kind || it->nth != nth) continue;
        if (time) *time += it->time;
        faults_.erase(it);
        if (on_fault) on_fault(kind, nth, lba);
        return true;
    }
    return false;
}

bool FaultyBlocks::hits(Fault kind, uint64_t nth, uint64_t lba) {
    // Bad spots include both end sectors and are never used up. They are checked first, so a
    // numbered fault for the same operation then stays pending.
    for (const Spot& s : spots_)
        if (s.fault == kind && lba >= s.first && lba <= s.last) {
            if (on_fault) on_fault(kind, nth, lba);
            return true;
        }
    return take(kind, nth, lba);
}

BlockIo FaultyBlocks::read(uint64_t lba, uint8_t* out) {
    const uint64_t n = ++counts_.reads;
    BlockIo io = inner_->read(lba, out);
    // The delay adds to the inner device's latency and is taken before the error check, so one
    // read can be both late and failed.
    take(Fault::read_delay, n, lba, &io.latency);
    if (hits(Fault::read_error, n, lba)) io.status = BlockIo::failed;
    return io;
}

BlockIo FaultyBlocks::write(uint64_t lba, const uint8_t* in) {
    const uint64_t n = ++counts_.writes;
    // Checked before the inner write, so a rejected block leaves the old contents in place though
    // it still counts as a write.
    if (hits(Fault::write_reject, n, lba)) return {BlockIo::failed, 0};
    if (take(Fault::torn_cut, n, lba)) return tear(lba, in);
    BlockIo io = inner_->write(lba, in);
    take(Fault::write_busy, n, lba, &io.latency);
    // The status is tested first, so a power cut is used up only when the block was really stored.
    if (io.status == BlockIo::ok && take(Fault::power_cut, n, lba)) io.status = BlockIo::power_lost;
    return io;
}

// Merges 256 new bytes with the last 256 of the old block. It calls the inner device directly, so
// the extra read is not counted and triggers no fault.
BlockIo FaultyBlocks::tear(uint64_t lba, const uint8_t* in) {
    uint8_t block[kBlockBytes] = {};
    inner_->read(lba, block);
    std::memcpy(block, in, kBlockBytes / 2);
    BlockIo io = inner_->write(lba, block);
    io.status = BlockIo::power_lost;
    return io;
}

BlockIo FaultyBlocks::erase(uint64_t first, uint64_t count) {
    // Counts blocks, not calls; erases have no injected faults.
    counts_.erased += count;
    return inner_->erase(first, count);
}

}  // namespace sim
