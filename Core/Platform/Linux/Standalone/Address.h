// Asynchronous lookup of network names for the sockets: "name" or "name:port" becomes
// the name's IPv4 addresses, each with the port, delivered on a general pool worker.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Platform/Linux/Standalone/Socket.h"

// Why a lookup ended without addresses, beside the resolver's own failures.
enum AddressLookupError : u32 {
    ADDRESS_LOOKUP_SHUTDOWN = 1115,   // still pending when the platform shut down
    ADDRESS_LOOKUP_CANCELLED = 1223,  // AddressLookupCancel
};

class IAddressNotify {
public:
    // Called exactly once per lookup, on a general pool worker: the name as given and
    // the addresses in the resolver's order; count 0 and null on any failure.
    virtual void OnLookup(const wchar* name, u32 count, const SocketAddress* addresses) = 0;

protected:
    ~IAddressNotify() = default;
};

// Starts a lookup of name (at most 127 characters are looked up; characters from 128
// up become '?'). A number after ':' (decimal, "0x" hexadecimal or "0" octal) replaces
// the default port unless it is 0 or not a number. *id (when given) receives the
// lookup's id, never 0.
void AddressLookup(u32* id, const wchar* name, u32 defaultPort, IAddressNotify* notify);
// Ends a pending lookup with count 0.
void AddressLookupCancel(u32 id);
// A step of the platform's shutdown: every pending lookup is answered with count 0.
void AddressLookupShutdown();
