// The processes of the system as Linux's /proc shows them: how the command tool and the MCP
// servers find every process a child of ours started, however it detached itself.
#pragma once

#ifndef _WIN32
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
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

}  // namespace kestrill
#endif
