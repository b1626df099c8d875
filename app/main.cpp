#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/run_window.h"

namespace {

// A standard stream closed at the start would take the number of the next
// file the program opens, and what is written to the stream would go into
// that file. Each is held on /dev/null instead, opened for reading only, so
// that writing to it still fails as it did.
void HoldClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int held = open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  HoldClosedStandardStreams();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const tallwick::CommandLine command = tallwick::ParseCommandLine(args);
  if (command.action == tallwick::CommandLine::Action::kWindow) return tallwick::RunWindow(argc, argv, command.profile);
  return tallwick::ExecuteCommandLine(command, std::cout, std::cerr, isatty(STDERR_FILENO) == 1,
                                      isatty(STDOUT_FILENO) == 1);
}
