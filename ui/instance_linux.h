// The abstract Unix socket that marks a running copy with a given application title.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string_view>

namespace discprog {

socklen_t InstanceAddress(std::string_view title, sockaddr_un& address);

}  // namespace discprog
