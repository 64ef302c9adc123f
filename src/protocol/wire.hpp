// The constants the phone and the desktop agree on before any message: the two ports and the
// text of the discovery datagram.
#pragma once

namespace tandrel::protocol {

// The datagram port: discovery and the pointer and scroll stream.
inline constexpr long long UDP_PORT = 8888;
// The control channel's port: pairing and commands, one JSON object a line.
inline constexpr long long TCP_PORT = 8889;
// The browser page's port: the page itself and its WebSocket.
inline constexpr long long WEB_PORT = 8890;
// A phone looking for desktops sends this text, alone, as a datagram to UDP_PORT.
inline constexpr const char* DISCOVERY_MAGIC = "TANDREL_DISCOVER";

}  // namespace tandrel::protocol
