/*
 * Turns SIGINT and SIGTERM into a call of the stop function on a watcher thread. The handler
 * writes a byte to one pipe, the watcher polls that pipe and a quit pipe, and the destructor
 * writes to the quit pipe and joins. The pipes and the saved handlers are globals, so only one
 * object may live at a time.
 */
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "server/StopSignals.h"

namespace kestrill {

namespace {

// The handler only writes to a pipe; the watcher thread does the rest.
int GSignalPipe[2] = {-1, -1};
int GQuitPipe[2] = {-1, -1};
struct sigaction GOldInt, GOldTerm;

void OnSignal(int) {
  const char Byte = 1;
  [[maybe_unused]] const ssize_t N = write(GSignalPipe[1], &Byte, 1);
}

}  // namespace

TStopSignals::TStopSignals(std::function<void()> AStop) : FStop(std::move(AStop)) {
  if (pipe(GSignalPipe) != 0 || pipe(GQuitPipe) != 0) return;
  struct sigaction Action {};
  Action.sa_handler = OnSignal;
  sigemptyset(&Action.sa_mask);
  sigaction(SIGINT, &Action, &GOldInt);
  sigaction(SIGTERM, &Action, &GOldTerm);
  FWatcher = std::thread([this] {
    int Seen = 0;
    for (;;) {
      pollfd Fds[2] = {{GSignalPipe[0], POLLIN, 0}, {GQuitPipe[0], POLLIN, 0}};
      // A signal delivered to this thread interrupts poll with EINTR; polling again then finds the
      // byte.
      if (poll(Fds, 2, -1) < 0) continue;
      // Quit is looked at first, so a signal byte waiting at the same moment is passed over.
      if (Fds[1].revents) return;
      char Byte;
      if (read(GSignalPipe[0], &Byte, 1) != 1) continue;
      if (++Seen == 1) {
        FStop();
      } else {
        std::_Exit(130);  // the first one's close is stuck: the user insists
      }
    }
  });
}

TStopSignals::~TStopSignals() {
  if (!FWatcher.joinable()) return;
  const char Byte = 1;
  [[maybe_unused]] const ssize_t N = write(GQuitPipe[1], &Byte, 1);
  FWatcher.join();
  // The old handlers return before the pipes close, or a late signal would write to a closed
  // descriptor.
  sigaction(SIGINT, &GOldInt, nullptr);
  sigaction(SIGTERM, &GOldTerm, nullptr);
  for (int* P : {GSignalPipe, GQuitPipe}) {
    close(P[0]);
    close(P[1]);
    P[0] = P[1] = -1;
  }
}

}  // namespace kestrill
