// The dump tool on its own, for machines without the game.
#include <iostream>

#include "table/dump.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return table::dumpMain(args, std::cin, std::cout, std::cerr);
}
