// Requests to one print host go out in the order they were made, one at a time. A request
// takes a ticket for its host when it is made (on the thread that makes the requests, so that
// tickets follow the user's order); before it talks to the host it waits for its turn, which
// comes when every earlier ticket of that host has ended; it ends its ticket once its reply is
// in or it gave up. A host is named as its printers name it; case is ignored.
#pragma once
#include <cstdint>

// A new ticket (never 0) for host.
uint64_t hostorder_ticket(const char *host);
// Waits until every earlier ticket of the ticket's host has ended: at most ms, or without a
// bound when ms < 0. True when the turn came (at once for a ticket unknown or ended).
bool hostorder_wait(uint64_t ticket, int ms);
// Ends a ticket, whether its turn came or not; 0 and tickets ended already are ignored.
void hostorder_end(uint64_t ticket);
// Tickets taken and not ended, of host (null: of every host).
int hostorder_open(const char *host);
