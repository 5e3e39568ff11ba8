// Print host slots linked by address, shared by the programs that keep one connection a print
// host. A host named by two texts (a name and its address, two names of one address) is served
// by the first slot that names it; the later slot is linked to it and does not connect. A slot
// looks its name up again before each new connection, so that a host that moved is found at its
// new address, and every lookup that changes a slot's addresses links the slots anew: a name that
// resolves late joins the slot already serving its host, and a link whose addresses no longer
// match is undone.
#pragma once
#include "libs/base/printsrv.h"

#include <cstdint>

enum { HOSTLINK_MAX_SLOTS = 32 };

// One slot as the links see it.
struct HostLinkSlot {
    const NetHostAddresses *addresses; // null until the slot's host has been looked up once
    int same_as;                       // the slot it is linked to, or -1
};

// Links every slot (at most HOSTLINK_MAX_SLOTS), in slot order, to the first earlier slot that is
// not itself linked and is the same host (net_same_host); -1 when there is none. A slot not looked
// up yet is neither linked nor linked to. Writes the links into same_as; bit i of the result is
// set when slot i's link changed.
uint32_t hostlink_update(HostLinkSlot *slots, int n);

// The slots to look up again after slot `by` took in a lookup and hostlink_update reported
// `changed`: every other slot whose link changed, as its own addresses may be out of date, and
// every slot linked to `by`, whose host is reached through by's connection, made anew. Their
// owner drops the connection of each that is linked now; each that is not linked then connects.
uint32_t hostlink_recheck(const HostLinkSlot *slots, int n, int by, uint32_t changed);

// Whether every slot before i has been looked up: only then is slot i's link settled, and a slot
// connects only once it is settled and not linked.
bool hostlink_settled(const HostLinkSlot *slots, int i);

// Whether a host text is looked up before a connection: a name other than "localhost". An
// address text is used as it stands.
bool hostlink_needs_lookup(const char *host);

// Takes a lookup's result in as a slot's addresses. A lookup that found nothing keeps the
// addresses a former one found, so that a name server out for a moment takes no host away.
// True when the addresses changed.
bool hostlink_take_lookup(NetHostAddresses *kept, const NetHostAddresses &found);
