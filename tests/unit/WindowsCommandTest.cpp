// The console command tool on Windows: cmd.exe /c, both streams in one text, a stop that ends a
// command still running.
#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

#include "agent/CommandTool.h"
#include "core/HttpClient.h"

using namespace kestrill;

TEST(WindowsCommand, BothStreamsComeBackAndAnEmptyOutputIsSaid) {
  struct TCase {
    const char* Command;
    std::vector<std::string> Contains;
  };
  const TCase Cases[] = {
      {"echo one& echo two 1>&2", {"one", "two"}},
      {"echo %OS%", {"Windows_NT"}},
      {"type nul", {"명령이 실행되었으나 출력 결과가 없습니다."}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Command);
    const std::string Out = ExecuteCmdAndCapture(Case.Command);
    for (const std::string& Part : Case.Contains) EXPECT_NE(Out.find(Part), std::string::npos) << Out;
  }
}

TEST(WindowsCommand, AStopEndsACommandThatWouldRunOn) {
  std::stop_source Stop;
  std::jthread Stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Stop.request_stop();
  });
  THttpCancelScope Scope(Stop.get_token());
  // Ten minutes of pings unless the stop ends them (the test's own time-out catches a hang).
  EXPECT_EQ(ExecuteCmdAndCapture("ping -n 600 127.0.0.1"), "사용자가 명령 실행을 중지했습니다.");
}
