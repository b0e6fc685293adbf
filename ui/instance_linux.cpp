#include "ui/instance_linux.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace discprog {

socklen_t InstanceAddress(std::string_view title, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::size_t n = std::min(title.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, title.data(), n);  // leading NUL: an abstract name
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

}  // namespace discprog
