// The subcommands of discprog-pack. Each gets the arguments behind its own name.
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string>

#include "tools/package_file.h"

namespace discprog::tool {

using CommandArgs = std::span<const std::string>;

// lh4 encode IN OUT | lh4 decode IN OUT --size N: raw -lh4- streams without an archive header.
int RunLh4Command(CommandArgs args, std::ostream& out, std::ostream& err);
inline constexpr const char* kLh4Usage =
    "lh4 encode IN OUT           compress IN into the raw -lh4- stream OUT\n"
    "lh4 decode IN OUT --size N  decode the raw -lh4- stream IN into N bytes in OUT\n";

// info PROGRAM: the package information, the package kind and the records.
int RunInfoCommand(CommandArgs args, std::ostream& out, std::ostream& err);
inline constexpr const char* kInfoUsage =
    "info PROGRAM                the package information, the seal, the package kind and its records\n";

// verify PROGRAM [--family A..G]: every image checked as the updater checks it.
int RunVerifyCommand(CommandArgs args, std::ostream& out, std::ostream& err);
inline constexpr const char* kVerifyUsage =
    "verify PROGRAM [--family X] [--ca FILE] [--osslsigncode PATH]\n"
    "                            check the seal, the signature of a Windows program (chain to the\n"
    "                            certificates of FILE, or the system's) and every image: the\n"
    "                            family's word sum, the identification pairs\n";

// build --program IN --out OUT [package information] (--image FILE | --record KEY=FILE[,...]...)
int RunBuildCommand(CommandArgs args, std::ostream& out, std::ostream& err);
inline constexpr const char* kBuildUsage =
    "build --program IN --out OUT (--image FILE | --record KEY=FILE[,version=V][,stored] ...)\n"
    "      [--model M] [--version V] [--base N] [--size N] [--chunk N] [--udata N] [--flags N]\n"
    "      [--timeout N] [--default-silent N] [--default-fixed-log N] [--default-hidden N]\n"
    "      [--default-write-id N] [--default-eject-first N]\n"
    "      [--sign CERT KEY [--pass-file FILE] [--timestamp URL] [--osslsigncode PATH]]\n"
    "                            a copy of the updater IN carrying a new package, sealed\n";

// seal PROGRAM [--out OUT] [--force]: the package seal over the program's package as it is.
int RunSealCommand(CommandArgs args, std::ostream& out, std::ostream& err);
inline constexpr const char* kSealUsage =
    "seal PROGRAM [--out OUT] [--force]\n"
    "                            seal the package (in place, or into OUT); --force seals a package\n"
    "                            that no longer matches its seal\n";

// sign PROGRAM --cert CERT --key KEY [...]: an Authenticode signature through osslsigncode.
int RunSignCommand(CommandArgs args, std::ostream& out, std::ostream& err);
inline constexpr const char* kSignUsage =
    "sign PROGRAM --cert CERT --key KEY [--out OUT] [--pass-file FILE] [--timestamp URL]\n"
    "     [--osslsigncode PATH]\n"
    "                            sign a Windows updater (Authenticode, SHA-256) after sealing its\n"
    "                            package; --timestamp: an RFC 3161 time-stamp server\n";

// Before signing: a damaged seal refuses (the reason comes back), a missing one is written where
// the package leaves room; note says what was done.
std::optional<std::string> SealForSigning(ProgramFile& program, std::string& note);

// extract PROGRAM --out DIR: image.bin, or record-N-KEY.bin for every record.
int RunExtractCommand(CommandArgs args, std::ostream& out, std::ostream& err);
inline constexpr const char* kExtractUsage =
    "extract PROGRAM --out DIR   the raw image as image.bin, or each record as record-N-KEY.bin\n";

}  // namespace discprog::tool
