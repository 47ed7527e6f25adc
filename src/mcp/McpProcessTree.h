// Every process a started MCP server has (Linux): a server may start helpers that leave its
// process group (setsid) and outlive it, so neither its group nor its parentage alone finds
// them. We are a child subreaper, so its orphans become our children, and a process is the
// server's when it is in the server's group, or a child of ours carrying the server's mark in
// its environment (KESTRILL_MCP_ID, inherited unless cleared), or was seen below the server
// while it ran; and everything below such a process is too. Other children of ours are never
// signalled or reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "core/ProcessTable.h"

namespace kestrill {

class TMcpProcessTree {
 public:
  // Gives the server its mark. Starting it as a TChildProcess makes us its subreaper.
  TMcpProcessTree();
  // The environment variable that marks the server's processes (KESTRILL_MCP_ID and its value).
  std::pair<std::string, std::string> MarkVariable() const;
  void SetLeader(pid_t ALeader);
  // Notes every process now below the server, so that it is found at the end even after it
  // left the group and cleared its environment. Called now and then while the server runs.
  void Note();
  // Ends every process of the server (SIGTERM, SIGKILL for what is left after AGrace) and
  // reaps those that are ours, so that nothing of it runs on and no zombie stays.
  void End(std::chrono::milliseconds AGrace);

 private:
  std::mutex FLock;
  std::string FMark;
  pid_t FLeader = 0;
  unsigned long long FLeaderStart = 0;
  std::set<TProcessKey> FSeen;
};

}  // namespace kestrill
