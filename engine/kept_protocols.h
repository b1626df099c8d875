#pragma once

// The way back of earlier runs, kept beside the protocol. What is promised,
// kept here:
//
// - No run, test run or undo writes its protocol over a protocol that holds
//   a rename made (a real run's or an undo's, complete or cut short): that
//   one is first kept beside it as NAME.1, an earlier NAME.1 becoming
//   NAME.2, and so on up to NAME.5 (kKeptProtocols); only the oldest beyond
//   that is removed, and only where it is a protocol itself. A gap ends the
//   shifting: what lies above it stays where it is. A test run's protocol,
//   one without a rename made and a file that is no protocol are written
//   over as before: they undo nothing. A file that may not be read counts
//   as holding a rename made: what it holds cannot be looked at.
// - The kept protocols in the protocol's folder are guarded as it is
//   (protocol_guard.h): a run keeps one after its scan, under a name the
//   scan met as an older one or as none, so that name is taken and what
//   bears it is not renamed, in the test run's prediction as on disk.
// - Nothing is followed: the protocol's folder is opened once and every
//   name in it is examined without following a link and moved by a rename
//   relative to that folder that never replaces anything. A link, a
//   directory or any other thing that is not a regular file in the place of
//   a kept protocol refuses the run before anything is moved or renamed.
// - A protocol that cannot be kept is not written over: the run, test run
//   or undo is refused (an undo that finds out only at its end keeps the
//   old protocol and hands its own entries back).
// - The protocols there are, newest first, are read a block at a time, for
//   their kind and totals only, however large they are.

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/protocol_reader.h"

namespace tallwick {

inline constexpr int kKeptProtocols = 5;

// The name the k-th kept protocol of name has: NAME.k (name for 0).
std::string KeptName(std::string_view name, int k);

// Makes room for a new protocol at name in the folder open as folder
// (path names it, for the messages): a protocol there that holds a rename
// made is kept as NAME.1, and so on. Returns why it cannot be done (the
// cause, for the refusal of the protocol file), and then nothing has been
// moved. With check, nothing is moved in any case. Where nothing is
// refused, filled (if given) is the k of the NAME.k that keeping creates
// where nothing was, also with check; 0 where it keeps nothing or drops the
// oldest.
std::optional<std::string> KeepOldProtocol(int folder, std::string_view name, std::string_view path, bool check = false,
                                           int* filled = nullptr);

// Whether a protocol that holds a rename made lies at name in folder.
bool HoldsRenamesMade(int folder, std::string_view name);

// A protocol at path, or one kept beside it.
struct ProtocolOnDisk {
  std::string path;
  int kept = 0;  // 0 for path itself, k for NAME.k
  std::time_t modified = 0;
  ProtocolTotals totals;
};

// The protocol at path and those kept beside it, newest first; only
// regular files that read as protocols.
std::vector<ProtocolOnDisk> ProtocolsAt(const std::string& path);

}  // namespace tallwick
