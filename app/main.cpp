#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/run_window.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const tallwick::CommandLine command = tallwick::ParseCommandLine(args);
  if (command.action == tallwick::CommandLine::Action::kWindow) return tallwick::RunWindow(argc, argv, command.profile);
  return tallwick::ExecuteCommandLine(command, std::cout, std::cerr, isatty(STDERR_FILENO) == 1,
                                      isatty(STDOUT_FILENO) == 1);
}
