// Linux: xdg-open in a process of its own, started twice removed so that nothing is left to
// reap, in a session of its own and holding none of this process's descriptors (the server's
// sockets stay ours even while the opened program runs on).
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "server/DesktopOpen.h"

namespace kestrill {

namespace {

// The program named AName on PATH, as the shell would find it; "" when there is none.
std::string FindOnPath(std::string_view AName) {
  const char* Path = std::getenv("PATH");
  std::string_view Rest = Path ? Path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t Colon = Rest.find(':');
    const std::string_view Dir = Rest.substr(0, Colon);
    if (!Dir.empty()) {
      const std::string Candidate = std::string(Dir) + "/" + std::string(AName);
      std::error_code Ec;
      if (std::filesystem::is_regular_file(Candidate, Ec) && access(Candidate.c_str(), X_OK) == 0)
        return Candidate;
    }
    if (Colon == std::string_view::npos) return "";
    Rest.remove_prefix(Colon + 1);
  }
}

// Only async-signal-safe calls between fork and exec: the process has other threads.
[[noreturn]] void RunOpener(const char* AProgram, char* const* AArgv, int ANull, int AReport) {
  const pid_t Child = fork();
  if (Child > 0) _exit(0);  // the middle process ends at once; its child belongs to init
  if (Child < 0) {
    const int Error = errno;
    [[maybe_unused]] const auto Written = write(AReport, &Error, sizeof(Error));
    _exit(127);
  }
  setsid();
  dup2(ANull, STDIN_FILENO);
  dup2(ANull, STDOUT_FILENO);
  dup2(ANull, STDERR_FILENO);
  // Every other descriptor goes at the exec (the report already does).
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
    for (int Fd = 3; Fd < 4096; ++Fd)
      if (Fd != AReport) close(Fd);
  execv(AProgram, AArgv);
  const int Error = errno;
  [[maybe_unused]] const auto Written = write(AReport, &Error, sizeof(Error));
  _exit(127);
}

}  // namespace

std::string OpenWithDesktop(const std::string& APath) {
  const std::string Program = FindOnPath("xdg-open");
  if (Program.empty()) return CannotOpenFileText(APath);
  std::string Arg0 = "xdg-open", Arg1 = APath;
  std::vector<char*> Argv{Arg0.data(), Arg1.data(), nullptr};
  const int Null = open("/dev/null", O_RDWR | O_CLOEXEC);
  int Report[2];
  if (Null < 0 || pipe2(Report, O_CLOEXEC) != 0) {
    if (Null >= 0) close(Null);
    return CannotOpenFileText(APath);
  }
  const pid_t Middle = fork();
  if (Middle == 0) RunOpener(Program.c_str(), Argv.data(), Null, Report[1]);
  close(Report[1]);
  close(Null);
  int Status = 0;
  if (Middle > 0)
    while (waitpid(Middle, &Status, 0) < 0 && errno == EINTR) {
    }
  // The report closes unread once the program runs; an error number comes when it could not.
  int Error = 0;
  ssize_t Got;
  do Got = read(Report[0], &Error, sizeof(Error));
  while (Got < 0 && errno == EINTR);
  close(Report[0]);
  if (Middle < 0 || Got > 0) return CannotOpenFileText(APath);
  return "";
}

}  // namespace kestrill
