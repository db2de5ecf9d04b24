#include <iostream>
#include <string>
#include <vector>

#include "packer/qpk/qpk_commands.h"
#include "packer/system/tool_platform.h"

int main(int argc, char** argv) {
  tool::PrepareConsole();
  const int status = RunQpk(tool::Arguments(argc, argv), std::cout, std::cerr,
                            tool::StandardErrorIsTerminal());
  std::cout.flush();
  return status;
}
