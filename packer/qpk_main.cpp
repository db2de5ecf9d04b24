#include <iostream>
#include <string>
#include <vector>

#include "packer/qpk_commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return RunQpk(args, std::cout, std::cerr);
}
