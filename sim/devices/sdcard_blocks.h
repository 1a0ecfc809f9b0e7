// Storage under the simulated SD/MMC card, as layered 512-byte block devices:
// a raw image file read and written in place, a sparse RAM device for tests
// and benchmarks, and a wrapper that counts operations and injects faults.
// The card's controller (sdcard.h) sits on top and turns what a block
// operation reports into tokens, data responses and busy time.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/scheduler.h"

namespace sim {

constexpr uint32_t kBlockBytes = 512;

// What one block operation reports to the card's controller.
struct BlockIo {
    enum Status : uint8_t {
        ok,          // done
        failed,      // read: the card sends an error token; write: the block is rejected
        power_lost,  // done, and then the card lost its supply
    };
    Status status = ok;
    Time latency = 0;  // extra time before the data is ready, or of busy after a write
};

class BlockDevice {
public:
    virtual ~BlockDevice() = default;
    virtual uint64_t blocks() const = 0;
    virtual bool writable() const = 0;
    virtual BlockIo read(uint64_t lba, uint8_t* out) = 0;
    virtual BlockIo write(uint64_t lba, const uint8_t* in) = 0;
    // Sets count blocks from first to zero (the card's erased state).
    virtual BlockIo erase(uint64_t first, uint64_t count);
    // Makes what was written durable; false with a message.
    virtual bool sync(std::string& error) {
        (void)error;
        return true;
    }
};

// A raw image file, read and written in place with no cache of its own:
// what a write stores is in the kernel's page cache when the write returns,
// and so outlives this process, as with a write() call.
class ImageFile : public BlockDevice {
public:
    // Opens an existing image read-write, or read-only when writing is not
    // allowed (the card then refuses writes). Null with a message when the
    // file cannot be opened or its size is not a whole number of blocks.
    static std::unique_ptr<ImageFile> open(const std::string& path, std::string& error);
    // Creates a new sparse image of bytes (a multiple of 512); fails when the path exists.
    static bool create(const std::string& path, uint64_t bytes, std::string& error);
    ~ImageFile() override;

    uint64_t blocks() const override { return blocks_; }
    bool writable() const override { return writable_; }
    BlockIo read(uint64_t lba, uint8_t* out) override;
    BlockIo write(uint64_t lba, const uint8_t* in) override;
    BlockIo erase(uint64_t first, uint64_t count) override;
    bool sync(std::string& error) override;
    const std::string& path() const { return path_; }

private:
    ImageFile(int fd, std::string path, uint64_t blocks, bool writable)
        : fd_(fd), path_(std::move(path)), blocks_(blocks), writable_(writable) {}
    void note_error(const char* what, uint64_t lba);
    bool read_ahead(uint64_t lba);
    void map_for_writes();
    bool span_reserved(uint64_t lba);
    void forget_reserved(uint64_t first, uint64_t count);

    int fd_;
    std::string path_;
    uint64_t blocks_;
    bool writable_;
    std::string first_error_;   // reported by sync()
    // Blocks read ahead of a run of reads in order (a multiple-block read, a file
    // read from start to end), one call for many: kept as the file holds them
    // (the image is locked, and this object's writes and erases keep them so).
    std::vector<uint8_t> ahead_;
    uint64_t ahead_first_ = 0, ahead_count_ = 0;
    uint64_t next_lba_ = ~uint64_t(0);   // the block after the last one read
    // Writes are copies into a shared mapping of the file rather than one
    // system call a block. A store into a hole makes the file system find
    // room at that moment, and a full disk would then come as a signal; so
    // each span has its room reserved before its first store, and a block
    // whose span cannot be reserved is written with a write() call, which
    // reports the failure.
    uint8_t* map_ = nullptr;
    std::vector<bool> reserved_;   // per span of 1 MiB
};

// Blocks in memory; blocks never written read as zeros, so a large card costs
// only what is written to it.
class RamBlocks : public BlockDevice {
public:
    explicit RamBlocks(uint64_t blocks, bool writable = true) : blocks_(blocks), writable_(writable) {}
    uint64_t blocks() const override { return blocks_; }
    bool writable() const override { return writable_; }
    BlockIo read(uint64_t lba, uint8_t* out) override;
    BlockIo write(uint64_t lba, const uint8_t* in) override;
    BlockIo erase(uint64_t first, uint64_t count) override;

private:
    uint64_t blocks_;
    bool writable_;
    std::unordered_map<uint64_t, std::vector<uint8_t>> data_;
};

// Counts what reaches the storage and injects faults at chosen operations.
// A fault names the n-th read or write (1-based, counted from the wrapper's
// creation; counts.reads + 1 is the next one) and fires once, or a range of
// sectors, where it fires at every access (a bad spot of the flash).
class FaultyBlocks : public BlockDevice {
public:
    struct Counts {
        uint64_t reads = 0, writes = 0, erased = 0;
    };
    enum class Fault : uint8_t {
        read_error,    // the read fails: an error token instead of the data
        read_delay,    // the data token comes `time` later than it would
        write_reject,  // the block is not stored: data response "write error"
        write_busy,    // the card stays busy for `time` after storing the block
        power_cut,     // the block is stored, then the card loses its supply
        torn_cut,      // the supply fails while the block is programmed: its first half
                       // holds the new data, the rest what was there before
    };

    explicit FaultyBlocks(std::unique_ptr<BlockDevice> inner) : inner_(std::move(inner)) {}
    void inject(Fault fault, uint64_t nth, Time time = 0) { faults_.push_back({fault, nth, time}); }
    // read_error or write_reject at every access to the sectors first..last.
    void inject_sectors(Fault fault, uint64_t first, uint64_t last) { spots_.push_back({fault, first, last}); }
    void clear_faults() {
        faults_.clear();
        spots_.clear();
    }
    size_t pending_faults() const { return faults_.size(); }
    // Told of each fault as it fires, with the operation's number and sector.
    std::function<void(Fault fault, uint64_t nth, uint64_t lba)> on_fault;
    const Counts& counts() const { return counts_; }
    BlockDevice& inner() { return *inner_; }

    uint64_t blocks() const override { return inner_->blocks(); }
    bool writable() const override { return inner_->writable(); }
    BlockIo read(uint64_t lba, uint8_t* out) override;
    BlockIo write(uint64_t lba, const uint8_t* in) override;
    BlockIo erase(uint64_t first, uint64_t count) override;
    bool sync(std::string& error) override { return inner_->sync(error); }

private:
    struct Pending {
        Fault fault;
        uint64_t nth;
        Time time;
    };
    struct Spot {
        Fault fault;
        uint64_t first, last;
    };
    // Removes the fault of this kind aimed at operation nth; true when there was one.
    bool take(Fault kind, uint64_t nth, uint64_t lba, Time* time = nullptr);
    // Whether a fault of this kind covers the sector.
    bool hits(Fault kind, uint64_t nth, uint64_t lba);
    BlockIo tear(uint64_t lba, const uint8_t* in);

    std::unique_ptr<BlockDevice> inner_;
    std::vector<Pending> faults_;
    std::vector<Spot> spots_;
    Counts counts_;
};

}  // namespace sim
