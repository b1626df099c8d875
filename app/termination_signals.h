#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <signal.h>

#include "common/file_descriptor.h"

namespace tallwick {

// Turns SIGINT, SIGTERM and SIGHUP (the terminal went away) into a Qt
// signal on the event loop, so the window can save its settings before it
// goes away. The handlers only write one byte into a pipe; the rest happens
// when events are processed. One instance at a time; the previous handlers
// come back when it goes.
class TerminationSignals final : public QObject {
  Q_OBJECT

 public:
  explicit TerminationSignals(QObject* parent = nullptr);
  // How many termination signals have arrived so far, counted by the
  // handler itself: a run on a worker thread stops on one at once, without
  // waiting for the window's events.
  static unsigned Count();
  ~TerminationSignals() override;
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 signals:
  void Received(int signal);

 private:
  void Drain();

  FileDescriptor readEnd_;
  FileDescriptor writeEnd_;
  QSocketNotifier notifier_;
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  struct sigaction oldHup_ {};
};

}  // namespace tallwick
