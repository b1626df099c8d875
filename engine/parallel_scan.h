#pragma once

#include <string_view>

#include "engine/scan.h"

namespace tallwick {

// Whether every request to the file system of the open directory dirFd is
// a round trip to a server (NFS, SMB/CIFS, FUSE and their kin), so that
// several in flight at once pay.
bool ListingsAreRoundTrips(int dirFd);

// How many directories a run should work on at once in the tree below the
// open directory dirFd: several where requests are round trips, one on
// local disks, where a second thread only adds hand-offs.
int AutomaticJobs(int dirFd);

// The most a run uses, whatever is asked for.
constexpr int kMaxJobs = 64;
// What AutomaticJobs gives for a network file system.
constexpr int kNetworkJobs = 32;

// The same walk and the same reports, in the same order, as ScanDirectory
// (recursing), but with up to jobs directories listed at once. The reports
// are made on the calling thread once the listing is done; stopRequested is
// asked there every few milliseconds meanwhile. Returns false when it
// ended the walk, and then reports nothing.
bool ScanDirectoryParallel(int startFd, std::string_view path, ScanContext& context, int jobs);

}  // namespace tallwick
