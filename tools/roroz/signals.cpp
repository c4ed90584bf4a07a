// Signals: see signals.h.

#include "signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>

#include <pthread.h>
#include <unistd.h>

#include "session.h"
#include "fs.h"

namespace roroz::tool {

namespace {

// How long the run has to end by itself once a signal came.
constexpr long GraceMilliseconds = 600;

std::atomic<bool> progressShown{false};
std::atomic<bool> interruptReported{false};

const int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t EndingSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : EndingSignals) sigaddset(&set, s);
    return set;
}

void Say(const char *text) {
    for (size_t done = 0, n = std::strlen(text); done < n;) {
        const ssize_t w = ::write(STDERR_FILENO, text + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        done += static_cast<size_t>(w);
    }
}

void *TakeSignals(void *) {
    const sigset_t set = EndingSet();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    // From here on the run ends one way or the other: no cancelling.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    interrupted = sig;
    // Let the run wind down by itself; a second signal does not wait.
    const struct timespec grace = {0, GraceMilliseconds * 1000000};
    sigtimedwait(&set, nullptr, &grace);
    TempFile::RemoveAll();
    if (progressShown) Say("\r\033[K");
    if (!interruptReported) Say("roroz: interrupted\n");
    ::_exit(128 + sig);
    return nullptr;
}

// Runs only where the signal thread could not be started.
void NoteSignal(int sig) { interrupted = sig; }

} // namespace

SignalThread::SignalThread() {
    // A handler for each, so that an ignored one is still delivered to the
    // signal thread; being blocked everywhere, the handler itself never runs.
    struct sigaction sa {};
    sa.sa_handler = NoteSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : EndingSignals) sigaction(s, &sa, nullptr);
    const sigset_t set = EndingSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    struct sigaction pipe {};
    pipe.sa_handler = SIG_DFL;
    sigemptyset(&pipe.sa_mask);
    sigaction(SIGPIPE, &pipe, nullptr);
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipeSet, nullptr);

    // A write past the file size limit (extract, cat -o, a spooled pipe)
    // fails with EFBIG and is reported, instead of ending the run unannounced.
    std::signal(SIGXFSZ, SIG_IGN);

    started_ = pthread_create(&thread_, nullptr, TakeSignals, nullptr) == 0;
    if (!started_) pthread_sigmask(SIG_UNBLOCK, &set, nullptr); // no thread: the handler notes them
}

SignalThread::~SignalThread() {
    // After a signal the thread ends the process itself if the run does not.
    if (!started_ || interrupted) return;
    pthread_cancel(thread_);
    pthread_join(thread_, nullptr);
}

void SetProgressShown(bool shown) { progressShown = shown; }

void NoteInterruptReported() { interruptReported = true; }
bool InterruptReported() { return interruptReported; }

int InterruptedStatus() {
    const int sig = interrupted;
    return sig > 0 && sig < 64 ? 128 + sig : ExitInterrupted;
}

} // namespace roroz::tool
