#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/ProcessTable.h"

namespace kestrill {

std::optional<TProcess> ReadProcess(pid_t APid) {
  char Path[32];
  std::snprintf(Path, sizeof Path, "/proc/%d/stat", static_cast<int>(APid));
  const int Fd = open(Path, O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return std::nullopt;
  char Buf[1024];
  const ssize_t N = read(Fd, Buf, sizeof Buf - 1);
  close(Fd);
  if (N <= 0) return std::nullopt;
  Buf[N] = '\0';
  // The name in parentheses may hold anything, spaces and ")" included: the fields start after
  // its last ")".
  const char* Rest = std::strrchr(Buf, ')');
  if (!Rest) return std::nullopt;
  TProcess P;
  P.Pid = APid;
  int Parent = 0, Group = 0, Session = 0;
  // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime stime cutime
  // cstime priority nice num_threads itrealvalue starttime
  if (std::sscanf(Rest + 1,
                  " %c %d %d %d %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
                  &P.State, &Parent, &Group, &Session, &P.Start) != 5)
    return std::nullopt;
  P.Parent = Parent;
  P.Group = Group;
  P.Session = Session;
  return P;
}

std::vector<TProcess> ReadProcesses() {
  std::vector<TProcess> Out;
  DIR* Dir = opendir("/proc");
  if (!Dir) return Out;
  while (dirent* E = readdir(Dir)) {
    char* End = nullptr;
    const long Pid = std::strtol(E->d_name, &End, 10);
    if (Pid <= 0 || *End != '\0') continue;
    if (auto P = ReadProcess(static_cast<pid_t>(Pid))) Out.push_back(*P);
  }
  closedir(Dir);
  return Out;
}

std::string EnvironmentValue(pid_t APid, std::string_view AName) {
  char Path[40];
  std::snprintf(Path, sizeof Path, "/proc/%d/environ", static_cast<int>(APid));
  const int Fd = open(Path, O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return "";
  std::string Env;
  char Buf[4096];
  // An environment is small; a bound keeps a hostile one from costing much.
  for (ssize_t N; Env.size() < (1u << 20) && (N = read(Fd, Buf, sizeof Buf)) > 0;)
    Env.append(Buf, static_cast<std::size_t>(N));
  close(Fd);
  for (std::size_t At = 0; At < Env.size();) {
    std::size_t End = Env.find('\0', At);
    if (End == std::string::npos) End = Env.size();
    if (std::string_view(Env).substr(At, End - At).substr(0, AName.size()) == AName)
      return Env.substr(At + AName.size(), End - At - AName.size());
    At = End + 1;
  }
  return "";
}

std::vector<TProcess> WithDescendants(const std::vector<TProcess>& AAll,
                                      const std::function<bool(const TProcess&)>& AIsRoot) {
  const pid_t Self = getpid();
  std::set<pid_t> In;
  for (const TProcess& P : AAll)
    if (P.Pid != Self && AIsRoot(P)) In.insert(P.Pid);
  for (bool Grew = true; Grew;) {
    Grew = false;
    for (const TProcess& P : AAll)
      if (P.Pid != Self && In.count(P.Parent) && In.insert(P.Pid).second) Grew = true;
  }
  std::vector<TProcess> Out;
  for (const TProcess& P : AAll)
    if (In.count(P.Pid)) Out.push_back(P);
  return Out;
}

bool SignalProcess(const TProcess& AProcess, int ASignal) {
  const auto Now = ReadProcess(AProcess.Pid);
  return !(Now && Now->Start == AProcess.Start && kill(AProcess.Pid, ASignal) != 0 &&
           errno == EPERM);
}

void EndProcesses(const std::function<std::vector<TProcess>()>& AFind, std::set<TProcessKey>& ASeen,
                  std::chrono::milliseconds AGrace, std::chrono::milliseconds ALimit) {
  using TClock = std::chrono::steady_clock;
  const pid_t Self = getpid();
  const auto Started = TClock::now();
  std::set<TProcessKey> Asked;
  for (;;) {
    bool Left = false;
    const bool Force = TClock::now() - Started >= AGrace;
    for (const TProcess& P : AFind()) {
      ASeen.insert({P.Pid, P.Start});
      if (P.Parent == Self && waitpid(P.Pid, nullptr, WNOHANG) == P.Pid) continue;
      if (P.State == 'Z' || P.State == 'X') {
        Left = true;  // its parent is being ended: then it is ours to reap
      } else if (Force) {
        Left |= SignalProcess(P, SIGKILL);
      } else if (Asked.insert({P.Pid, P.Start}).second) {
        Left |= SignalProcess(P, SIGTERM);
        SignalProcess(P, SIGCONT);  // a stopped process would not see the SIGTERM until the SIGKILL
      } else {
        Left = true;
      }
    }
    if (!Left || TClock::now() - Started >= ALimit) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace kestrill
