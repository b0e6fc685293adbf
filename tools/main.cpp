/*
 * Hands the arguments after the program name to RunPackTool and exits with its status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tools/pack_tool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return discprog::tool::RunPackTool(args, std::cout, std::cerr);
}
