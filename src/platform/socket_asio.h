#pragma once
// The socket plugin on real TCP sockets (standalone asio, one I/O thread).
//
// Every operation returns at once; connects, accepts, reads and writes run on
// the plugin's own I/O thread, which the plugin starts in its constructor and
// joins in its destructor. Any thread may call it, though the game calls it
// on the main thread only (through ClassLibrary1::Class1).
//
// Settled rules:
// - bytes on the wire are the game's bytes (value v is written as v + 128);
// - TCP_NODELAY on every connection;
// - "sett": read and write timeout in milliseconds (0: none). Each read
//   ("Resive") and each write ("Send") must be done within that time of being
//   started, however the bytes trickle in: one that is not fails and the
//   connection is closed. A timeout given while a read or write is under way
//   applies from the next one on;
// - "setbuf": send and receive buffers of that many KiB, at least 8 KiB;
// - an unknown id is harmless; a listening socket that cannot be opened
//   answers false; a port outside 0..65535 is never opened or connected to.

#include <memory>

#include "net/socket_plugin.h"

namespace platform {

[[nodiscard]] std::unique_ptr<net::SocketPlugin> makeAsioSocketPlugin();

}  // namespace platform
