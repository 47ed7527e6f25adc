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
#include "core/ProcessTable.h"

namespace kestrill {
namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kMarkName[] = "KESTRILL_MCP_ID=";
// How long ending and reaping may go on in all.
constexpr auto kEndLimit = 5s;

// The value of the mark in APid's environment ("" when it has none or cannot be read).
std::string MarkOf(pid_t APid) { return EnvironmentValue(APid, kMarkName); }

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
