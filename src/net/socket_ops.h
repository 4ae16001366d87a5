// The socket system calls, and the only file that makes them. Internal to the network
// library: Socket is the one caller; everything else holds a Socket, never a descriptor.
// Each call retries EINTR where a retry is what the caller wants, and no call raises
// SIGPIPE. A failure comes back as a net::Status with the errno taken right after the
// call that failed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/result.h"
#include "net/socket_address.h"
#include "platform/file_descriptor.h"

namespace vemo::sockets {

// A new TCP socket (close-on-exec) for addresses of `family`, optionally non-blocking.
net::Result<FileDescriptor> createStream(int family, bool nonBlocking);
// A new Unix-domain stream socket (close-on-exec).
net::Result<FileDescriptor> createLocalStream();
// Binds a Unix-domain socket to `path`; the socket file is made with `mode` (set on the
// socket before the bind, so it never exists with a wider one). ENAMETOOLONG when the
// path does not fit an address.
net::Status bindLocal(int fd, const std::string& path, mode_t mode);
// Connects a Unix-domain socket to `path` (blocking).
net::Status connectLocal(int fd, const std::string& path);
// The user id of the process at the other end of a Unix-domain connection (SO_PEERCRED).
net::Result<uid_t> peerUserOf(int fd);
// What a TCP connection has moved so far (TCP_INFO): the bytes the peer's program has
// read or made room for (acknowledged bytes plus the window it offers), or with
// `received` the bytes that arrived from the peer. ENODATA when the kernel does not say.
net::Result<std::uint64_t> tcpBytesMoved(int fd, bool received);
net::Status bindTo(int fd, const SocketAddress& local);
net::Status listenOn(int fd, int backlog);
// An accepted connection (close-on-exec, blocking).
net::Result<FileDescriptor> acceptOne(int fd);
// Starts or makes a connection; EINPROGRESS on a non-blocking socket that is still
// connecting.
net::Status connectTo(int fd, const SocketAddress& remote);
// The error a finished non-blocking connect left (SO_ERROR): success when it connected.
net::Status pendingError(int fd);
net::Status setNonBlocking(int fd, bool nonBlocking);

net::Status shutdownBoth(int fd);
// One receive: the count, 0 at the end of the stream.
net::Result<std::size_t> receive(int fd, void* buffer, std::size_t length);
// Copies up to `length` waiting bytes without taking them: with `waitAll` waits (within
// the receive time limit) until `length` bytes are there or the stream has ended,
// otherwise takes what is there now (EAGAIN when nothing is). The count.
net::Result<std::size_t> peek(int fd, void* buffer, std::size_t length, bool waitAll);
// One send: the count; a gone peer is an EPIPE error, never a signal.
net::Result<std::size_t> sendSome(int fd, const void* data, std::size_t length);

net::Status setIntOption(int fd, int level, int name, int value);
net::Status setReceiveTimeout(int fd, int milliseconds);
net::Status setSendTimeout(int fd, int milliseconds);

net::Result<SocketAddress> localAddressOf(int fd);
net::Result<SocketAddress> peerAddressOf(int fd);

// The first address of `family` the name service gives for `hostName`; EHOSTUNREACH when
// the look-up fails or gives none.
net::Result<SocketAddress> lookUpHost(const std::string& hostName, int family);

// Waits up to `milliseconds` (-1: no limit) for `events` on one socket: the events that
// occurred; EAGAIN when none did in time, EINTR when a signal ended the wait.
net::Result<short> waitFor(int fd, short events, int milliseconds);

// The same for input on any of `fds` (at most 16): for each, whether it has input (or a
// hang-up or an error); EAGAIN when none has in time.
net::Result<std::vector<bool>> waitReadableAny(const std::vector<int>& fds, int milliseconds);

// Sends up to `count` bytes of the file `fileFd` from `*offset` (advanced by what was
// sent): the count. A gone peer is an EPIPE error, never a signal.
net::Result<std::size_t> sendFile(int fd, int fileFd, off_t* offset, std::size_t count);

// Whether the kernel knows the "tls" upper-layer protocol, asked once on an unconnected
// socket: a kernel without it answers ENOENT, one with it refuses only because the
// socket is not connected.
bool kernelTlsAvailable();

}  // namespace vemo::sockets
