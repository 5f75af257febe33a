// RunBusy: long work of a handler (a generation, saving the list) with the
// window kept painted and the busy cursor shown.
//
// The work runs on a worker thread while the user-interface thread waits in
// an event loop that repaints the windows but holds the user's input back
// until the work has ended. To the user and to the caller it is a call made
// in place: handlers still run one at a time, input given meanwhile is
// handled afterwards, and whatever the work throws is rethrown to the caller
// once the work is over, so the error box comes after the run. When no
// thread can be had the work runs on the calling thread instead, the window
// unpainted until it ends. The work must not touch widgets; the caller must
// not touch what the work uses until RunBusy returns.
#pragma once

#include <functional>

namespace norvane {

// Runs `work` as above and returns when it has ended, also when the
// application is told to quit meanwhile.
void RunBusy(const std::function<void()>& work);

}  // namespace norvane
