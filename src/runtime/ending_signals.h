// The signals that ask a command to end (SIGINT, SIGTERM, SIGHUP), taken on a thread of
// their own, so that what a command does on them runs as ordinary code and not inside a
// signal handler. On Windows the ending events are Ctrl+C (SIGINT), Ctrl+Break (SIGBREAK)
// and the console's close event (1, SIGHUP's number), each taken on the thread the system
// starts for it.
#pragma once

// From this call on, the calling thread, and every thread it starts later, blocks the
// ending signals; one thread waits for them and calls handler with the signal's number,
// which is to end the process (the thread waits again when it returns). Called before
// any other thread is started; a second call changes the handler. False when no thread
// could be had (no memory left): the signals then keep their default action, ending the
// process at once.
bool HandleEndingSignals(void (*handler)(int signal));

// The exit status of a process ended by signal: 128 plus its number, as a shell gives.
inline int SignalExitStatus(int signal) {
    return 128 + signal;
}
