// The processes of the system as Linux's /proc shows them: how the command tool and the MCP
// servers find every process a child of ours started, however it detached itself.
#pragma once

#ifndef _WIN32
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrill {

// One process as /proc/PID/stat shows it.
struct TProcess {
  pid_t Pid = 0, Parent = 0, Group = 0, Session = 0;
  char State = '?';
  unsigned long long Start = 0;  // clock ticks after boot: with the pid, names one process
};

// Nullopt once the process is gone (or its line cannot be read).
std::optional<TProcess> ReadProcess(pid_t APid);
std::vector<TProcess> ReadProcesses();

// The value of the entry AName ("NAME=") in APid's environment; "" when it has none or the
// environment cannot be read (another user's process, a zombie).
std::string EnvironmentValue(pid_t APid, std::string_view AName);

// A process by its pid and start: a pid alone may have gone to another process meanwhile.
using TProcessKey = std::pair<pid_t, unsigned long long>;

// The processes of AAll for which AIsRoot holds, and every process below one of them, in
// AAll's order; never this process itself.
std::vector<TProcess> WithDescendants(const std::vector<TProcess>& AAll,
                                      const std::function<bool(const TProcess&)>& AIsRoot);

// Signals AProcess unless its pid has meanwhile gone to another process. False when it may not
// be signalled (another user's, such as a set-user-ID program): we cannot end it and do not
// wait for it.
bool SignalProcess(const TProcess& AProcess, int ASignal);

// Ends the processes AFind names (asked again each round, so newcomers started by a process
// being ended are found too): SIGTERM (with SIGCONT, for a stopped one), SIGKILL for what is
// left after AGrace; each that is, or becomes once its parent is gone, our child is reaped, so
// no zombie stays. Every process found goes into ASeen (a zombie shows neither its environment
// nor, once its parent is gone, where it came from: found once, found until reaped). Returns
// when none is left or after ALimit in all.
void EndProcesses(const std::function<std::vector<TProcess>()>& AFind, std::set<TProcessKey>& ASeen,
                  std::chrono::milliseconds AGrace, std::chrono::milliseconds ALimit);

}  // namespace kestrill
#endif
