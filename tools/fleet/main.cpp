/*
 * Passes the arguments after the program's name to RunFleetTool and returns its exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tools/fleet/summary.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return discprog::fleet::RunFleetTool(args, std::cout, std::cerr);
}
