// Requests to one print host go out in the order they were made, one at a time. A request
// takes a ticket for its host when it is made (on the thread that makes the requests, so that
// tickets follow the user's order); before it talks to the host it waits for its turn, which
// comes when every earlier ticket of that host has ended; it ends its ticket once its reply is
// in or it gave up. A host is named as its printers name it; case is ignored.
#pragma once
#include <cstdint>
#include <utility>

// A new ticket (never 0) for host.
uint64_t hostorder_ticket(const char *host);
// Waits until every earlier ticket of the ticket's host has ended, at most ms. True when the
// turn came (at once for a ticket unknown or ended).
bool hostorder_wait(uint64_t ticket, int ms);
// Ends a ticket, whether its turn came or not; 0 and tickets ended already are ignored.
void hostorder_end(uint64_t ticket);
// Tickets taken and not ended, of host (null: of every host).
int hostorder_open(const char *host);
// Waits for the ticket's turn while the tickets ahead of it on its host keep ending: false when
// none of them ended for each_ms (a request ahead that holds its turn longer than any request
// takes is not going to end it).
bool hostorder_wait_turn(uint64_t ticket, int each_ms);
// How long one request may hold its host's turn: a connection and a few replies.
int hostorder_hold_ms();

// Owns a ticket and ends it when it goes, on whatever path: a turn taken cannot stay open. A
// request moves it along to the thread that talks to the host.
class HostTurn {
public:
    HostTurn() = default;
    explicit HostTurn(const char *host) : ticket_(hostorder_ticket(host)) {}
    HostTurn(HostTurn &&o) noexcept : ticket_(std::exchange(o.ticket_, 0)) {}
    HostTurn &operator=(HostTurn &&o) noexcept
    {
        if (this != &o) {
            hostorder_end(ticket_);
            ticket_ = std::exchange(o.ticket_, 0);
        }
        return *this;
    }
    HostTurn(const HostTurn &) = delete;
    HostTurn &operator=(const HostTurn &) = delete;
    ~HostTurn() { hostorder_end(ticket_); }
    uint64_t ticket() const { return ticket_; }
    bool taken() const { return ticket_ != 0; }
    // Its turn, bounded as hostorder_wait_turn with hostorder_hold_ms for each request ahead.
    bool wait() const { return hostorder_wait_turn(ticket_, hostorder_hold_ms()); }
    void end() { hostorder_end(std::exchange(ticket_, 0)); }

private:
    uint64_t ticket_ = 0;
};
