// The socket system calls, and the only file that makes them. Internal to the network
// layer: Socket is the one caller; everything else holds a Socket, never a descriptor.
// Each call retries EINTR where a retry is what the caller wants, and no call raises
// SIGPIPE. Failures come back as the system reports them (-1 with errno set) unless a
// function says otherwise.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/socket_address.h"

namespace vemo::sockets {

// A new TCP socket (close-on-exec) for addresses of `family`, optionally non-blocking.
int createStream(int family, bool nonBlocking);
// A new Unix-domain stream socket (close-on-exec).
int createLocalStream();
// Binds a Unix-domain socket to `path`; the socket file is made with `mode` (set on the
// socket before the bind, so it never exists with a wider one). -1 with ENAMETOOLONG
// when the path does not fit an address.
int bindLocal(int fd, const std::string& path, mode_t mode);
// Connects a Unix-domain socket to `path` (blocking); 0, or the errno of the failure.
int connectLocal(int fd, const std::string& path);
// The user id of the process at the other end of a Unix-domain connection (SO_PEERCRED).
std::optional<uid_t> peerUserOf(int fd);
// What a TCP connection has moved so far (TCP_INFO): the bytes the peer's program has
// read or made room for (acknowledged bytes plus the window it offers), or with
// `received` the bytes that arrived from the peer. Empty when the kernel does not say.
std::optional<std::uint64_t> tcpBytesMoved(int fd, bool received);
int bindTo(int fd, const SocketAddress& local);
int listenOn(int fd, int backlog);
// An accepted connection (close-on-exec, blocking); -1 when none.
int acceptOne(int fd);
// Starts or makes a connection; 0, or the errno of the failure (EINPROGRESS on a
// non-blocking socket that is still connecting).
int connectTo(int fd, const SocketAddress& remote);
// The error a finished non-blocking connect left (SO_ERROR): 0 when it succeeded.
int pendingError(int fd);
int setNonBlocking(int fd, bool nonBlocking);

int shutdownBoth(int fd);
ssize_t receive(int fd, void* buffer, std::size_t length);
// One send; a gone peer is an EPIPE error, never a signal.
ssize_t sendSome(int fd, const void* data, std::size_t length);

int setIntOption(int fd, int level, int name, int value);
int setReceiveTimeout(int fd, int milliseconds);
int setSendTimeout(int fd, int milliseconds);

std::optional<SocketAddress> localAddressOf(int fd);
std::optional<SocketAddress> peerAddressOf(int fd);

// The first address of `family` the name service gives for `hostName`; empty when the
// look-up fails or gives none.
std::optional<SocketAddress> lookUpHost(const std::string& hostName, int family);

// Waits up to `milliseconds` (-1: no limit) for `events` on one socket: the events that
// occurred, 0 when none did in time (or a signal ended the wait), -1 on an error.
int waitFor(int fd, short events, int milliseconds);

// The same for input on any of `count` sockets: `ready[i]` tells whether socket `i` has
// input (or a hang-up or error); the number of such sockets, 0, or -1 on an error.
int waitReadableAny(const int* fds, bool* ready, std::size_t count, int milliseconds);

// Sends up to `count` bytes of the file `fileFd` from `*offset` (advanced by what was
// sent). A gone peer is an EPIPE error, never a signal.
ssize_t sendFile(int fd, int fileFd, off_t* offset, std::size_t count);

// Whether the kernel knows the "tls" upper-layer protocol, asked once on an unconnected
// socket: a kernel without it answers ENOENT, one with it refuses only because the
// socket is not connected.
bool kernelTlsAvailable();

}  // namespace vemo::sockets
