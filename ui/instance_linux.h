// The abstract Unix socket that marks a running copy with a given application title. An abstract
// name has no owner and no permission check: any local user may bind it, so a copy found on it
// counts only when its user is trusted (ours or root).
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <optional>
#include <string_view>

namespace discprog {

socklen_t InstanceAddress(std::string_view title, sockaddr_un& address);

// The user of the socket that listens on the title's name, from the kernel's socket table
// (sock_diag), without connecting: also for a listener whose queue is full. Empty when no
// socket listens on the name or the kernel cannot tell.
std::optional<uid_t> InstanceListenerUser(std::string_view title);

// A running copy is trusted when it runs as our effective user or as root.
bool TrustedInstanceUser(uid_t user);

}  // namespace discprog
