#pragma once

#include <initializer_list>

// Ending waits from outside: one mechanism for the whole program.
//
// The process's wait interrupt is one descriptor that ends every wait on a port when it
// becomes readable: a program that must stop on a signal routes the signal into a pipe
// (interruptWaitsOn) whose read end becomes the wait interrupt, and every SerialPort wait
// (waitReadable, idle) then returns Interrupted at once instead of sitting out its time.
// The program's own waits (its pauses between polls, a password prompt, an event loop) watch
// the same read end. Nothing ever reads it, so once it has fired every later wait ends at
// once too: the program is stopping.
//
// A port's own wait interrupt (Port::setWaitInterrupt), usually an InterruptPipe, ends the
// waits of that port alone: a program that polls several lines on several threads stops one
// of them without touching the others, and without touching the process's descriptor.
//
// A shared library that carries its own copy of this code (libpelmora) has its own process
// setting; a host hands the descriptor to it through the library's export SetWaitInterrupt
// (host::PelmoraLibrary does so when it loads the library), and a port's own through the
// masters' setWaitInterrupt().

// -1 (the start) watches nothing.
void setWaitInterrupt(int fd);
int waitInterrupt();
// Whether the descriptor has fired (a poll that does not wait).
bool waitInterrupted();

// For a program: makes a close-on-exec, non-blocking pipe, installs a handler for each of
// the signals that writes the signal's number into it (async-signal-safe: one write), and
// makes its read end the wait interrupt. Calls the signals interrupt are restarted
// (SA_RESTART), since every wait watches the pipe and ends by itself. Returns the read end,
// or -1 when no pipe could be made. Installing it again keeps the first pipe.
int interruptWaitsOn(std::initializer_list<int> signalNumbers);
// The first of those signals that came, 0 while none has.
int interruptingSignal();

// An interrupt of one's own: a close-on-exec, non-blocking pipe. raise() from any thread
// (or a signal handler: one write) makes fd() readable, and every wait that watches it ends
// at once until take() empties it again. The pipe is the only state, so a raise() that meets
// a take() is either taken by it or left for the next one: never half of each.
class InterruptPipe {
public:
    InterruptPipe();  // when no pipe can be made, fd() is -1 and raise() does nothing
    ~InterruptPipe();
    InterruptPipe(const InterruptPipe&) = delete;
    InterruptPipe& operator=(const InterruptPipe&) = delete;

    // The read end, to hand to the waits (Port::setWaitInterrupt, a poll of one's own).
    int fd() const { return m_fds[0]; }
    void raise();
    // Whether it was raised and not yet taken.
    bool raised() const;
    // Empties the pipe; whether it had been raised.
    bool take();

private:
    int m_fds[2] = {-1, -1};
};
