#include "engine/planner.h"

#include <algorithm>

#include "engine/portable_name.h"
#include "engine/pump_timer.h"
#include "engine/run_paths.h"

namespace tallwick {
namespace {

// Steps submitted and not done, at most: enough to keep every thread busy,
// few enough for memory.
constexpr std::size_t kMaxOutstanding = 2048;

// Gives the records from index first on that lie below the directory at
// oldLevels the names of newLevels, up to the first record that does not
// (the scan lists every directory's subtree in one stretch, so none after
// it does either). Returns false when it met such a record.
template <typename Level>
bool RemapRecords(std::vector<DirEntry>& records, std::string_view start, const std::vector<Level>& oldLevels,
                  const std::vector<Level>& newLevels, std::size_t unchanged, int finalLevels, std::size_t first) {
  // Asked for every record that arrives while a rename above it is known:
  // the new path is made in room kept from the last time.
  thread_local std::string path;
  for (std::size_t i = first; i < records.size(); ++i) {
    DirEntry& record = records[i];
    const std::string_view relative = TrimSlashes(std::string_view(record.path).substr(start.size()));
    std::size_t shared = 0;
    std::size_t restStart = 0;  // where the levels after the shared ones begin in relative
    while (shared < oldLevels.size()) {
      const std::string_view level = oldLevels[shared];
      if (relative.substr(restStart, level.size()) != level ||
          (restStart + level.size() < relative.size() && relative[restStart + level.size()] != '/')) {
        break;
      }
      ++shared;
      restStart = std::min(relative.size(), restStart + level.size() + 1);
    }
    if (shared <= unchanged) return false;
    path.assign(start);
    for (std::size_t n = 0; n < shared; ++n) path.append("/").append(newLevels[n]);
    path.push_back('/');
    if (restStart < relative.size()) path.append(relative.substr(restStart)).push_back('/');
    record.path = path;
    const int final = static_cast<int>(std::min(shared, static_cast<std::size_t>(std::max(0, finalLevels))));
    record.finalLevels = std::max(record.finalLevels, final);
  }
  return true;
}

// Each level of a relative path ("/a/b/") made acceptable on Windows; a
// level the rules made unsafe stays as it is, to be refused.
std::string PortableLevels(std::string_view relative) {
  std::string portable;
  portable.reserve(relative.size() + 2);
  for (std::size_t pos = 0; pos < relative.size();) {
    const std::size_t slash = relative.find('/', pos);
    const std::string_view level = relative.substr(pos, slash == std::string_view::npos ? slash : slash - pos);
    if (IsUnsafeName(level)) {
      portable.append(level);
    } else {
      portable.append(MakePortable(level));
    }
    if (slash == std::string_view::npos) break;
    portable.push_back('/');
    pos = slash + 1;
  }
  return portable;
}

// A name kept and shared by none: the step changed nothing and has no entry.
bool NothingHappened(const RenameStep& step, const StepOutcome& outcome) {
  return step.oldName == step.newName && outcome.error == 0 && outcome.name.empty();
}

// How many levels a relative path "/a/b/" has.
std::size_t LevelCount(std::string_view relative) {
  return relative.size() <= 1 ? 0 : static_cast<std::size_t>(std::ranges::count(relative, '/')) - 1;
}

// The path up to and with level depth of path (1: the first level below
// the start directory).
std::string PathAtDepth(std::string_view start, std::string_view path, std::size_t depth) {
  std::size_t end = start.size();
  for (std::size_t level = 0; level < depth && end != std::string_view::npos; ++level) end = path.find('/', end + 1);
  return std::string(path.substr(0, end));
}

}  // namespace

// The levels of one record's directory path, renamed from the top down, one
// rename a level, stopping at the first that fails.
struct DirJob final : StepNote {
  std::size_t record = 0;
  std::size_t rangeEnd = 0;  // with several threads: the records below it wait until it is done
  std::string oldRelative;   // "/a/b/"
  std::string newRelative;
  std::vector<std::string_view> oldLevels;  // into oldRelative
  std::vector<std::string_view> newLevels;  // into newRelative
  std::size_t level = 0;                    // the next level to look at
  std::size_t checkFrom = 0;                // levels from here are steps even when kept
  std::size_t failed = 0;                   // the level that failed, or the count of levels
  std::string actual;                       // the levels before level as they are on disk now, each after a "/"
  std::string stranded;                     // the temporary name the failed level was left under
  bool failedAny = false;
  bool renamedAny = false;
  bool waiting = false;  // a rename of level is outstanding

  // The new relative path with level i called name.
  std::string RelativeWith(std::size_t i, std::string_view name) const {
    std::string relative = "/";
    for (std::size_t n = 0; n < newLevels.size(); ++n) relative.append(n == i ? name : newLevels[n]).push_back('/');
    return relative;
  }
  // Level i is to be called name (a number was added): the change tried
  // from there on says so.
  void Renumber(std::size_t i, std::string_view name) {
    newRelative = RelativeWith(i, name);
    newLevels = SplitRelative(newRelative);
  }

  // The path of the record's directory with the levels before level as
  // they are now, level itself named name, and the levels after it as they
  // were.
  std::string PathWith(std::string_view start, std::string_view name) const {
    std::string path(start);
    path.append(actual).append("/").append(name);
    for (std::size_t i = level + 1; i < oldLevels.size(); ++i) path.append("/").append(oldLevels[i]);
    path.push_back('/');
    return path;
  }
};

Planner::Planner(Options options, std::vector<DirEntry>& records, const CompiledRules& rules, Executor& executor,
                 EntryLog& log, RunResult& counts, PumpTimer& progress, std::function<bool()> stopRequested)
    : options_(std::move(options)),
      records_(records),
      rules_(rules),
      executor_(executor),
      log_(log),
      counts_(counts),
      progress_(progress),
      stopRequested_(std::move(stopRequested)),
      synchronous_(executor.Synchronous()) {
  ranges_.push_back(Range{0, std::numeric_limits<std::size_t>::max()});
  executor_.RecordOnThreads(this);
}

Planner::~Planner() = default;

void Planner::SetAvailable(std::size_t available, bool complete) {
  available_ = available;
  complete_ = complete;
  if (complete) {
    for (Range& range : ranges_) range.end = std::min(range.end, records_.size());
  }
  if (states_.size() < available) states_.resize(available);
}

void Planner::Arrived(std::size_t index) {
  std::erase_if(activeRemaps_, [&](const PathRemap& remap) {
    return !RemapRecords(records_, options_.start, remap.oldLevels, remap.newLevels, remap.unchanged, remap.finalLevels,
                         index);
  });
}

bool Planner::Stop() {
  if (!stopped_ && Ending()) {
    stopped_ = true;
    executor_.CancelAll();
  }
  return stopped_;
}

bool Planner::Finished() const {
  return executor_.Outstanding() == 0 && done_.empty() && (stopped_ || (complete_ && ranges_.empty()));
}

void Planner::Plan() {
  bool planned = false;
  while (!ranges_.empty() && !Stop() && executor_.Outstanding() < kMaxOutstanding) {
    // With several threads the outcomes come first: a level renamed lets
    // the records that wait for it go on.
    if (!synchronous_ && planned && executor_.Outstanding() > 0) {
      TakeOutcomes(0);
      if (ranges_.empty()) break;
    }
    const Range range = ranges_.back();
    if (range.first >= range.end) {
      ranges_.pop_back();
      continue;
    }
    if (range.first >= available_) return;
    // Nothing is pushed meanwhile: outcomes are taken only above.
    ranges_.back().first = PlanRecord(range.first, range.end);
    planned = true;
  }
}

std::size_t Planner::PlanRecord(std::size_t index, std::size_t rangeEnd) {
  if (states_.size() <= index) states_.resize(index + 1);
  DirEntry& record = records_[index];
  if (options_.changeDirs) {
    std::string oldRelative;
    std::string newRelative;
    DirChange(record, oldRelative, newRelative);
    const std::size_t finalLevels = static_cast<std::size_t>(std::max(0, record.finalLevels));
    const bool checks = options_.checkKept && finalLevels < LevelCount(oldRelative);
    if (newRelative != oldRelative || checks) {
      if (Stop()) return index + 1;
      auto job = std::make_unique<DirJob>();
      job->record = index;
      job->oldRelative = std::move(oldRelative);
      job->newRelative = std::move(newRelative);
      job->oldLevels = SplitRelative(job->oldRelative);
      job->newLevels = SplitRelative(job->newRelative);
      job->failed = job->oldLevels.size();
      job->checkFrom = checks ? finalLevels : job->oldLevels.size();
      if (job->oldLevels.size() != job->newLevels.size()) {
        // Nothing can be renamed: the record keeps its path.
        job->level = job->oldLevels.size();
        for (const std::string_view level : job->oldLevels) job->actual.append("/").append(level);
      }
      const std::size_t id = jobs_.size();
      jobs_.push_back(std::move(job));
      if (StepJob(id)) {
        CompleteJob(id);
        return index + 1;
      }
      if (synchronous_) {
        Drain();
        return index + 1;
      }
      // The records below the first level to change are the subtree that
      // waits until the job is done; they follow this one in one stretch.
      DirJob& waiting = *jobs_[id];
      std::size_t firstChanged = 0;
      while (firstChanged < waiting.checkFrom && waiting.oldLevels[firstChanged] == waiting.newLevels[firstChanged]) {
        ++firstChanged;
      }
      std::string prefix = options_.start;
      for (std::size_t i = 0; i <= firstChanged; ++i) prefix.append("/").append(waiting.oldLevels[i]);
      prefix.push_back('/');
      std::size_t end = index + 1;
      const std::size_t limit = std::min(rangeEnd, records_.size());
      while (end < limit && records_[end].path.starts_with(prefix)) ++end;
      waiting.rangeEnd = end;
      return end;
    }
  }
  PlanFiles(index, record.path);
  return index + 1;
}

void Planner::DirChange(const DirEntry& record, std::string& oldRelative, std::string& newRelative) const {
  oldRelative = record.path.substr(options_.start.size());
  // Levels that already carry their final names are kept as they are; the
  // rules act on the rest, each level alone, since no rule holds a "/".
  std::size_t keep = 0;
  for (int level = 0; level < record.finalLevels && keep != std::string::npos; ++level) {
    keep = oldRelative.find('/', keep + 1);
  }
  newRelative = oldRelative;
  if (keep != std::string::npos) {
    std::string rest = oldRelative.substr(keep);
    rules_.Apply(rest);
    if (options_.portable) rest = PortableLevels(rest);
    newRelative.replace(keep, std::string::npos, rest);
  }
}

EntryLog::Key Planner::NextKey(std::size_t record) { return EntryLog::Key{record, states_[record].nextSlot++}; }

void Planner::Submit(std::size_t record, RenameStep step) {
  ++states_[record].pending;
  // The step's place in record order is given now: outcomes from several
  // threads come in any order, and entries planned after it (a name the
  // rules made unusable) must still follow it.
  step.slot = states_[record].nextSlot++;
  executor_.Submit(std::move(step));
}

bool Planner::StepJob(std::size_t id) {
  DirJob& job = *jobs_[id];
  while (job.level < job.oldLevels.size()) {
    const std::size_t i = job.level;
    const std::string_view oldLevel = job.oldLevels[i];
    const std::string_view newLevel = job.newLevels[i];
    if (oldLevel == newLevel && i < job.checkFrom) {
      job.actual.append("/").append(newLevel);
      ++job.level;
      continue;
    }
    if (log_.Failed() || Stop()) {
      // Not tried: the levels from here keep their names, and the run ends.
      job.failed = i;
      return true;
    }
    const std::string oldPath = job.PathWith(options_.start, oldLevel);
    const std::string levelPath = options_.start + job.actual + '/' + std::string(oldLevel);
    if (IsUnsafeName(newLevel)) {
      job.failedAny = true;
      job.failed = i;
      const std::string newPath = options_.start + job.newRelative;
      log_.WriteOutcome({oldPath, newPath, levelPath}, reason::kUnsafeName, NextKey(job.record));
      return true;
    }
    RenameStep step;
    step.id = id;
    step.dir = options_.start + job.actual + '/';
    step.oldName = oldLevel;
    step.newName = newLevel;
    step.isDirectory = true;
    step.note = &job;
    job.waiting = true;
    Submit(job.record, std::move(step));
    return false;
  }
  return true;
}

void Planner::WriteLevelEntry(const DirJob& job, const StepOutcome& outcome, EntryLog::Key key) const {
  if (outcome.cancelled) return;
  const std::size_t i = job.level;
  const std::string_view oldLevel = job.oldLevels[i];
  const bool kept = oldLevel == job.newLevels[i];
  const std::string oldPath = job.PathWith(options_.start, oldLevel);
  if (outcome.error == 0) {
    const std::string_view newLevel = outcome.name.empty() ? job.newLevels[i] : std::string_view(outcome.name);
    // One entry for each level renamed, on record before anything else is
    // renamed: the levels below are still to come. A name kept and shared
    // by none: nothing happened.
    if (newLevel != oldLevel) log_.WriteOutcome({oldPath, job.PathWith(options_.start, newLevel), {}}, 0, key);
    return;
  }
  const std::string levelPath = options_.start + job.actual + '/' + std::string(oldLevel);
  if (kept) {
    // A name kept that could not be kept as it is: the entry shows what
    // shares it, or the number tried.
    const std::string_view shown = outcome.name.empty() ? oldLevel : std::string_view(outcome.name);
    log_.WriteOutcome({oldPath, job.PathWith(options_.start, shown), levelPath}, outcome.error, key);
    return;
  }
  // The entry of the level that failed shows the whole change tried from
  // there on. The level tried is named even when a level above it could
  // not be reached: the undo takes the levels renamed before it from there.
  const std::string newPath =
      options_.start + (outcome.name.empty() ? job.newRelative : job.RelativeWith(i, outcome.name));
  const std::string strandedPath =
      outcome.stranded.empty() ? std::string() : job.PathWith(options_.start, outcome.stranded);
  const std::string strandedLevel = options_.start + job.actual + '/' + outcome.stranded;
  log_.WriteOutcome({oldPath, newPath, levelPath, strandedPath, strandedLevel}, outcome.error, key);
}

void Planner::LevelDone(std::size_t id, const StepOutcome& outcome, EntryLog::Key key, bool recorded) {
  DirJob& job = *jobs_[id];
  job.waiting = false;
  if (!recorded) WriteLevelEntry(job, outcome, key);
  if (outcome.cancelled) {
    job.failed = job.level;
    CompleteJob(id);
    return;
  }
  const std::size_t i = job.level;
  const bool kept = job.oldLevels[i] == job.newLevels[i];
  if (outcome.error == 0) {
    if (!outcome.name.empty()) job.Renumber(i, outcome.name);
    const std::string_view newLevel = job.newLevels[i];
    if (newLevel != job.oldLevels[i]) job.renamedAny = true;
    job.actual.append("/").append(newLevel);
    ++job.level;
    if (StepJob(id)) CompleteJob(id);
    return;
  }
  job.failedAny = true;
  if (kept) {
    // The level stays, and the levels below are renamed as they would be.
    job.actual.append("/").append(job.oldLevels[i]);
    ++job.level;
    if (StepJob(id)) CompleteJob(id);
    return;
  }
  if (!outcome.name.empty()) job.Renumber(i, outcome.name);
  job.failed = i;
  job.stranded = outcome.stranded;
  CompleteJob(id);
}

void Planner::CompleteJob(std::size_t id) {
  DirJob& job = *jobs_[id];
  std::string actual = job.actual;
  for (std::size_t i = job.level; i < job.oldLevels.size(); ++i) {
    actual.append("/").append(i == job.failed && !job.stranded.empty() ? std::string_view(job.stranded)
                                                                       : job.oldLevels[i]);
  }
  actual.push_back('/');
  const bool renamable = job.oldLevels.size() == job.newLevels.size();
  // The level that failed is not tried again in this run, nor those above.
  const int finalLevels =
      static_cast<int>(renamable ? std::min(job.failed + 1, job.oldLevels.size()) : job.oldLevels.size());
  if (renamable && job.renamedAny && !job.failedAny && job.failed == job.oldLevels.size()) ++counts_.dirsRenamed;
  // What was renamed stays renamed, even when a lower level failed: the
  // records below see the names the directories really have now.
  RemapPaths(job.oldRelative, actual, job.record + 1, finalLevels);
  records_[job.record].finalLevels = finalLevels;
  const std::size_t record = job.record;
  const std::size_t rangeEnd = job.rangeEnd;
  jobs_[id].reset();
  if (!stopped_)
    PlanFiles(record, options_.start + actual);
  else
    CheckDone(record);
  if (!synchronous_ && !stopped_ && rangeEnd > record + 1) ranges_.push_back(Range{record + 1, rangeEnd});
}

bool RemapRecordPaths(std::vector<DirEntry>& records, std::string_view start, std::string_view oldRelative,
                      std::string_view newRelative, std::size_t first, int finalLevels) {
  const std::vector<std::string_view> oldLevels = SplitLevels(TrimSlashes(oldRelative));
  const std::vector<std::string_view> newLevels = SplitLevels(TrimSlashes(newRelative));
  if (oldLevels.size() != newLevels.size() || first == 0 || first > records.size()) return false;
  // Levels of the renamed record that were final before its rename did not
  // change: the first record that shares no more than those ends the
  // records below the first level that did change.
  const std::size_t unchanged = static_cast<std::size_t>(std::max(0, records[first - 1].finalLevels));
  return RemapRecords(records, start, oldLevels, newLevels, unchanged, finalLevels, first);
}

void Planner::RemapPaths(std::string_view oldRelative, std::string_view newRelative, std::size_t first,
                         int finalLevels) {
  if (RemapRecordPaths(records_, options_.start, oldRelative, newRelative, first, finalLevels) && !complete_) {
    // Records yet to arrive may lie below it too.
    const std::vector<std::string_view> oldLevels = SplitLevels(TrimSlashes(oldRelative));
    const std::vector<std::string_view> newLevels = SplitLevels(TrimSlashes(newRelative));
    const std::size_t unchanged = static_cast<std::size_t>(std::max(0, records_[first - 1].finalLevels));
    activeRemaps_.push_back(
        PathRemap{{oldLevels.begin(), oldLevels.end()}, {newLevels.begin(), newLevels.end()}, unchanged, finalLevels});
  }
}

void Planner::PlanFiles(std::size_t index, const std::string& dir) {
  if (options_.changeFiles) {
    const NameList& names = records_[index].names;
    for (std::size_t n = 0; n < names.size(); ++n) {
      // With one thread the bar moves name by name, and the host is told
      // often enough to be heard within a directory of many files.
      if (synchronous_) progress_.Advance();
      const std::string_view oldName = names[n];
      newName_.assign(oldName);
      NewName(newName_);
      if (newName_ == oldName && !options_.checkKept) continue;
      if (Stop()) break;
      if (IsUnsafeName(newName_)) {
        const std::string oldPath = dir + std::string(oldName);
        log_.WriteOutcome({oldPath, dir + newName_, oldPath}, reason::kUnsafeName, NextKey(index));
        continue;
      }
      // With one thread the step comes back with its outcome at once, and
      // its texts serve the next name.
      RenameStep step = synchronous_ ? std::move(scratch_) : RenameStep{};
      step.id = index;
      step.dir.assign(dir);
      step.oldName.assign(oldName);
      step.newName.assign(newName_);
      step.isDirectory = false;
      step.note = nullptr;
      Submit(index, std::move(step));
      if (synchronous_) Drain();
    }
  }
  states_[index].planned = true;
  CheckDone(index);
}

void Planner::NewName(std::string& name) const {
  rules_.Apply(name);
  if (options_.portable && !IsUnsafeName(name)) name = MakePortable(name);
}

void Planner::CheckDone(std::size_t index) {
  RecordState& state = states_[index];
  if (!state.planned || state.pending != 0) return;
  // The bar counts the record and the names in it, so that it moves within
  // a directory of many files too.
  const bool namesCounted = synchronous_ || !options_.changeFiles;
  progress_.Advance(1 + (namesCounted ? 0 : static_cast<long long>(records_[index].names.size())));
  state.planned = false;  // counted once
}

void Planner::Drain() {
  // The outcome of a step may plan the next; each is taken here, in order.
  ++planning_;
  while (executor_.Outstanding() > 0 || !done_.empty()) {
    if (done_.empty()) executor_.Take(done_, 0);
    if (done_.empty()) break;
    TakeBatch();
  }
  --planning_;
}

void Planner::TakeOutcomes(std::uint32_t timeoutMs) {
  if (done_.empty()) executor_.Take(done_, timeoutMs);
  TakeBatch();
}

void Planner::TakeBatch() {
  // A batch's outcome may plan steps whose outcomes are taken meanwhile:
  // one buffer for each depth, kept for the next batch at that depth, so
  // that taking an outcome allocates nothing.
  if (batches_.size() <= planning_) batches_.resize(planning_ + 1);
  std::vector<Executor::Done> batch = std::move(batches_[planning_]);
  batch.swap(done_);
  for (Executor::Done& done : batch) Done(done);
  batch.clear();
  batches_[planning_] = std::move(batch);
}

void Planner::Record(const RenameStep& step, const StepOutcome& outcome) {
  if (step.isDirectory) {
    const DirJob& job = static_cast<const DirJob&>(*step.note);
    WriteLevelEntry(job, outcome, EntryLog::Key{job.record, step.slot});
  } else {
    WriteFileEntry(step, outcome);
  }
}

void Planner::WriteFileEntry(const RenameStep& step, const StepOutcome& outcome) const {
  if (outcome.cancelled || NothingHappened(step, outcome)) return;
  // Made anew for every file on each thread that writes entries: the texts
  // keep their room.
  thread_local std::string oldPath;
  thread_local std::string newPath;
  oldPath.assign(step.dir).append(step.oldName);
  newPath.assign(step.dir).append(outcome.name.empty() ? step.newName : outcome.name);
  // The error line names the level that could not be reached, or the file.
  const std::string failedAbove =
      outcome.failedDepth != 0 ? PathAtDepth(options_.start, oldPath, outcome.failedDepth) : std::string();
  const std::string strandedPath = outcome.stranded.empty() ? std::string() : step.dir + outcome.stranded;
  log_.WriteOutcome({oldPath, newPath, outcome.failedDepth != 0 ? std::string_view(failedAbove) : oldPath, strandedPath,
                     strandedPath},
                    outcome.error, EntryLog::Key{step.id, step.slot});
}

void Planner::Done(Executor::Done& done) {
  const RenameStep& step = done.step;
  const StepOutcome& outcome = done.outcome;
  if (step.isDirectory) {
    const std::size_t record = jobs_[step.id]->record;
    --states_[record].pending;
    LevelDone(step.id, outcome, EntryLog::Key{record, step.slot}, done.recorded);
    CheckDone(record);
    return;
  }
  const std::size_t record = step.id;
  --states_[record].pending;
  // Counted whether or not its entry could be written: a protocol that
  // fails on it must not hide the rename from the totals.
  if (!outcome.cancelled && outcome.error == 0 && !NothingHappened(step, outcome)) ++counts_.filesRenamed;
  if (!done.recorded) WriteFileEntry(step, outcome);
  CheckDone(record);
  if (synchronous_) scratch_ = std::move(done.step);
}

}  // namespace tallwick
