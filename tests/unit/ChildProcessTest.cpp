/*
 * Starts real programs, mostly sh with a short script, and checks what they receive, what they
 * print and what is left of them afterwards. Most tests read the output to its end before they
 * wait for the exit, so a child cannot hang on a full pipe. The scripts rely on /proc and on
 * common command-line tools.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestEnv.h"
#include "core/ChildProcess.h"
#include "core/ProcessTable.h"

using namespace kestrill;
using namespace std::chrono_literals;

namespace {

// The end comes when the last holder of the pipe's writing side has closed it, so a background
// process that keeps it open would block this. An interrupted read is tried again; another error
// returns what was read so far.
std::string ReadToEnd(int AFd) {
  std::string Out;
  char Buf[512];
  for (ssize_t N; (N = read(AFd, Buf, sizeof Buf)) != 0;) {
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) break;
    Out.append(Buf, static_cast<std::size_t>(N));
  }
  return Out;
}

TChildOptions Shell(const std::string& AScript) {
  TChildOptions O;
  O.Arguments = {"sh", "-c", AScript};  // looked up in PATH
  // The child shares our standard input, so no pipe is made for it and Input() is -1.
  O.Input = TChildInput::Ours;
  return O;
}

}  // namespace

TEST(ChildProcess, WhatTheChildSeesAndPrints) {
  ASSERT_EQ(setenv("KESTRILL_CHILD_TEST", "ours", 1), 0);
  // Links in the path are resolved, so that it equals what pwd prints.
  const std::string Folder =
      std::filesystem::canonical(kestrill::testing::MakeTempFolder()).string();
  struct TCase {
    const char* Name;
    TChildOptions Options;
    std::string Expected;
  };
  TCase Cases[] = {
      {"both streams into one pipe", Shell("echo out; echo err >&2"), "out\nerr\n"},
      {"standard error dropped", Shell("echo out; echo err >&2"), "out\n"},
      {"an entry set over ours, once", Shell("env | grep '^KESTRILL_CHILD_TEST='"),
       "KESTRILL_CHILD_TEST=theirs\n"},
      {"our entries otherwise", Shell("echo $KESTRILL_CHILD_TEST"), "ours\n"},
      {"its own folder", Shell("pwd"), Folder + "\n"},
      {"its own process group", Shell("set -- $(cat /proc/$$/stat); [ $1 = $5 ] && echo leader"),
       "leader\n"},
      {"an argument with spaces as it is", Shell("printf '%s|' \"$0\""), "a b  c|"},
  };
  // These go by position in Cases: a case put in between shifts them.
  Cases[1].Options.Error = TChildError::Handle;  // -1: /dev/null
  Cases[2].Options.Environment = {{"KESTRILL_CHILD_TEST", "theirs"}};
  Cases[4].Options.WorkingFolder = Folder;
  // The first argument after the script becomes $0; the double space shows it was not split.
  Cases[6].Options.Arguments.push_back("a b  c");
  for (TCase& C : Cases) {
    TChildProcess Child = StartChildProcess(C.Options);
    EXPECT_EQ(Child.Input(), -1) << C.Name;
    EXPECT_EQ(ReadToEnd(Child.Output()), C.Expected) << C.Name;
    EXPECT_TRUE(Child.WaitExit(10s)) << C.Name;
  }
  unsetenv("KESTRILL_CHILD_TEST");
}

TEST(ChildProcess, ReadsWhatIsWrittenToItsInputUntilItIsClosed) {
  TChildOptions O;
  O.Arguments = {"cat"};
  TChildProcess Child = StartChildProcess(O);
  ASSERT_GE(Child.Input(), 0);
  // Eight bytes in UTF-8: two syllables of three, a space and the line break.
  ASSERT_EQ(write(Child.Input(), "한 줄\n", 8), 8);
  // cat runs until its input ends; without this the read below would wait forever.
  Child.CloseInput();
  EXPECT_EQ(ReadToEnd(Child.Output()), "한 줄\n");
  EXPECT_TRUE(Child.WaitExit(10s));
}

TEST(ChildProcess, AProgramThatCannotStartSaysWhichStepFailed) {
  TChildOptions O;
  O.Arguments = {"kestrill-no-such-program"};
  try {
    StartChildProcess(O);
    FAIL() << "started";
  } catch (const EChildProcessError& E) {
    EXPECT_EQ(E.Step(), TChildStep::Start);
    EXPECT_EQ(E.Code(), ENOENT);
  }
}

TEST(ChildProcess, LetGoUnreapedItEndsWithItsGroup) {
  // The shell's background sleep, in its group, prints its pid and keeps the pipe open.
  TChildProcess Child = StartChildProcess(Shell("sleep 60 & echo $!; exec sleep 60"));
  const pid_t Shell = Child.ProcessId();
  std::string Line;
  // Read byte by byte up to the line break, as both sleeps hold the pipe open.
  for (char C; read(Child.Output(), &C, 1) == 1 && C != '\n';) Line += C;
  const pid_t Background = std::stoi(Line);
  Child = TChildProcess();  // neither waited for nor killed by its owner
  // Signal 0 just asks whether the process exists. A dead but unreaped one would still be found,
  // so ESRCH proves the reaping.
  EXPECT_EQ(kill(Shell, 0), -1) << "the leader is reaped";
  EXPECT_EQ(errno, ESRCH);
  // The background one was killed with the group; as an orphan it is ours (we are a subreaper)
  // to reap.
  EXPECT_EQ(waitpid(Background, nullptr, 0), Background);
  EXPECT_FALSE(ReadProcess(Background));
}

TEST(ChildProcess, MarksAreNeverGivenTwice) {
  const std::string A = NewChildMark(), B = NewChildMark();
  EXPECT_NE(A, B);
  EXPECT_EQ(A.rfind(std::to_string(getpid()) + ".", 0), 0u);
}
