/*
 * Finds the user of the abstract Unix socket that marks a running copy, without connecting to it.
 * InstanceAddress builds the socket name from the application title. InstanceListenerUser asks the
 * kernel's sock_diag netlink interface to dump every listening Unix socket with its name and uid,
 * and MatchesName picks the one whose name matches. TrustedInstanceUser then decides whether that
 * user counts.
 */
#include "ui/instance_linux.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace discprog {

socklen_t InstanceAddress(std::string_view title, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // One byte of sun_path goes to the leading NUL, so a title longer than the rest is cut. Two
  // titles that agree up to that length therefore share one name.
  const std::size_t n = std::min(title.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, title.data(), n);  // leading NUL: an abstract name
  // The length covers only the bytes used, not sun_path's padding, because an abstract name is
  // exactly as long as the length given.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

// Root has uid 0.
bool TrustedInstanceUser(uid_t user) { return user == ::geteuid() || user == 0; }

namespace {

// Closes a descriptor when the scope ends.
struct Descriptor {
  explicit Descriptor(int value) : fd(value) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd;
};

// Rounds up to netlink's 4-byte alignment: 5 becomes 8, and 8 stays 8.
constexpr std::size_t Align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// The name and user of one socket in a dump answer (the message's payload, attributes after the
// fixed part); true when the name is the given one.
bool MatchesName(const char* payload, std::size_t length, std::string_view name,
                 std::optional<uid_t>& user) {
  bool named = false;
  std::optional<uid_t> found;
  for (std::size_t at = Align4(sizeof(unix_diag_msg)); at + sizeof(rtattr) <= length;) {
    rtattr attribute;
    std::memcpy(&attribute, payload + at, sizeof attribute);
    // A malformed attribute length ends the walk. What was read before it still counts.
    if (attribute.rta_len < sizeof attribute || at + attribute.rta_len > length) break;
    const char* data = payload + at + Align4(sizeof attribute);
    const std::size_t size = attribute.rta_len - Align4(sizeof attribute);
    if (attribute.rta_type == UNIX_DIAG_NAME) {
      named = std::string_view(data, size) == name;
    } else if (attribute.rta_type == UNIX_DIAG_UID && size >= sizeof(std::uint32_t)) {
      std::uint32_t value = 0;
      std::memcpy(&value, data, sizeof value);
      found = static_cast<uid_t>(value);
    }
    at += Align4(attribute.rta_len);
  }
  // The uid is written only on a match, so the uid of a socket with another name never reaches the
  // caller.
  if (named) user = found;
  return named;
}

}  // namespace

std::optional<uid_t> InstanceListenerUser(std::string_view title) {
  sockaddr_un address;
  const socklen_t length = InstanceAddress(title, address);
  // The name keeps its leading NUL, which is the form the kernel's name attribute reports for an
  // abstract socket.
  const std::string_view name(address.sun_path, length - offsetof(sockaddr_un, sun_path));

  Descriptor netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (netlink.fd < 0) return std::nullopt;
  // If no answer comes within the second, recv fails below and the result is empty.
  const timeval limit{1, 0};  // the kernel answers at once; never hold the run here
  ::setsockopt(netlink.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  struct {
    nlmsghdr header;
    unix_diag_req request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  query.request.sdiag_family = AF_UNIX;
  // Asks only for sockets in the listening state; TCP_LISTEN's state number is the one Unix
  // sockets use.
  query.request.udiag_states = 1U << TCP_LISTEN;
  query.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(netlink.fd, &query, sizeof query, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof query)) {
    return std::nullopt;
  }

  std::optional<uid_t> user;
  bool found = false;
  alignas(nlmsghdr) char buffer[32768];
  for (;;) {
    const ssize_t received = ::recv(netlink.fd, buffer, sizeof buffer, 0);
    // An interrupted recv is retried. Any other error, the timeout or an empty read gives no user.
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) return std::nullopt;
    std::size_t at = 0;
    const auto size = static_cast<std::size_t>(received);
    while (at + sizeof(nlmsghdr) <= size) {
      nlmsghdr header;
      std::memcpy(&header, buffer + at, sizeof header);
      // A truncated message ends this datagram's parsing, and the next recv continues the dump.
      if (header.nlmsg_len < sizeof header || at + header.nlmsg_len > size) break;
      // The end of the dump gives the matched user. That user may still be empty when the match
      // carried no uid attribute.
      if (header.nlmsg_type == NLMSG_DONE) return found ? user : std::nullopt;
      if (header.nlmsg_type == NLMSG_ERROR) return std::nullopt;
      const std::size_t payload = header.nlmsg_len - Align4(sizeof header);
      // The whole dump is read even after a match, so that nothing is left pending.
      if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY && payload >= sizeof(unix_diag_msg) && !found &&
          MatchesName(buffer + at + Align4(sizeof header), payload, name, user)) {
        found = true;
      }
      at += Align4(header.nlmsg_len);
    }
  }
}

}  // namespace discprog
