// The modelled address space: memories and peripheral models by address range.
#pragma once
#include <cstdint>
#include <functional>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/scheduler.h"

namespace sim {

class Board;

// A memory-mapped model. Offsets are relative to the base it is mapped at.
class Device {
public:
    virtual ~Device() = default;
    virtual const char* name() const = 0;
    virtual uint32_t read(uint32_t offset, unsigned width) = 0;
    virtual void write(uint32_t offset, uint32_t value, unsigned width) = 0;
    virtual void reset() {}
    // Until when a read at offset returns what it returns now, with no side
    // effect, while the firmware writes nothing and no event runs: a time
    // after now lets the board skip a loop that polls it; 0 (the default)
    // promises nothing. Events need not be counted: the board stops at the next one.
    virtual Time stable_until(uint32_t offset) { (void)offset; return 0; }
    // What a read returns, for a debugger: no FIFO is popped, no flag cleared, no
    // warning printed. Models whose reads change state override it.
    virtual uint32_t peek(uint32_t offset, unsigned width) { return read(offset, width); }
    // Calls fn with the offset and the name of each register the model knows.
    virtual void registers(const std::function<void(uint32_t offset, const char* name)>&) const {}
};

// A register handler: a function pointer called with its callable's state.
// A small trivially copyable callable (a lambda capturing `this` and a few
// values) is held inline, so a register access is one indirect call, with no
// manager or emptiness check as in std::function; a larger callable is kept on
// the heap and reached the same way.
template <typename Sig> class RegisterFn;
template <typename R, typename... Args> class RegisterFn<R(Args...)> {
public:
    RegisterFn() = default;
    RegisterFn(std::nullptr_t) {}
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, RegisterFn> &&
                                                      std::is_invocable_r_v<R, std::decay_t<F>&, Args...>>>
    RegisterFn(F&& f) {   // NOLINT: converts like std::function
        using Fd = std::decay_t<F>;
        if constexpr (sizeof(Fd) <= sizeof(inline_) && alignof(Fd) <= alignof(Inline) &&
                      std::is_trivially_copyable_v<Fd> && std::is_trivially_destructible_v<Fd>) {
            ::new (static_cast<void*>(&inline_)) Fd(std::forward<F>(f));
            call_ = [](const void* at, Args... args) -> R {
                return (*const_cast<Fd*>(static_cast<const Fd*>(at)))(args...);
            };
        } else {
            auto held = std::make_shared<Fd>(std::forward<F>(f));
            Fd* raw = held.get();
            ::new (static_cast<void*>(&inline_)) Fd*(raw);
            owner_ = std::move(held);
            call_ = [](const void* at, Args... args) -> R { return (**static_cast<Fd* const*>(at))(args...); };
        }
    }
    explicit operator bool() const { return call_ != nullptr; }
    R operator()(Args... args) const { return call_(&inline_, args...); }

private:
    using Inline = std::aligned_storage_t<3 * sizeof(void*), alignof(void*)>;
    R (*call_)(const void*, Args...) = nullptr;
    Inline inline_{};
    std::shared_ptr<void> owner_;   // a callable too large to hold inline
};

// A model described as a table of registers: offset, name, reset value and
// what a read or a write does. The one way to write a peripheral model:
//  - the constructor fills the table, then calls reset(), the one source of
//    reset values (a plain register's reset value is its table row's);
//  - a write to a read-only register, a read of a write-only one and an access
//    to an offset the table does not hold are warned, by register name
//    ("SSP0.SR: write to a read-only register");
//  - a byte or half-word write to a plain register keeps its other bytes, as the
//    chip does; a register with behaviour gets the written lanes in place and
//    zeros elsewhere (right for write-one-to-clear and command registers).
class RegisterDevice : public Device {
public:
    using ReadFn = RegisterFn<uint32_t()>;
    using WriteFn = RegisterFn<void(uint32_t)>;

    RegisterDevice(Board& board, const char* name, uint32_t base) : board_(board), name_(name), base_(base) {}
    const char* name() const override { return name_; }
    uint32_t base() const { return base_; }
    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, uint32_t value, unsigned width) override;
    void reset() override;
    uint32_t peek(uint32_t offset, unsigned width) override;
    void registers(const std::function<void(uint32_t, const char*)>& fn) const override;
    // Changes at every register write and reset, and where the model says its state
    // changed otherwise: a model that caches what it derives from another's registers
    // recomputes it when this differs. Never 0 once constructed.
    uint64_t generation() const { return generation_; }

protected:
    void note_change() { ++generation_; }
    // A plain read/write register held in *storage, masked to its implemented bits;
    // reset() sets it to reset_value.
    void reg(uint32_t offset, const char* name, uint32_t* storage, uint32_t reset_value,
             uint32_t writable_mask = 0xFFFFFFFFu);
    // A register with behaviour; either function may be empty (write-only / read-only).
    // `current`, when given, is the value a byte or half-word write merges into.
    void reg(uint32_t offset, const char* name, ReadFn rd, WriteFn wr, RegisterFn<void()> on_reset = {},
             ReadFn current = {});
    // The side-effect-free view of a register whose read changes state (e.g. pops a FIFO).
    void peek_as(uint32_t offset, ReadFn view);

    Board& board_;

private:
    uint64_t generation_ = 0;
    // The fields an ordinary read or write touches come first.
    struct Entry {
        uint32_t* storage = nullptr;   // a plain register, read and written without a call
        uint32_t writable = 0;
        ReadFn rd;
        WriteFn wr;
        const char* name = nullptr;
        ReadFn current;
        RegisterFn<void()> on_reset;
        ReadFn view;                   // peek(); empty: the read has no side effects
    };
    void warn_access(const Entry& e, const char* what);
    uint32_t read_unhandled(uint32_t offset);
    // Indexed by word offset: an access costs one index, not a search.
    std::vector<Entry> regs_;
    size_t slots_ = 0;   // regs_.size(), kept so the bounds check needs no division
    const Entry* entry(uint32_t word_offset) const;
    const char* name_;
    uint32_t base_;
};

// Plain memory (RAM or flash); flash ignores writes with a warning.
class Memory : public Device {
public:
    Memory(Board& board, const char* name, uint32_t size, bool writable)
        : board_(board), name_(name), bytes_(size, 0), writable_(writable) {}
    const char* name() const override { return name_; }
    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, uint32_t value, unsigned width) override;
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    Board& board_;
    const char* name_;
    std::vector<uint8_t> bytes_;
    bool writable_;
};

class Bus {
public:
    struct Region {
        uint32_t base;
        uint32_t size;
        Device* device;
        uint32_t pconp_bit;   // 0: always powered; else the PCONP bit that powers it
    };
    void map(uint32_t base, uint32_t size, Device& dev, uint32_t pconp_bit = 0);
    // PCONP, which gates every region mapped with a power bit; until it is given,
    // only the regions without one are powered.
    void set_power(const uint32_t& pconp) {
        pconp_ = &pconp;
        power_changed();
    }
    // A region without a power bit (0) is always powered: one test for both kinds.
    bool powered(const Region& r) const { return (*pconp_ & r.pconp_bit) == r.pconp_bit; }
    // PCONP changed: the region kept may be powered down now.
    void power_changed() { last_page_ = kNoPage; }
    // Whether addr lies on the page of the last lookup, and that page's region (then find).
    // It is powered: the bus keeps no other, so an access on its page needs no test.
    bool keeps(uint32_t addr) const { return addr >> kPageShift == last_page_; }
    const Region& kept() const { return *last_region_; }
    // The region holding addr, or nullptr for an unmapped address.
    // The page of the last lookup is kept: a driver's accesses come in runs on one model.
    const Region* find(uint32_t addr) const {
        if (__builtin_expect(addr >> kPageShift == last_page_, 1)) return last_region_;
        const Pages* pages = pages_[addr >> kTopShift].get();
        if (!pages) return nullptr;
        const Page& p = (*pages)[(addr >> kPageShift) & (kPagesPerTop - 1)];
        if (p.shared) return search(addr);
        if (p.region && powered(*p.region)) {
            last_page_ = addr >> kPageShift;
            last_region_ = p.region;
        }
        return p.region;
    }
    const std::map<uint32_t, Region>& regions() const { return regions_; }

private:
    // Every access finds its model with two indexes: the address's 1 MiB block,
    // then its 4 KiB page. A page that two regions share, or that a region
    // covers only in part, falls back to the search.
    static constexpr unsigned kPageShift = 12, kTopShift = 20;
    static constexpr unsigned kPagesPerTop = 1u << (kTopShift - kPageShift);
    struct Page {
        const Region* region = nullptr;
        bool shared = false;
    };
    using Pages = std::array<Page, kPagesPerTop>;
    const Region* search(uint32_t addr) const;
    void index();

    std::map<uint32_t, Region> regions_;
    std::array<std::unique_ptr<Pages>, (1u << (32 - kTopShift))> pages_;
    static constexpr uint32_t kNoPage = ~0u;   // no address's page number (they have 20 bits)
    static constexpr uint32_t kNoPconp = 0;
    const uint32_t* pconp_ = &kNoPconp;
    mutable uint32_t last_page_ = kNoPage;
    mutable const Region* last_region_ = nullptr;
};

}  // namespace sim
