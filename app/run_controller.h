#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "engine/entry.h"
#include "engine/run_host.h"

namespace tallwick {

// What a run or an undo came to, with why it was refused or failed.
struct RunOutcome {
  RunResult result;
  std::string refusal;  // for display; set when result.refused
  std::string failure;  // for display; set when result.failed
};

// Gathers the entries of a run on the worker thread, in the form a window
// shows them, to be handed over a batch at a time.
class EntryBatcher {
 public:
  virtual ~EntryBatcher() = default;
  // On the worker thread, before the first entry: the start directory every
  // entry's paths begin with (RunHost::ScanStarted).
  virtual void Start(std::string_view /*start*/) {}
  // On the worker thread, for every entry.
  virtual void Add(const Entry& entry) = 0;
  // On the worker thread: the entries added since the last call, as the
  // call that hands them over on the controller's thread; none when there
  // are none.
  virtual std::function<void()> Take() = 0;
};

// Carries out one run or undo at a time on a worker thread, on what the
// work took when it was made (a copy of the rows and the options), and
// tells what the engine tells it through signals queued to the thread that
// owns the controller, in the engine's order: Started, the scan, its
// counts, progress, entries in batches, Finished. Nothing it tells arrives
// once the work is cancelled.
class RunController final : public QObject {
  Q_OBJECT

 public:
  // Carried out on the worker thread; tells Host().
  using Work = std::function<RunResult()>;

  explicit RunController(QObject* parent = nullptr);
  // Cancels the work in progress.
  ~RunController() override;

  // The host the work tells, for the run or undo it carries out.
  RunHost& Host();

  // Starts work, unless work is in progress (then false). Started is
  // emitted before the worker begins: a stop asked for then is heard
  // before anything is touched. With batcher, entries arrive through it.
  bool Start(Work work, std::unique_ptr<EntryBatcher> batcher = nullptr);
  // The work ends after the renames in progress, with its protocol and
  // summary written; Finished follows.
  void Stop();
  // Stops the work and waits for the worker; nothing more arrives of it.
  void Cancel();
  bool IsRunning() const { return running_; }

 signals:
  void Started();
  void ScanStarted(const std::string& start);
  void Scanning(long long records);
  void Counted(long long dirCount, long long fileCount);
  void Progress(long long done, long long total);
  void Finished(const RunOutcome& outcome);

 private:
  // On this object's thread: what the worker left in the mailbox. Invoked
  // by name from the worker, so that no functor is handed between the
  // threads.
  Q_INVOKABLE void DrainMailbox();

  class WorkerHost;
  // The worker is done: it is joined, and Finished told.
  void Finish(const RunOutcome& outcome);

  std::unique_ptr<WorkerHost> host_;
  std::thread worker_;
  // Of the work in progress; what the worker hands over of older work is
  // dropped.
  unsigned generation_ = 0;
  bool running_ = false;
};

}  // namespace tallwick
