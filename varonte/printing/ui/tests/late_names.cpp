// A name table for a program under test, put in with LD_PRELOAD: getaddrinfo answers each name
// of VT_TEST_NAMES ("name=address,name=address") with its address, but only once the file
// VT_TEST_NAMES_GO exists (waiting for it, at most two minutes): a name server that answers
// late. Any other name has no address; address texts and "localhost" are read as they stand.
// No real name server is asked.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int getaddrinfo(const char *name, const char *service, const addrinfo *hints, addrinfo **res)
{
    using Real = int (*)(const char *, const char *, const addrinfo *, addrinfo **);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    in_addr a;
    if (!name || inet_pton(AF_INET, name, &a) == 1 || strcasecmp(name, "localhost") == 0)
        return real(name, service, hints, res);
    std::string address;
    const std::string table = getenv("VT_TEST_NAMES") ? getenv("VT_TEST_NAMES") : "";
    for (size_t at = 0; at < table.size() && address.empty();) {
        size_t end = table.find(',', at);
        if (end == std::string::npos)
            end = table.size();
        const std::string entry = table.substr(at, end - at);
        const size_t eq = entry.find('=');
        if (eq != std::string::npos && strcasecmp(entry.substr(0, eq).c_str(), name) == 0)
            address = entry.substr(eq + 1);
        at = end + 1;
    }
    if (address.empty() || inet_pton(AF_INET, address.c_str(), &a) != 1)
        return EAI_NONAME;
    if (const char *go = getenv("VT_TEST_NAMES_GO"))
        for (int i = 0; i < 2400 && access(go, F_OK) != 0; i++)
            usleep(50000);
    return real(address.c_str(), service, hints, res);
}
