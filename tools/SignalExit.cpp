/*
 * Hands SIGINT and SIGTERM to one detached thread: the caller blocks both, the thread collects one
 * with sigwait, has the unfinished outputs removed and then ends the process by that same signal.
 */
#include "SignalExit.h"

#include <csignal>
#include <cstring>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include "FZTiePointDataset.h"

namespace fz {

namespace {

sigset_t endingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

[[noreturn]] void waitForSignal()
{
    // sigwait needs these signals blocked in this thread as well; it inherits the mask its creator
    // set just before starting it.
    const sigset_t set = endingSignals();
    int signal = SIGTERM;
    while (sigwait(&set, &signal) != 0) {
    }
    discardUnfinishedOutputs();
    const char* text = signal == SIGINT
                           ? "fz-tiepoints: interrupted: unfinished outputs removed\n"
                           : "fz-tiepoints: terminated: unfinished outputs removed\n";
    [[maybe_unused]] const ssize_t printed = write(STDERR_FILENO, text, std::strlen(text));
    // Ended by the signal itself, as the default action would have.
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    // raise() sends to this thread, where the signal is still blocked, so without this step it
    // would stay pending.
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);
}

}  // namespace

void endCleanlyOnSignals()
{
    std::signal(SIGPIPE, SIG_IGN);
    const sigset_t set = endingSignals();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return;
    try {
        std::thread(waitForSignal).detach();
    } catch (...) {
        // No thread to wait in: the signals keep their default action.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

}  // namespace fz
