#include "gdb_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim::gdb {

namespace {

void set_cloexec(int fd, bool on) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, on ? (flags | FD_CLOEXEC) : (flags & ~FD_CLOEXEC));
}

}  // namespace

Server::~Server() {
    if (client_ >= 0) ::close(client_);
    if (listen_ >= 0) ::close(listen_);
}

bool Server::listen(const std::string& port_text, std::string& error) {
    char* end = nullptr;
    const long port = std::strtol(port_text.c_str(), &end, 10);
    if (port_text.empty() || *end || port < 1 || port > 65535) {
        error = "--gdb: expected a TCP port 1-65535, got '" + port_text + "'";
        return false;
    }
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) {
        error = std::string("--gdb: cannot open a socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);   // a port in TIME_WAIT can be used again
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 1) != 0) {
        error = "--gdb: cannot listen on 127.0.0.1:" + port_text + ": " + std::strerror(errno);
        ::close(listen_);
        listen_ = -1;
        return false;
    }
    return true;
}

std::string Server::hand_over() {
    set_cloexec(listen_, false);
    if (client_ >= 0) set_cloexec(client_, false);
    return std::to_string(listen_) + "," + std::to_string(client_) + "," + (stub_.no_ack() ? "1" : "0") + "," +
           (resumed_ ? "1" : "0");
}

bool Server::adopt(const std::string& state) {
    int l = -1, c = -1, no_ack = 0, resumed = 0;
    if (std::sscanf(state.c_str(), "%d,%d,%d,%d", &l, &c, &no_ack, &resumed) != 4 || l < 0) return false;
    listen_ = l;
    client_ = c;
    set_cloexec(listen_, true);
    if (client_ >= 0) set_cloexec(client_, true);
    stub_.set_no_ack(no_ack);
    resumed_ = client_ >= 0 && resumed;
    return true;
}

void Server::accept_client() {
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (client_ >= 0) {   // one debugger at a time
        static const char kBusy[] = "$E10#a6";
        (void)!::write(fd, kBusy, sizeof kBusy - 1);
        ::close(fd);
        return;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    client_ = fd;
    reader_ = PacketReader{};
    packets_.clear();
    stub_.set_no_ack(false);
    resumed_ = false;
}

void Server::drop_client() {
    if (client_ >= 0) ::close(client_);
    client_ = -1;
    packets_.clear();
    resumed_ = false;
}

void Server::send(const std::string& bytes) {
    size_t done = 0;
    while (client_ >= 0 && done < bytes.size()) {
        const ssize_t n = ::send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            drop_client();
            return;
        }
        done += size_t(n);
    }
}

bool Server::read_client() {
    char buf[4096];
    const ssize_t n = ::recv(client_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i) {
        switch (reader_.feed(buf[i])) {
        case PacketReader::Event::Packet:
            if (!stub_.no_ack()) send("+");
            packets_.push_back(reader_.payload());
            break;
        case PacketReader::Event::Bad:
            if (!stub_.no_ack()) send("-");
            break;
        case PacketReader::Event::Interrupt: interrupt_ = true; break;
        case PacketReader::Event::None: break;
        }
    }
    return true;
}

bool Server::handle_events(short listen_events, short client_events) {
    bool halt = false;
    if (listen_events & POLLIN) {
        const bool had_client = client_ >= 0;
        accept_client();
        if (!had_client && client_ >= 0) {
            requested_ = Stop{};
            halt = true;
        }
    }
    if (client_ >= 0 && (client_events & (POLLIN | POLLHUP | POLLERR)) && !read_client()) drop_client();
    if (interrupt_) {
        interrupt_ = false;
        requested_ = Stop{Stop::Interrupt};
        halt = true;
    }
    return halt;
}

bool Server::poll() {
    pollfd fds[2] = {{listen_, POLLIN, 0}, {client_, POLLIN, 0}};
    if (::poll(fds, client_ >= 0 ? 2 : 1, 0) <= 0) return false;
    return handle_events(fds[0].revents, client_ >= 0 ? fds[1].revents : 0);
}

bool Server::wait_readable(int fd) {
    for (;;) {
        pollfd fds[3] = {{fd, POLLIN, 0}, {listen_, POLLIN, 0}, {client_, POLLIN, 0}};
        if (::poll(fds, client_ >= 0 ? 3 : 2, -1) < 0) {
            if (errno != EINTR) return false;
            if (on_signal) on_signal();
            continue;
        }
        if (handle_events(fds[1].revents, client_ >= 0 ? fds[2].revents : 0)) return true;
        if (fds[0].revents) return false;
    }
}

Stub::Action Server::serve(const Stop& stop, bool wait_for_client) {
    stub_.stopped(stop);
    if (resumed_) send_packet(stub_.stop_reply());
    resumed_ = false;
    interrupt_ = false;   // an interrupt byte that crossed the stop has done its work
    for (;;) {
        while (client_ >= 0 && !packets_.empty()) {
            const std::string packet = packets_.front();
            packets_.pop_front();
            const Stub::Result r = stub_.handle(packet);
            if (r.action == Stub::Action::Reply || !r.reply.empty()) send_packet(r.reply);
            switch (r.action) {
            case Stub::Action::Continue:
            case Stub::Action::Step: resumed_ = true; return r.action;
            case Stub::Action::Detach: drop_client(); return Stub::Action::Continue;
            case Stub::Action::Kill:
                drop_client();
                if (quit) quit();
                return Stub::Action::Continue;
            case Stub::Action::Reset: target_.reset(); break;
            case Stub::Action::Reply: break;
            }
        }
        if (client_ < 0 && !wait_for_client) return Stub::Action::Continue;
        pollfd fds[3] = {{listen_, POLLIN, 0}, {client_, POLLIN, 0}, {keys_fd, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno != EINTR) return Stub::Action::Continue;
            if (on_signal) on_signal();
            continue;
        }
        if (fds[0].revents & POLLIN) accept_client();
        else if (client_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && !read_client()) drop_client();
        if (keys_fd >= 0 && (fds[2].revents & (POLLIN | POLLHUP)) && read_keys) read_keys();
    }
}

}  // namespace sim::gdb
