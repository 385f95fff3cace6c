#pragma once
// The socket plugin on real TCP sockets.
//
// Every operation returns at once. Connects and accepts run on the plugin's
// own I/O thread (standalone asio), which the plugin starts in its
// constructor and joins in its destructor. Once connected, a socket's bytes
// are read and written by the thread that calls the plugin, without
// blocking: "Send" and "Resive" take what the kernel has room for or has
// received, and each "waits" / "waitr" goes on from there. That thread may
// sleep on the sockets in `await` (an epoll set), so arriving bytes wake the
// caller itself with no hand-over between threads. Any thread may call it,
// though the game calls it on the main thread only (through
// net::SocketBridge).
//
// Settled rules:
// - bytes on the wire are the game's bytes (value v is written as v + 128);
// - TCP_NODELAY on every connection;
// - "sett": read and write timeout in milliseconds (0: none). Each read
//   ("Resive") and each write ("Send") must be done within that time of being
//   started, however the bytes trickle in: one that is not fails and the
//   connection is closed (noticed by the next "waits" / "waitr" on it; await
//   ends by then). A timeout given while a read or write is under way
//   applies from the next one on;
// - "setbuf": send and receive buffers of that many KiB, at least 8 KiB;
// - an unknown id is harmless; a listening socket that cannot be opened
//   answers false; a port outside 0..65535 is never opened or connected to.

#include <memory>

#include "net/socket_plugin.h"

namespace platform {

[[nodiscard]] std::unique_ptr<net::SocketPlugin> makeAsioSocketPlugin();

}  // namespace platform
