#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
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

#include "core/ChildProcess.h"
#include "core/ProcessTable.h"
#include "mcp/McpProcessTree.h"

namespace kestrill {
namespace {

using namespace std::chrono_literals;

constexpr char kMarkName[] = "KESTRILL_MCP_ID";
// How long ending and reaping may go on in all.
constexpr auto kEndLimit = 5s;

// The value of the mark in APid's environment ("" when it has none or cannot be read).
std::string MarkOf(pid_t APid) { return EnvironmentValue(APid, std::string(kMarkName) + "="); }

}  // namespace

TMcpProcessTree::TMcpProcessTree() : FMark(NewChildMark()) {}

std::pair<std::string, std::string> TMcpProcessTree::MarkVariable() const {
  return {kMarkName, FMark};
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
