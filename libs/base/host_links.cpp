// Print host slots linked by address.
#include "libs/base/host_links.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstring>

uint32_t hostlink_update(HostLinkSlot *slots, int n)
{
    // The result has one bit a slot, so a slot beyond 32 would have no bit.
    if (n > HOSTLINK_MAX_SLOTS)
        n = HOSTLINK_MAX_SLOTS;
    uint32_t changed = 0;
    for (int i = 0; i < n; i++) {
        int link = -1;
        // Earlier slots are linked already: a link always leads to a slot of its own.
        for (int k = 0; k < i && link < 0 && slots[i].addresses; k++)
            if (slots[k].addresses && slots[k].same_as < 0 && net_same_host(*slots[k].addresses, *slots[i].addresses))
                link = k;
        // If slot 2 was unlinked and now matches slot 0, bit 2 is set and the result is 4.
        if (link != slots[i].same_as)
            changed |= uint32_t(1) << i;
        slots[i].same_as = link;
    }
    return changed;
}

uint32_t hostlink_recheck(const HostLinkSlot *slots, int n, int by, uint32_t changed)
{
    if (n > HOSTLINK_MAX_SLOTS)
        n = HOSTLINK_MAX_SLOTS;
    if (by < 0 || by >= n)
        return changed;
    // The slot just looked up is left out. With changed 6, by 1 and slot 3 linked to slot 1, the
    // result is 4 + 8 = 12.
    uint32_t again = changed & ~(uint32_t(1) << by);
    for (int i = 0; i < n; i++)
        if (slots[i].same_as == by)
            again |= uint32_t(1) << i;
    return again;
}

// Slot 0 is settled from the start; slot i's own lookup is not tested.
bool hostlink_settled(const HostLinkSlot *slots, int i)
{
    for (int k = 0; k < i; k++)
        if (!slots[k].addresses)
            return false;
    return true;
}

bool hostlink_needs_lookup(const char *host)
{
    in_addr a;
    return host && *host && strcasecmp(host, "localhost") != 0 && inet_pton(AF_INET, host, &a) != 1;
}

bool hostlink_take_lookup(NetHostAddresses *kept, const NetHostAddresses &found)
{
    if (found.count == 0 && kept->count > 0)
        return false;
    // Equal counts are required before the addresses are compared, so one length fits both. The
    // same addresses in another order count as a change.
    bool same = strncmp(kept->text, found.text, sizeof kept->text) == 0 && kept->count == found.count &&
                memcmp(kept->address, found.address, sizeof(uint32_t) * size_t(found.count)) == 0;
    *kept = found;
    return !same;
}
