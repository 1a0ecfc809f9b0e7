#include "core/bus.h"

#include <cstdio>
#include <cstring>

#include "core/board.h"

namespace sim {

namespace {
std::string hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}
}  // namespace

void RegisterDevice::reg(uint32_t offset, const char* name, uint32_t* storage, uint32_t reset_value,
                         uint32_t writable_mask) {
    reg(offset, name, [storage] { return *storage; },
        [storage, writable_mask](uint32_t v) { *storage = (*storage & ~writable_mask) | (v & writable_mask); },
        [storage, reset_value] { *storage = reset_value; });
    regs_[offset / 4].storage = storage;
    regs_[offset / 4].writable = writable_mask;
}

void RegisterDevice::reg(uint32_t offset, const char* name, ReadFn rd, WriteFn wr, RegisterFn<void()> on_reset,
                         ReadFn current) {
    const size_t slot = offset / 4;
    if (slot >= regs_.size()) regs_.resize(slot + 1);
    slots_ = regs_.size();
    regs_[slot] = Entry{nullptr, 0, std::move(rd), std::move(wr), name, std::move(current), std::move(on_reset), {}};
}

const RegisterDevice::Entry* RegisterDevice::entry(uint32_t word_offset) const {
    const size_t slot = word_offset / 4;
    return slot < slots_ && regs_[slot].name ? &regs_[slot] : nullptr;
}

void RegisterDevice::warn_access(const Entry& e, const char* what) {
    board_.warn(std::string(name_) + "." + e.name + ": " + what);
}

uint32_t RegisterDevice::read(uint32_t offset, unsigned width) {
    // A slot without a register has neither storage nor a read handler, so a
    // known register is found with one bounds check and no name test.
    const size_t slot = offset / 4;
    if (slot >= slots_) return read_unhandled(offset);
    const Entry& e = regs_[slot];
    uint32_t v;
    if (e.storage) v = *e.storage;
    else if (e.rd) v = e.rd();
    else return read_unhandled(offset);
    if (width >= 4) return v;
    return (v >> ((offset & 3u) * 8u)) & ((1u << (8 * width)) - 1u);
}

uint32_t RegisterDevice::read_unhandled(uint32_t offset) {
    if (const Entry* e = entry(offset & ~3u)) warn_access(*e, "read of a write-only register");
    else board_.warn(std::string(name_) + ": read of unknown register " + hex32(base_ + offset));
    return 0;
}

void RegisterDevice::write(uint32_t offset, uint32_t value, unsigned width) {
    note_change();
    const uint32_t word = offset & ~3u;
    const Entry* e = entry(word);
    if (!e) {
        board_.warn(std::string(name_) + ": write of unknown register " + hex32(base_ + offset) + " = " + hex32(value));
        return;
    }
    if (!e->wr) {
        warn_access(*e, "write to a read-only register");
        return;
    }
    if (width < 4) {
        const uint32_t lanes = ((1u << (8 * width)) - 1u) << ((offset & 3u) * 8u);
        value = (value << ((offset & 3u) * 8u)) & lanes;
        if (e->storage) value |= *e->storage & ~lanes;
        else if (e->current) value |= e->current() & ~lanes;
    }
    if (e->storage) *e->storage = (*e->storage & ~e->writable) | (value & e->writable);
    else e->wr(value);
}

uint32_t RegisterDevice::peek(uint32_t offset, unsigned width) {
    const Entry* e = entry(offset & ~3u);
    if (!e || !e->rd) return 0;
    const uint32_t v = e->view ? e->view() : e->storage ? *e->storage : e->rd();
    if (width >= 4) return v;
    return (v >> ((offset & 3u) * 8u)) & ((1u << (8 * width)) - 1u);
}

void RegisterDevice::peek_as(uint32_t offset, ReadFn view) { regs_[offset / 4].view = std::move(view); }

void RegisterDevice::registers(const std::function<void(uint32_t, const char*)>& fn) const {
    for (size_t slot = 0; slot < regs_.size(); ++slot)
        if (regs_[slot].name) fn(uint32_t(4 * slot), regs_[slot].name);
}

void RegisterDevice::reset() {
    note_change();
    for (auto& e : regs_)
        if (e.on_reset) e.on_reset();
}

uint32_t Memory::read(uint32_t offset, unsigned width) {
    uint32_t v = 0;
    if (offset + width <= bytes_.size()) std::memcpy(&v, &bytes_[offset], width);
    return v;
}

void Memory::write(uint32_t offset, uint32_t value, unsigned width) {
    if (!writable_) {
        board_.warn(std::string(name_) + ": write ignored at offset " + hex32(offset));
        return;
    }
    if (offset + width <= bytes_.size()) std::memcpy(&bytes_[offset], &value, width);
}

void Bus::map(uint32_t base, uint32_t size, Device& dev, uint32_t pconp_bit) {
    regions_[base] = Region{base, size, &dev, pconp_bit};
    index();
}

void Bus::index() {
    last_page_ = kNoPage;
    for (auto& top : pages_) top.reset();
    constexpr uint64_t page = 1u << kPageShift;
    for (const auto& [base, region] : regions_) {
        const uint64_t end = uint64_t(base) + region.size;
        for (uint64_t at = base & ~(page - 1); at < end; at += page) {
            auto& top = pages_[at >> kTopShift];
            if (!top) top = std::make_unique<Pages>();
            Page& p = (*top)[(at >> kPageShift) & (kPagesPerTop - 1)];
            const bool whole = at >= base && at + page <= end;
            if (p.region || p.shared || !whole) {
                p.region = nullptr;
                p.shared = true;
            } else {
                p.region = &region;
            }
        }
    }
}

const Bus::Region* Bus::search(uint32_t addr) const {
    auto it = regions_.upper_bound(addr);
    if (it == regions_.begin()) return nullptr;
    --it;
    if (addr - it->second.base >= it->second.size) return nullptr;
    return &it->second;
}

}  // namespace sim
