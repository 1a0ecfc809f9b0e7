// The GDB server's transport: a TCP socket on 127.0.0.1, one client at a time
// (another may attach after it leaves), the packets and acknowledgements, and
// the two situations the emulator calls it in: running (a cheap look for the
// interrupt byte or a new client) and halted (serve until the debugger resumes).
#pragma once
#include <deque>
#include <functional>
#include <string>

#include "gdb_protocol.h"
#include "gdb_stub.h"

namespace sim::gdb {

class Server {
public:
    explicit Server(Target& target) : target_(target), stub_(target) {}
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on 127.0.0.1:port; false with a message (port malformed or in use).
    bool listen(const std::string& port, std::string& error);
    // A reset of the board replaces the process: hand_over() keeps the sockets open across
    // it and describes them and the session; adopt() takes them up in the new process.
    std::string hand_over();
    bool adopt(const std::string& state);
    bool connected() const { return client_ >= 0; }

    // Running: never blocks. True when the debugger wants the processor halted: the
    // interrupt byte came, or a client attached (which halts the board as a probe does).
    bool poll();
    // Halted: reports stop to a debugger that waits for it, then serves packets until the
    // debugger resumes. Returns Continue or Step. With no client it waits for one, unless
    // wait_for_client is false (then it returns Continue).
    Stub::Action serve(const Stop& stop, bool wait_for_client = true);
    // The reason for the halt poll() asked for.
    Stop requested() const { return requested_; }
    // Blocks until fd is readable, serving the socket meanwhile; true when the debugger
    // wants a halt first.
    bool wait_readable(int fd);

    // Served while halted, so the terminal's keys keep working (Ctrl-A x).
    int keys_fd = -1;
    std::function<void()> read_keys;
    std::function<void()> quit;             // the debugger's kill
    std::function<void()> on_signal;        // a signal broke a wait (it may end the run)

private:
    void accept_client();
    void drop_client();
    bool read_client();             // false: the client hung up
    bool handle_events(short listen_events, short client_events);   // true: halt wanted
    void send(const std::string& bytes);
    void send_packet(const std::string& payload) { send(frame(payload)); }

    Target& target_;
    Stub stub_;
    int listen_ = -1, client_ = -1;
    PacketReader reader_;
    std::deque<std::string> packets_;
    bool resumed_ = false;          // the client waits for a stop reply
    bool interrupt_ = false;
    Stop requested_;
};

}  // namespace sim::gdb
