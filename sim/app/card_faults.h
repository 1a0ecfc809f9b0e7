// Card faults from the command line (--card-fault FAULT, repeatable) and the card's
// log (--card-log FILE). A FAULT is KIND@WHERE:
//
//   read-error@LBA[-LBA]     every read of these sectors answers an error token
//   write-reject@LBA[-LBA]   every write to these sectors is refused (data response "write error")
//   busy=DURATION@write:N    the card stays busy for DURATION after the N-th written block
//   silent@cmd:N[+]          the N-th command (with "+": every one from it) gets no answer
//   power-cut@write:N        the N-th written block is stored, then the card loses its supply
//   torn-write@write:N       the supply fails while the N-th block is programmed: its first
//                            256 bytes are new, the rest as before
//   remove@T                 the card leaves the socket at T
//   insert@T                 the card is put back at T (it then needs identification again)
//
// LBA: a sector number, decimal or 0x hexadecimal. N counts from 1 over the whole run
// (blocks the card was sent to write, commands the card received). DURATION: a decimal
// number with the unit s, ms, us or ns (250ms, 1.5s). T: virtual time since power-on as a
// DURATION, or +DURATION: that long after the card last lost its supply (a power cut, a
// torn write, a removal); the +DURATION faults are taken in the order given, one per loss.
// A card without supply answers nothing until it is taken out and put back (Ctrl-A c
// twice, or remove@ and insert@).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/scheduler.h"
#include "frontend.h"

namespace sim {

struct CardFault {
    enum Kind : uint8_t { read_error, write_reject, busy, silent, power_cut, torn_write, remove, insert };
    Kind kind = read_error;
    uint64_t first = 0, last = 0;  // sectors of read-error and write-reject
    uint64_t nth = 0;              // the written block or command it hits
    bool onwards = false;          // silent: every command from the nth
    Time time = 0;                 // busy: how long; remove, insert: when
    bool relative = false;         // remove, insert: time counts from the card's last loss of supply
    std::string text;              // the FAULT as given
};

// One FAULT; false with a message that names the part of it that is wrong.
bool parse_card_fault(const std::string& text, CardFault& fault, std::string& error);

struct CardFaultPlan {
    std::vector<CardFault> faults;
    std::string log_path;
};

// Reads and checks --card-fault and --card-log (times within --max-seconds, a log
// that can be written); touches no file.
bool plan_card_faults(const Options& options, CardFaultPlan& plan, std::string& error);

// Arms the plan on the board's card and keeps the log, which is written when the
// simulator stops (as the other output files are).
void attach_card_faults(Board& board, const CardFaultPlan& plan, Frontend& frontend);

}  // namespace sim
