// kestrill-broker32.exe: holds the broker's 32-bit automation objects for a 64-bit Kestrill.
// It reads requests from its standard input, one JSON line each (tools/BrokerProtocol.h), and
// answers each on its standard output, in order, until its input ends. The objects live in one
// single-threaded apartment on the main thread, which pumps messages between requests as an
// apartment's thread must; a reader thread hands it the lines.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tools/BrokerProtocol.h"
#include "tools/ComDispatch.h"

namespace kestrill {
namespace {

// The objects by the handles the program knows them by.
class TObjectTable final : public IBrokerTarget {
 public:
  std::uint32_t Create(const std::string& AProgId) override {
    if (FObjects.size() >= kMaxObjects) throw EAutomationError("개체가 너무 많습니다.");
    auto Object = CreateComObject(AProgId);
    while (FNext == 0 || FObjects.count(FNext)) ++FNext;
    FObjects.emplace(FNext, std::move(Object));
    return FNext++;
  }

  TAutoValue Call(std::uint32_t AHandle, const std::string& AMember,
                  const std::vector<TAutoValue>& AArgs) override {
    return Find(AHandle).Call(AMember, AArgs);
  }

  void Release(std::uint32_t AHandle) override {
    Find(AHandle);
    FObjects.erase(AHandle);
  }

  void Clear() { FObjects.clear(); }

 private:
  static constexpr std::size_t kMaxObjects = 4096;

  IAutomationObject& Find(std::uint32_t AHandle) {
    const auto It = FObjects.find(AHandle);
    if (It == FObjects.end()) throw EAutomationError("개체 번호 " + std::to_string(AHandle) + "이(가) 없습니다.");
    return *It->second;
  }

  std::map<std::uint32_t, std::unique_ptr<IAutomationObject>> FObjects;
  std::uint32_t FNext = 1;
};

// Lines from standard input, for the main thread; an event tells it there are some.
class TInputLines {
 public:
  explicit TInputLines(HANDLE AInput) : FInput(AInput), FReady(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    FReader = std::thread([this] { ReadLoop(); });
    FReader.detach();  // blocked in ReadFile until the input ends; the process may end first
  }

  HANDLE Ready() const { return FReady; }

  // False when the input has ended and every line was taken.
  bool Take(std::deque<std::string>& AOut) {
    std::lock_guard Guard(FLock);
    AOut.swap(FLines);
    return !AOut.empty() || !FEnded;
  }

 private:
  void ReadLoop() {
    std::string Partial;
    bool Skipping = false;  // inside a line already too long: its rest is dropped
    char Buffer[65536];
    for (;;) {
      DWORD N = 0;
      if (!ReadFile(FInput, Buffer, sizeof Buffer, &N, nullptr) || N == 0) break;
      std::string_view Chunk(Buffer, N);
      std::lock_guard Guard(FLock);
      for (std::size_t Break; (Break = Chunk.find('\n')) != std::string_view::npos;) {
        if (!Skipping) Partial.append(Chunk.substr(0, Break));
        Chunk.remove_prefix(Break + 1);
        if (!Partial.empty() && Partial.back() == '\r') Partial.pop_back();
        // An overlong line is still answered (with an error): the program waits for its reply.
        FLines.push_back(Skipping ? std::string(kBrokerMaxLine + 1, ' ') : std::move(Partial));
        Partial.clear();
        Skipping = false;
      }
      if (!Skipping) Partial.append(Chunk);
      if (Partial.size() > kBrokerMaxLine) {
        Partial.clear();
        Skipping = true;
      }
      SetEvent(FReady);
    }
    std::lock_guard Guard(FLock);
    FEnded = true;
    SetEvent(FReady);
  }

  HANDLE FInput;
  HANDLE FReady;
  std::mutex FLock;
  std::deque<std::string> FLines;
  bool FEnded = false;
  std::thread FReader;
};

bool WriteLine(HANDLE AOutput, const std::string& ALine) {
  const std::string Bytes = ALine + "\n";
  std::size_t At = 0;
  while (At < Bytes.size()) {
    DWORD Done = 0;
    if (!WriteFile(AOutput, Bytes.data() + At, static_cast<DWORD>(Bytes.size() - At), &Done, nullptr))
      return false;
    At += Done;
  }
  return true;
}

int Serve() {
  // The replies get the pipe to themselves: anything a loaded server prints to "standard output"
  // goes to the error stream instead of into the middle of a reply.
  const HANDLE Input = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE Output = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  SetStdHandle(STD_INPUT_HANDLE, nullptr);

  std::unique_ptr<TComApartment> Apartment;
  std::string ApartmentError;
  try {
    Apartment = std::make_unique<TComApartment>();
  } catch (const std::exception& E) {
    ApartmentError = E.what();  // every request is answered with it
  }
  TObjectTable Objects;
  // Left to the end of the process: its reader may still be blocked in ReadFile when we return.
  TInputLines& Lines = *new TInputLines(Input);
  std::deque<std::string> Batch;
  const HANDLE Ready = Lines.Ready();
  for (;;) {
    const DWORD Woken = MsgWaitForMultipleObjects(1, &Ready, FALSE, INFINITE, QS_ALLINPUT);
    if (Woken == WAIT_OBJECT_0 + 1) {
      MSG Message;
      while (PeekMessageW(&Message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&Message);
        DispatchMessageW(&Message);
      }
      continue;
    }
    if (Woken != WAIT_OBJECT_0) break;
    const bool More = Lines.Take(Batch);
    for (const std::string& Line : Batch) {
      const std::string Reply =
          ApartmentError.empty()
              ? AnswerBrokerLine(Line, Objects)
              : EncodeBrokerReply({0, false, 0, {}, ApartmentError});
      if (!WriteLine(Output, Reply)) return 1;  // the program is gone
    }
    Batch.clear();
    if (!More) break;
  }
  Objects.Clear();  // released inside the apartment, before it ends
  return 0;
}

}  // namespace
}  // namespace kestrill

int main() {
  // No dialog box for a crash or a missing disk: the program sees the pipe close instead.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  return kestrill::Serve();
}
