#pragma once

namespace ordalo::framework {

// What the event loop reports to the run-event handler, on the main thread.
struct RunEvent {
  enum class Kind {
    Ready,          // the configured windows exist and the setup hook has run; the loop starts
    LoopPassDone,   // one pass of the event loop has handled everything that was pending
    ExitRequested,  // the loop stops now (an exit request, or the last window was closed)
  };

  Kind kind = Kind::Ready;
  int exit_code = 0;  // for ExitRequested: the code `run` will return
};

}  // namespace ordalo::framework
