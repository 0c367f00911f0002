// TCP sockets in the terms of the transport above: results are byte counts or Windows
// socket error numbers, never errno.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// Windows socket error numbers that the transport's codes and texts are written for.
inline constexpr int wsa_eintr = 10004;
inline constexpr int wsa_eacces = 10013;
inline constexpr int wsa_efault = 10014;
inline constexpr int wsa_einval = 10022;
inline constexpr int wsa_ewouldblock = 10035;
inline constexpr int wsa_einprogress = 10036;
inline constexpr int wsa_enotsock = 10038;
inline constexpr int wsa_emsgsize = 10040;
inline constexpr int wsa_eopnotsupp = 10045;
inline constexpr int wsa_eaddrinuse = 10048;
inline constexpr int wsa_enetdown = 10050;
inline constexpr int wsa_enetreset = 10052;
inline constexpr int wsa_econnaborted = 10053;
inline constexpr int wsa_econnreset = 10054;
inline constexpr int wsa_enobufs = 10055;
inline constexpr int wsa_enotconn = 10057;
inline constexpr int wsa_eshutdown = 10058;
inline constexpr int wsa_etimedout = 10060;
inline constexpr int wsa_econnrefused = 10061;
inline constexpr int wsa_ehostunreach = 10065;
inline constexpr int wsa_notinitialised = 10093;
/// A failure without a Windows socket counterpart.
inline constexpr int wsa_unknown = 10000;

/// The Windows socket error number standing for errno value error.
int socket_error_from_errno(int error);

/// Starts the socket library for one user (nothing to do on this platform).
void sockets_start();
/// Ends one user of the socket library (nothing to do on this platform).
void sockets_stop();

/// One send of at most n bytes without SIGPIPE; the byte count, or -1 with the socket error
/// number in error (wsa_ewouldblock when the socket is full).
int64_t socket_send(int socket, const void* bytes, size_t n, int& error);
/// One recv of at most n bytes; the byte count, 0 when the peer closed, or -1 with the socket
/// error number in error (wsa_ewouldblock when nothing is there).
int64_t socket_recv(int socket, void* buffer, size_t n, int& error);
/// Shuts down both directions; 0 or the socket error number.
int socket_shutdown(int socket);
/// Closes the socket once (never retried); 0 or the socket error number.
int socket_close(int socket);
/// Longest dotted IPv4 text with its NUL.
inline constexpr size_t ipv4_text_size = 16;

/// The first IPv4 address of host (a dotted quad is taken as it is) as network-order
/// bytes in address; false when it cannot be resolved.
bool resolve_ipv4(const char* host, uint8_t address[4]);
/// Starts a TCP connect to address:port on a new socket with the transport's settings
/// (non-blocking, close-on-exec, TCP_NODELAY, SO_REUSEADDR): 0 with the socket in out when it
/// connected at once, wsa_einprogress with the socket in out while the connect is under way,
/// or the socket error number (no socket is left open).
int socket_connect_start(const uint8_t address[4], int port, int& out);
/// Waits up to timeout_us for the connect under way on socket: 0 once connected,
/// wsa_einprogress while it is still under way, or the socket error number it failed with.
int socket_connect_finish(int socket, int64_t timeout_us);
/// Steps of making a listen socket, for the error a caller reports.
enum class ListenStep { create, bind, listen };
/// A TCP listen socket (backlog 5, SO_REUSEADDR, close-on-exec, non-blocking) on port
/// (0: ephemeral) of 127.0.0.1, or of every interface with allInterfaces; 0 with the socket
/// in out, or the socket error number with the step that failed in failed.
int socket_listen(int port, bool allInterfaces, int& out, ListenStep& failed);
/// Sets the queue of connections waiting for accept on a listening socket to backlog (the
/// system caps it); 0 or the socket error number.
int socket_set_backlog(int socket, int backlog);
/// The local port of a bound socket; 0 with it in port, or the socket error number.
int socket_local_port(int socket, int& port);
/// Accepts one client with the transport's settings, refusing (closing) peers outside the
/// loopback network; 0 with the socket in out, or the socket error number (wsa_eacces for
/// a refused peer).
int socket_accept(int listenSocket, int& out);
/// The dotted IPv4 text of the socket's peer (or, with local, of its own end); false when
/// it has none.
bool socket_address(int socket, bool local, char text[ipv4_text_size]);
/// Two connected stream sockets with the transport's settings (non-blocking, close-on-exec);
/// 0 or the socket error number.
int socket_pair(int sockets[2]);

}  // namespace plat
