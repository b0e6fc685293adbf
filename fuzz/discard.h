// A stream that takes the decoder's messages and dots and keeps none, for the fuzz targets.
#pragma once

#include <ostream>
#include <streambuf>

namespace discprog::fuzz {

class DiscardBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

inline std::ostream& Discard() {
  static DiscardBuffer buffer;
  static std::ostream sink(&buffer);
  return sink;
}

}  // namespace discprog::fuzz
