// The port part of a listening address, held to what a TCP port is.
//
// The system's resolver reads a port text made of digits (after optional
// blanks and a '+') as a number and keeps only its low 16 bits: "70000"
// would bind port 4464, "4294967376" port 80. A text the resolver would read
// that way but whose number is above 65535 therefore names no port; every
// other text is left to the resolver (a service name it looks up, or a
// text it refuses by itself).
#pragma once

#include <string>
#include <string_view>

namespace tarnwel::http {

// Empty when the port of `address` ("host:port", as in ServerSettings) is
// not a number above 65535; otherwise the error the server's listen()
// reports for a port text the resolver does not know, naming the address:
// "resolve 0.0.0.0:70000: Service not found".
std::string portOutOfRange(std::string_view address);

}  // namespace tarnwel::http
