/*
 * Dispatches discprog-pack's first argument to a subcommand through kCommands, a table of each
 * command's name, handler and usage text. The matched handler receives the remaining arguments,
 * and the help words print every usage text to out.
 */
#include "tools/pack_tool.h"

#include <ostream>
#include <string_view>

#include "tools/commands.h"

namespace discprog::tool {
namespace {

struct Command {
  std::string_view name;
  int (*run)(CommandArgs args, std::ostream& out, std::ostream& err);
  const char* usage;
};

// The table's order is the order of the usage lines that PrintUsage prints.
constexpr Command kCommands[] = {
    {"lh4", RunLh4Command, kLh4Usage},
    {"info", RunInfoCommand, kInfoUsage},
    {"verify", RunVerifyCommand, kVerifyUsage},
    {"build", RunBuildCommand, kBuildUsage},
    {"seal", RunSealCommand, kSealUsage},
    {"sign", RunSignCommand, kSignUsage},
    {"extract", RunExtractCommand, kExtractUsage},
};

void PrintUsage(std::ostream& stream) {
  stream << "usage: discprog-pack COMMAND ...\n";
  for (const auto& command : kCommands) stream << command.usage;
}

}  // namespace

int RunPackTool(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  // With no command given, the usage goes to err with kExitUsage.
  if (args.empty()) {
    PrintUsage(err);
    return kExitUsage;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintUsage(out);
    return kExitOk;
  }
  for (const auto& command : kCommands) {
    // Names are matched exactly, with letter case counting, and the first match in the table runs.
    if (args[0] == command.name) return command.run(args.subspan(1), out, err);
  }
  err << "discprog-pack: unknown command \"" << args[0] << "\"\n";
  PrintUsage(err);
  return kExitUsage;
}

}  // namespace discprog::tool
