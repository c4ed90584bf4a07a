// The signals that end a run (SIGINT, SIGTERM, SIGHUP, SIGQUIT) and SIGPIPE.
//
// The four are blocked in every thread and taken by one thread of their
// own, so that none lands in a thread that does not look for it, whatever
// the tool inherited: a background job of a script starts with SIGINT and
// SIGQUIT ignored, a parent may leave signals blocked. The signal thread
// sets `interrupted` (to the signal's number), and every loop of the tool
// looks at it and winds down, removing what it was writing. If the run has
// not ended shortly after (a read from a pipe that sends nothing, a long
// entry between two breaks of the module), or a second signal comes, the
// signal thread removes the temporary files itself and ends the process.
//
// SIGPIPE has its default action, so that a closed standard output ends
// the tool quietly, as it ends cat and tar.
#ifndef ROROZ_TOOL_SIGNALS_H
#define ROROZ_TOOL_SIGNALS_H

#include <pthread.h>

namespace roroz::tool {

// Made first thing in main, before any other thread starts, and kept for
// the whole run: its end stops the signal thread, unless a signal came.
class SignalThread {
public:
    SignalThread();
    ~SignalThread();
    SignalThread(const SignalThread &) = delete;
    SignalThread &operator=(const SignalThread &) = delete;

private:
    bool started_ = false;
    pthread_t thread_{};
};

// Whether a progress line may stand on the terminal, to be cleared if the
// run is ended from the signal thread.
void SetProgressShown(bool shown);

// Noted by Error for a line that reports the interrupt: the run's end
// prints one of its own only when no such line was printed.
void NoteInterruptReported();
bool InterruptReported();

// The exit status of an interrupted run: 128 and the signal's number, as a
// shell reports a program that a signal ended (130 for Ctrl-C).
int InterruptedStatus();

} // namespace roroz::tool

#endif
