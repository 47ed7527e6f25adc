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

#include "core/ProcessTable.h"
#include "mcp/McpProcessTree.h"

namespace kestrill {
namespace {

using namespace std::chrono_literals;

constexpr char kMarkName[] = "KESTRILL_MCP_ID=";
// How long ending and reaping may go on in all.
constexpr auto kEndLimit = 5s;

// The value of the mark in APid's environment ("" when it has none or cannot be read).
std::string MarkOf(pid_t APid) { return EnvironmentValue(APid, kMarkName); }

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
                                    const std::string& AMark, const std::set<TProcessKey>& ASeen) {
  const pid_t Self = getpid();
  return WithDescendants(AAll, [&](const TProcess& P) {
    return (ALeader != 0 && P.Group == ALeader) || ASeen.count({P.Pid, P.Start}) ||
           (P.Parent == Self && MarkOf(P.Pid) == AMark);
  });
}

void TMcpProcessTree::Note() {
  std::lock_guard G(FLock);
  for (const TProcess& P : TreeOf(ReadProcesses(), FLeader, FMark, FSeen))
    FSeen.insert({P.Pid, P.Start});
}

void TMcpProcessTree::End(std::chrono::milliseconds AGrace) {
  std::lock_guard G(FLock);
  EndProcesses([&] { return TreeOf(ReadProcesses(), FLeader, FMark, FSeen); }, FSeen, AGrace,
               kEndLimit);
}

}  // namespace kestrill
