#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tallwick {

// What whoever submits a step keeps beside it for its StepRecorder, which
// may read it on the thread that renamed; unchanged while the step is
// outstanding.
struct StepNote {
 protected:
  ~StepNote() = default;
};

// One rename the planner decided on: in the directory dir (a full path as
// the directory is named now, ending in "/"), the entry oldName is to be
// called newName. Directory levels and files alike: one step renames one
// name. A step whose newName is its oldName keeps the name unless another
// entry there shares it on the target (a pair that differs only in letter
// case): then it is refused, or numbered.
struct RenameStep {
  std::size_t id = 0;  // the planner's own
  // The place of the step's entries among those of its record, given when
  // the step is planned: entries go into record order by it, whoever
  // writes them and whenever.
  std::uint32_t slot = 0;
  std::string dir;
  std::string oldName;
  std::string newName;
  bool isDirectory = false;
  // The submitter's, for its recorder: the planner's for a level of a
  // directory path (the path it belongs to), the undo's for each step (the
  // entry it writes).
  const StepNote* note = nullptr;
};

// What became of a step.
struct StepOutcome {
  int error = 0;  // 0: made (or, predicted, would be made); else the errno or reason
  // A level of dir (1: the first below the start directory) could not be
  // reached: the error is about that level, not about the step's own name.
  std::size_t failedDepth = 0;
  // A case change that could go neither on nor back was left under this
  // temporary name.
  std::string stranded;
  // The name the entry shows as new where it is not the step's newName: the
  // name with the number that resolved a conflict (given, or tried and
  // failed); for a name kept and refused, the entry that shares it.
  std::string name;
  bool cancelled = false;  // never carried out: the run is ending
};

// Carries steps out: on disk, or in a prediction of the disk.
class RenameTarget {
 public:
  virtual ~RenameTarget() = default;
  virtual StepOutcome Rename(const RenameStep& step) = 0;
};

// What the threads of a pool ask the planner, from several threads at once:
// before each rename, whether the run is to end (so that a stop leaves at
// most the renames in flight), and after it, to write its entries there
// and then, before the thread renames again.
class StepRecorder {
 public:
  virtual ~StepRecorder() = default;
  virtual bool Ending() = 0;
  virtual void Record(const RenameStep& step, const StepOutcome& outcome) = 0;
};

// Where the planner's steps are carried out, and when their outcomes come
// back: at once (Synchronous), or from other threads, in the order they
// are made.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual bool Synchronous() const = 0;
  // With several threads: who writes entries on the threads that renamed.
  virtual void RecordOnThreads(StepRecorder* /*recorder*/) {}
  virtual void Submit(RenameStep step) = 0;
  struct Done {
    RenameStep step;
    StepOutcome outcome;
    bool recorded = false;  // its entries are written (StepRecorder)
  };
  // The steps done since the last call; waits up to timeout for one while
  // any is outstanding.
  virtual void Take(std::vector<Done>& done, std::uint32_t timeoutMs) = 0;
  virtual std::size_t Outstanding() const = 0;
  // Steps not yet begun come back cancelled from now on.
  virtual void CancelAll() = 0;
};

}  // namespace tallwick
