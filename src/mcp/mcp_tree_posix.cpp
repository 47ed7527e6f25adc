#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "mcp/McpProcessTree.h"

namespace kestrill {
namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kMarkName[] = "KESTRILL_MCP_ID=";
// How long ending and reaping may go on in all.
constexpr auto kEndLimit = 5s;

// One process as /proc/PID/stat shows it.
struct TProcess {
  pid_t Pid = 0, Parent = 0, Group = 0;
  char State = '?';
  unsigned long long Start = 0;  // clock ticks after boot: with the pid, names one process
};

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
  // The name in parentheses may hold anything, ")" included: the fields follow its last ")".
  const char* Rest = std::strrchr(Buf, ')');
  if (!Rest) return std::nullopt;
  TProcess P;
  P.Pid = APid;
  int Parent = 0, Group = 0;
  // state ppid pgrp session ... starttime (the 22nd field)
  if (std::sscanf(Rest + 1,
                  " %c %d %d %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
                  &P.State, &Parent, &Group, &P.Start) != 4)
    return std::nullopt;
  P.Parent = Parent;
  P.Group = Group;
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

// The value of the mark in APid's environment ("" when it has none or it cannot be read).
std::string MarkOf(pid_t APid) {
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
  const std::string_view Name(kMarkName);
  for (std::size_t At = 0; At < Env.size();) {
    std::size_t End = Env.find('\0', At);
    if (End == std::string::npos) End = Env.size();
    if (std::string_view(Env).substr(At, End - At).substr(0, Name.size()) == Name)
      return Env.substr(At + Name.size(), End - At - Name.size());
    At = End + 1;
  }
  return "";
}

// Signals AProcess unless its pid has meanwhile gone to another process. False when it may not
// be signalled (another user's): we cannot end it and do not wait for it.
bool Signal(const TProcess& AProcess, int ASignal) {
  const auto Now = ReadProcess(AProcess.Pid);
  return !(Now && Now->Start == AProcess.Start && kill(AProcess.Pid, ASignal) != 0 &&
           errno == EPERM);
}

}  // namespace

TMcpProcessTree::TMcpProcessTree() {
  // Set each time: a forked copy of the program does not inherit it.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  static std::atomic<unsigned> Next{0};
  FMark = std::to_string(getpid()) + "." + std::to_string(++Next);
}

std::string TMcpProcessTree::MarkEntry() const { return kMarkName + FMark; }

bool TMcpProcessTree::IsMarkEntry(const char* AEntry) {
  return std::strncmp(AEntry, kMarkName, sizeof kMarkName - 1) == 0;
}

void TMcpProcessTree::SetLeader(pid_t ALeader) {
  std::lock_guard G(FLock);
  FLeader = ALeader;
  if (const auto P = ReadProcess(ALeader)) FLeaderStart = P->Start;
}

// The server's processes now (see McpProcessTree.h); the caller holds FLock.
static std::vector<TProcess> TreeOf(const std::vector<TProcess>& AAll, pid_t ALeader,
                                    const std::string& AMark,
                                    const std::set<std::pair<pid_t, unsigned long long>>& ASeen) {
  const pid_t Self = getpid();
  std::set<pid_t> In;
  for (const TProcess& P : AAll) {
    if (P.Pid == Self) continue;
    if ((ALeader != 0 && P.Group == ALeader) || ASeen.count({P.Pid, P.Start}) ||
        (P.Parent == Self && MarkOf(P.Pid) == AMark))
      In.insert(P.Pid);
  }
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

void TMcpProcessTree::Note() {
  std::lock_guard G(FLock);
  for (const TProcess& P : TreeOf(ReadProcesses(), FLeader, FMark, FSeen))
    FSeen.insert({P.Pid, P.Start});
}

void TMcpProcessTree::End(std::chrono::milliseconds AGrace) {
  std::lock_guard G(FLock);
  const pid_t Self = getpid();
  const auto Started = TClock::now();
  std::set<std::pair<pid_t, unsigned long long>> Asked;
  for (;;) {
    bool Left = false;
    const bool Force = TClock::now() - Started >= AGrace;
    for (const TProcess& P : TreeOf(ReadProcesses(), FLeader, FMark, FSeen)) {
      // Found once, found until reaped: a zombie shows neither its environment nor, once its
      // parent is gone, where it came from.
      FSeen.insert({P.Pid, P.Start});
      if (P.Parent == Self && waitpid(P.Pid, nullptr, WNOHANG) == P.Pid) continue;
      if (P.State == 'Z' || P.State == 'X') {
        Left = true;  // its parent is being ended: then it is ours to reap
      } else if (Force) {
        Left |= Signal(P, SIGKILL);
      } else if (Asked.insert({P.Pid, P.Start}).second) {
        Left |= Signal(P, SIGTERM);
        Signal(P, SIGCONT);  // a stopped process would not see the SIGTERM until the SIGKILL
      } else {
        Left = true;
      }
    }
    if (!Left || TClock::now() - Started >= kEndLimit) return;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace kestrill
