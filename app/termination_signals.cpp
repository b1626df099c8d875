#include "app/termination_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

namespace tallwick {
namespace {

// A signal handler can reach nothing but globals.
volatile sig_atomic_t g_writeEnd = -1;
std::atomic<unsigned> g_count{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "touched by a signal handler");

void OnSignal(int signal) {
  const int saved = errno;
  g_count.fetch_add(1, std::memory_order_relaxed);
  const unsigned char byte = static_cast<unsigned char>(signal);
  if (g_writeEnd >= 0) [[maybe_unused]]
    const ssize_t ignored = write(g_writeEnd, &byte, 1);
  errno = saved;
}

// Returns the read end so that notifier_ can be built from it, which needs both descriptors
// declared before notifier_. Being non-blocking, a full pipe cannot stall the handler.
int MakePipe(FileDescriptor& readEnd, FileDescriptor& writeEnd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
  readEnd = FileDescriptor(fds[0]);
  writeEnd = FileDescriptor(fds[1]);
  return fds[0];
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent), notifier_(MakePipe(readEnd_, writeEnd_), QSocketNotifier::Read) {
  connect(&notifier_, &QSocketNotifier::activated, this, &TerminationSignals::Drain);
  // Set before the handlers are installed, so the first signal already finds the pipe.
  g_writeEnd = writeEnd_.get();
  struct sigaction action {};
  action.sa_handler = &OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &oldInt_);
  sigaction(SIGTERM, &action, &oldTerm_);
  sigaction(SIGHUP, &action, &oldHup_);
  // A program started with these signals blocked (as a job control shell or
  // a supervisor may leave them) would otherwise never hear them.
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGINT);
  sigaddset(&wanted, SIGTERM);
  sigaddset(&wanted, SIGHUP);
  pthread_sigmask(SIG_UNBLOCK, &wanted, nullptr);
}

TerminationSignals::~TerminationSignals() {
  sigaction(SIGINT, &oldInt_, nullptr);
  sigaction(SIGTERM, &oldTerm_, nullptr);
  sigaction(SIGHUP, &oldHup_, nullptr);
  // Cleared only once the old handlers are back, and before the descriptors are destroyed.
  g_writeEnd = -1;
}

unsigned TerminationSignals::Count() { return g_count.load(std::memory_order_relaxed); }

void TerminationSignals::Drain() {
  // Read returns -1 on the empty pipe, ending the loop after several waiting signals.
  unsigned char byte = 0;
  while (read(readEnd_.get(), &byte, 1) == 1) emit Received(byte);
}

}  // namespace tallwick
