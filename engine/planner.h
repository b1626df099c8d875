#pragma once

// The one place that knows the order of a run's renames.
//
// The order: records in the order the scan made them (depth first, each
// directory's names in the order its listing gave them); within a record,
// first the levels of its directory path that the rules change, from the top
// down, one rename a level, then its files, in listing order. A level the
// rules have given its final name (renamed, or refused, by a record before)
// is not ruled again. A record's directory path changes only by the renames
// of records before it, which are handed on to the records that follow,
// arrived or not.
//
// Every run is made of these steps in this order, whatever carries them out:
// one thread or several, the disk or the prediction of a test run. With one
// thread the steps are made one after the other in that order. With several,
// the steps of one directory are made in that order by one thread at a time,
// a directory's own rename only once every step planned before it below it
// is done, and the records below a renamed level wait until it is done: each
// rename meets the names the one-thread run would meet, so the outcome of
// every step, the tree and, put in record order at the end, the protocol are
// byte for byte those of one thread.
//
// Each step's entry names the paths as they are when the step is made, and
// is written as soon as its outcome is known (EntryLog): a protocol left in
// the order the renames were made undoes them exactly, newest first.
//
// For the target "windows" every new name is made portable (MakePortable)
// after the rules, and names the rules keep are steps too, in the same
// place of the order, so that a pair that differs only in letter case is
// found: such a step renames nothing and writes no entry unless the name is
// shared (engine/name_prediction.h). A number a step's name got is the
// name its entry shows and the name the records below a directory get.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/entry_log.h"
#include "engine/rules.h"
#include "engine/run_host.h"
#include "engine/scan.h"
#include "engine/steps.h"

namespace tallwick {

class PumpTimer;
// The levels of one directory path that the planner renames one by one.
struct DirJob;

// After the directory at oldRelative ("/a/b/") got the names of newRelative,
// gives the records from index first on that lie below it those names and
// marks up to finalLevels of their leading levels final, up to the first
// record that does not lie below it. False when it met such a record: no
// record after it can lie below it either.
bool RemapRecordPaths(std::vector<DirEntry>& records, std::string_view start, std::string_view oldRelative,
                      std::string_view newRelative, std::size_t first,
                      int finalLevels = std::numeric_limits<int>::max());

class Planner final : public StepRecorder {
 public:
  struct Options {
    bool changeDirs = true;
    bool changeFiles = true;
    std::string start;       // the start directory, without a trailing "/" ("" for the root)
    bool portable = false;   // new names made acceptable on Windows after the rules
    bool checkKept = false;  // names the rules keep are steps too
  };

  Planner(Options options, std::vector<DirEntry>& records, const CompiledRules& rules, Executor& executor,
          EntryLog& log, RunResult& counts, PumpTimer& progress, std::function<bool()> stopRequested);
  Planner(const Planner&) = delete;
  Planner& operator=(const Planner&) = delete;
  ~Planner() override;

  // With several threads: the entries of a rename, written by the thread
  // that made it, so that it can go on at once.
  void Record(const RenameStep& step, const StepOutcome& outcome) override;
  bool Ending() override { return log_.Failed() || (stopRequested_ && stopRequested_()); }

  // Records from available on may not be worked on yet: they are still
  // coming (a test run that works while its scan goes on). Complete: no
  // more records come.
  void SetAvailable(std::size_t available, bool complete);
  // A record arrived after renames of directories above it were planned:
  // it gets their names.
  void Arrived(std::size_t index);

  // Plans what can be planned now; with several threads, takes what is done
  // meanwhile. Returns once nothing more can happen without new records or
  // outcomes.
  void Plan();
  // Takes the outcomes of the steps done, waiting up to timeoutMs for one.
  void TakeOutcomes(std::uint32_t timeoutMs);
  // Asks whether to stop, between outcomes: a stop ends the run after the
  // steps in flight, the others come back undone.
  bool CheckStop() { return Stop(); }
  // Nothing more to plan or to wait for.
  bool Finished() const;
  bool Stopped() const { return stopped_; }

  // The start directory's path of a record's directory below it, and what
  // the rules make of its levels that are not final yet.
  void DirChange(const DirEntry& record, std::string& oldRelative, std::string& newRelative) const;
  // After the directory at oldRelative got the names of newRelative, gives
  // the records from index first on that lie below it those names and marks
  // up to finalLevels of their leading levels final.
  void RemapPaths(std::string_view oldRelative, std::string_view newRelative, std::size_t first,
                  int finalLevels = std::numeric_limits<int>::max());

 private:
  struct RecordState {
    std::uint32_t nextSlot = 0;  // of its entries, in record order
    std::uint32_t pending = 0;   // steps submitted and not done
    bool planned = false;        // every step of it is submitted
  };
  struct Range {
    std::size_t first;
    std::size_t end;
  };
  struct PathRemap {
    std::vector<std::string> oldLevels;
    std::vector<std::string> newLevels;
    std::size_t unchanged = 0;
    int finalLevels = 0;
  };

  bool Stop();
  // Plans record index; gives the record to go on with.
  std::size_t PlanRecord(std::size_t index, std::size_t rangeEnd);
  // Goes on with the levels of the job; false while a rename of one is
  // outstanding.
  bool StepJob(std::size_t id);
  void LevelDone(std::size_t id, const StepOutcome& outcome, EntryLog::Key key, bool recorded);
  // The entries of a rename, on whichever thread made it.
  void WriteFileEntry(const RenameStep& step, const StepOutcome& outcome) const;
  void WriteLevelEntry(const DirJob& job, const StepOutcome& outcome, EntryLog::Key key) const;
  void CompleteJob(std::size_t id);
  void PlanFiles(std::size_t index, const std::string& dir);
  // The rules, and the target's own, applied to one name.
  void NewName(std::string& name) const;
  void Submit(std::size_t record, RenameStep step);
  void Done(Executor::Done& done);
  // Takes the outcomes in done_.
  void TakeBatch();
  // The record is done once planned and without steps outstanding.
  void CheckDone(std::size_t index);
  // In order, with one thread: outcomes are known at once.
  void Drain();
  EntryLog::Key NextKey(std::size_t record);

  Options options_;
  std::vector<DirEntry>& records_;
  const CompiledRules& rules_;
  Executor& executor_;
  EntryLog& log_;
  RunResult& counts_;
  PumpTimer& progress_;
  std::function<bool()> stopRequested_;
  const bool synchronous_;

  std::vector<RecordState> states_;
  std::size_t available_ = 0;
  bool complete_ = false;
  std::vector<Range> ranges_;  // records to plan, the last first
  std::vector<std::unique_ptr<DirJob>> jobs_;
  std::vector<PathRemap> activeRemaps_;  // for records yet to arrive
  std::vector<Executor::Done> done_;
  std::vector<std::vector<Executor::Done>> batches_;  // by depth of Drain
  RenameStep scratch_;                                // with one thread: the step whose texts serve the next
  std::size_t planning_ = 0;                          // depth of Drain, which Plan may call again
  bool stopped_ = false;
  std::string newName_;
};

}  // namespace tallwick
