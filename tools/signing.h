// Authenticode signatures of Windows programs through osslsigncode: signing a program whose
// package is in place (and sealed), and checking a signature.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace discprog::tool {

struct SignOptions {
  std::string cert;          // the certificate (PEM or DER), with its chain
  std::string key;           // its private key
  std::string passFile;      // a file with the key's pass phrase; empty: none
  std::string timestamp;     // an RFC 3161 time-stamp server; empty: no time stamp
  std::string osslsigncode;  // the program; empty: found in PATH
};

// Signs program (the bytes of a PE program) into target, which takes the given permissions.
// The program's own old signature, if any, is taken off first. Nothing is left at target, and
// the reason comes back, when signing fails.
std::optional<std::string> SignProgram(std::vector<std::uint8_t> program, const std::filesystem::path& target,
                                       std::filesystem::perms permissions, const SignOptions& options);

struct SignatureCheck {
  enum class State { None, Valid, Invalid, NotChecked } state = State::None;
  std::string detail;  // the signer, or why the signature does not verify or was not checked
};

// The signature of the program at path (bytes: its content): none, valid (the digest matches
// the file and the chain leads to a certificate of ca, or of the system's store when ca is
// empty), invalid, or not checked (no osslsigncode).
SignatureCheck CheckSignature(const std::string& path, std::span<const std::uint8_t> bytes, const std::string& ca,
                              const std::string& osslsigncode);

}  // namespace discprog::tool
