// What the tests of the threaded work look at and no program needs: how
// many threads RunOnThreads had going at once.
#pragma once

namespace norvane {

// The most threads that RunOnThreads calls had started and not yet joined
// at one time in this process (their callers' own threads not counted)
// since the previous call, which starts the count afresh. Unlike the
// process's thread count, it sees no thread of a library or a sanitizer.
unsigned TakePeakOfStartedThreadsForTesting();

}  // namespace norvane
