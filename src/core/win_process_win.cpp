/*
 * Starts a child process without a window, joined to us by pipes and, where possible, by a job
 * that kills it when the job handle closes. StartHiddenChild makes the pipes and the inheritable
 * copies, creates the process suspended, assigns it to the job and then resumes it. The TWinChild
 * it returns owns the job, process and pipe handles until Close or a move. A failure to make a
 * pipe, the attribute list or the process is thrown as EWinProcessError.
 */
#include <windows.h>

#include <utility>
#include <vector>

#include "core/WinProcess.h"
#include "core/WinText.h"

namespace kestrill {
namespace {

// ACode is read by the caller at the failing call, since composing the message calls Windows again
// and may change the last error.
[[noreturn]] void Fail(const char* AStep, DWORD ACode) {
  throw EWinProcessError(ACode, std::string(AStep) + ": " + WinErrorText(ACode));
}

// Closes what it holds unless released.
struct THandle {
  HANDLE H = nullptr;
  THandle() = default;
  // Both of Windows' "no handle" values become null, so the other members need only one test.
  explicit THandle(HANDLE AHandle) : H(AHandle == INVALID_HANDLE_VALUE ? nullptr : AHandle) {}
  ~THandle() {
    if (H) CloseHandle(H);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  HANDLE Release() { return std::exchange(H, nullptr); }
  void Reset() {
    if (H) CloseHandle(Release());
  }
};

// An inheritable copy of AHandle for the child's standard handles; the original stays as it was.
THandle InheritableCopy(HANDLE AHandle) {
  HANDLE Copy = nullptr;
  // GetStdHandle can return either value. INVALID_HANDLE_VALUE is also the pseudo handle of the
  // current process, so without this test DuplicateHandle would copy a handle to ourselves.
  if (!AHandle || AHandle == INVALID_HANDLE_VALUE) return THandle();
  if (!DuplicateHandle(GetCurrentProcess(), AHandle, GetCurrentProcess(), &Copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return THandle();  // the child goes without that stream rather than not at all
  return THandle(Copy);
}

// Returns null if the job cannot be made or limited. The limit also ends the child when our own
// process dies, because Windows then closes the last job handle.
HANDLE KillOnCloseJob() {
  HANDLE Job = CreateJobObjectW(nullptr, nullptr);
  if (!Job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION Limits{};
  Limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(Job, JobObjectExtendedLimitInformation, &Limits, sizeof Limits)) {
    CloseHandle(Job);
    return nullptr;
  }
  return Job;
}

}  // namespace

TWinChild::~TWinChild() { Close(); }

// The source is left with null handles and id 0, so its destructor closes nothing.
TWinChild::TWinChild(TWinChild&& AOther) noexcept
    : FJob(std::exchange(AOther.FJob, nullptr)),
      FProcess(std::exchange(AOther.FProcess, nullptr)),
      FInput(std::exchange(AOther.FInput, nullptr)),
      FOutput(std::exchange(AOther.FOutput, nullptr)),
      FProcessId(std::exchange(AOther.FProcessId, 0)) {}

TWinChild& TWinChild::operator=(TWinChild&& AOther) noexcept {
  if (this != &AOther) {
    // Our own handles are closed before they are overwritten, or they would leak. The test above
    // keeps a self-move from closing the handles it should keep.
    Close();
    FJob = std::exchange(AOther.FJob, nullptr);
    FProcess = std::exchange(AOther.FProcess, nullptr);
    FInput = std::exchange(AOther.FInput, nullptr);
    FOutput = std::exchange(AOther.FOutput, nullptr);
    FProcessId = std::exchange(AOther.FProcessId, 0);
  }
  return *this;
}

// The job goes last: closing its only handle kills whatever still runs in it. Each handle is
// nulled as it is closed, so a second call finds nothing to do.
void TWinChild::Close() {
  CloseInput();
  for (TWinHandle* H : {&FOutput, &FProcess, &FJob})
    if (*H) CloseHandle(std::exchange(*H, nullptr));
}

bool TWinChild::Running() const {
  // A wait of zero only polls: WAIT_TIMEOUT means the process has not ended yet.
  return FProcess && WaitForSingleObject(FProcess, 0) == WAIT_TIMEOUT;
}

// Gives a child that reads until the end of its input that end, while its output can still be
// read.
void TWinChild::CloseInput() {
  if (FInput) CloseHandle(std::exchange(FInput, nullptr));
}

void TWinChild::Terminate() {
  if (FJob) TerminateJobObject(FJob, 1);
  // Needed when there is no job; after the job was terminated it has nothing left to end. The
  // handles stay open until Close.
  if (FProcess) TerminateProcess(FProcess, 1);
  // A descendant outside the job may still hold the pipes: reads and writes in progress on
  // our ends are cancelled rather than left to wait for it.
  if (FOutput) CancelIoEx(FOutput, nullptr);
  if (FInput) CancelIoEx(FInput, nullptr);
}

TWinChild StartHiddenChild(const TWinChildOptions& AOptions) {
  TWinChild Child;
  Child.FJob = KillOnCloseJob();

  // Pipes are made uninheritable; only the child's ends are copied inheritable, and only those
  // copies are handed down (the handle list below).
  THandle InRead, InWrite, OutRead, OutWrite;
  // For any other choice the child gets a copy of our own standard input, and FInput stays null.
  if (AOptions.Input == TChildInput::Pipe) {
    HANDLE R = nullptr, W = nullptr;
    if (!CreatePipe(&R, &W, nullptr, 0)) Fail("파이프를 만들 수 없습니다", GetLastError());
    InRead.H = R;
    InWrite.H = W;
  }
  {
    HANDLE R = nullptr, W = nullptr;
    if (!CreatePipe(&R, &W, nullptr, 0)) Fail("파이프를 만들 수 없습니다", GetLastError());
    OutRead.H = R;
    OutWrite.H = W;
  }
  THandle ChildIn = InheritableCopy(AOptions.Input == TChildInput::Pipe ? InRead.H
                                                                        : GetStdHandle(STD_INPUT_HANDLE));
  THandle ChildOut = InheritableCopy(OutWrite.H);
  // By default errors share the output pipe, so both streams arrive mixed in FOutput.
  HANDLE ErrorSource = OutWrite.H;
  if (AOptions.Error == TChildError::Ours) ErrorSource = GetStdHandle(STD_ERROR_HANDLE);
  if (AOptions.Error == TChildError::Handle) ErrorSource = static_cast<HANDLE>(AOptions.ErrorHandle);
  THandle ChildErr = InheritableCopy(ErrorSource);
  InRead.Reset();  // our copies of the child's ends go now: the child's copies are the last
  // While a write end stays open here, a read of FOutput cannot see the end of the output.
  // ChildOut and ChildErr close when this function returns.
  OutWrite.Reset();

  std::vector<HANDLE> Inherited;
  for (HANDLE H : {ChildIn.H, ChildOut.H, ChildErr.H})
    if (H) Inherited.push_back(H);
  SIZE_T AttributeSize = 0;
  // This call is expected to fail: it only reports the size the buffer needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &AttributeSize);
  std::vector<unsigned char> AttributeBuffer(AttributeSize);
  auto* Attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(AttributeBuffer.data());
  if (!InitializeProcThreadAttributeList(Attributes, 1, 0, &AttributeSize))
    Fail("프로세스 속성을 만들 수 없습니다", GetLastError());
  // The attribute list keeps a pointer into Inherited, so the vector must stay unchanged until
  // CreateProcessW has returned.
  const bool Listed = Inherited.empty() ||
      UpdateProcThreadAttribute(Attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, Inherited.data(),
                                Inherited.size() * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW Si{};
  Si.StartupInfo.cb = sizeof(Si);
  Si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  Si.StartupInfo.wShowWindow = SW_HIDE;
  Si.StartupInfo.hStdInput = ChildIn.H;
  Si.StartupInfo.hStdOutput = ChildOut.H;
  Si.StartupInfo.hStdError = ChildErr.H;
  if (Listed) Si.lpAttributeList = Attributes;

  std::wstring CommandLine = AOptions.CommandLine;  // CreateProcessW may write into it
  DWORD Flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | (Listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
  // The block is wide text; without this flag Windows would read it as ANSI. A null block gives
  // the child our environment.
  if (AOptions.Environment) Flags |= CREATE_UNICODE_ENVIRONMENT;
  PROCESS_INFORMATION Pi{};
  const BOOL Started = CreateProcessW(
      nullptr, CommandLine.data(), nullptr, nullptr, TRUE, Flags,
      const_cast<wchar_t*>(AOptions.Environment),
      AOptions.WorkingFolder.empty() ? nullptr : AOptions.WorkingFolder.c_str(),
      &Si.StartupInfo, &Pi);
  // Saved before the cleanup below, which may overwrite it.
  const DWORD Error = GetLastError();
  DeleteProcThreadAttributeList(Attributes);
  if (!Started) Fail("프로세스를 시작할 수 없습니다", Error);

  // Suspended until it is in the job, so nothing it starts can come before.
  if (Child.FJob && !AssignProcessToJobObject(Child.FJob, Pi.hProcess))
    CloseHandle(std::exchange(Child.FJob, nullptr));
  Child.FProcess = Pi.hProcess;
  Child.FProcessId = Pi.dwProcessId;
  // Released only now, so that a throw further up still closes our pipe ends.
  Child.FInput = InWrite.Release();
  Child.FOutput = OutRead.Release();
  ResumeThread(Pi.hThread);
  CloseHandle(Pi.hThread);
  return Child;
}

// Quotes one argument so that the usual Windows argument parsing gives it back unchanged. Text
// without blanks or quotes is returned as it is; an empty argument becomes "" so that it is not
// lost.
std::wstring QuoteWinArgument(std::wstring_view AArgument) {
  if (!AArgument.empty() && AArgument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(AArgument);
  std::wstring Out = L"\"";
  for (std::size_t I = 0;; ++I) {
    std::size_t Slashes = 0;
    while (I < AArgument.size() && AArgument[I] == L'\\') ++I, ++Slashes;
    if (I == AArgument.size()) {
      Out.append(Slashes * 2, L'\\');
      break;
    }
    // Backslashes are special only before a quote: one backslash and a quote become three (1 * 2 +
    // 1) and the quote, while those before other characters stay single.
    Out.append(AArgument[I] == L'"' ? Slashes * 2 + 1 : Slashes, L'\\');
    Out += AArgument[I];
  }
  return Out + L"\"";
}

}  // namespace kestrill
