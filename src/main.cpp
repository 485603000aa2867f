#include <csignal>

#include "lib/run_app.hpp"

int main() {
  // A phone that goes away mid-write must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  return quorrel::run_app();
}
