// A 64-bit program reaching in-process automation servers through kestrill-broker32.exe: the
// real StartAutomation() and broker tools, the helper beside this program, and the fake servers
// of FakeCybos.cpp registered for the helper (scripts/test-broker32.sh sets all of it up).
//   BrokerEndToEndTest              every case below
//   BrokerEndToEndTest missing      run from a folder without the helper: a clear error
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

#include "core/HttpClient.h"
#include "tools/Automation.h"
#include "tools/Daishin.h"

namespace {

using namespace kestrill;

int GFailures = 0;

void Check(bool AOk, const std::string& AWhat, const std::string& ADetail = {}) {
  std::printf("%s %s%s%s\n", AOk ? "ok  " : "FAIL", AWhat.c_str(), ADetail.empty() ? "" : ": ",
              ADetail.c_str());
  if (!AOk) ++GFailures;
}

bool Contains(const std::string& AText, const std::string& APart) {
  return AText.find(APart) != std::string::npos;
}

// The text of the EAutomationError that AAction throws ("" when it throws none).
std::string ErrorOf(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const EAutomationError& E) {
    return E.what();
  }
  return {};
}

const char kPrice[] = "종목명: 삼성전자, 현재가: 80900원, 전일대비: 1200원 입니다.";

// Ends every running kestrill-broker32.exe, as a crash or the task manager would, and waits
// until it is gone. The number ended.
int KillHelpers() {
  int Killed = 0;
  HANDLE Snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (Snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W Entry{};
  Entry.dwSize = sizeof Entry;
  for (BOOL More = Process32FirstW(Snapshot, &Entry); More; More = Process32NextW(Snapshot, &Entry)) {
    if (_wcsicmp(Entry.szExeFile, L"kestrill-broker32.exe") != 0) continue;
    HANDLE Process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, Entry.th32ProcessID);
    if (!Process) continue;
    if (TerminateProcess(Process, 9)) {
      WaitForSingleObject(Process, INFINITE);
      ++Killed;
    }
    CloseHandle(Process);
  }
  CloseHandle(Snapshot);
  return Killed;
}

void PriceThroughTheHelper() {
  Check(GetStockPriceFromDaishin("005930") == kPrice, "price of 005930",
        GetStockPriceFromDaishin("005930"));
  Check(GetStockPriceFromDaishin("A005930") == kPrice, "price of A005930 (prefix kept)");
}

void ValuesKeepTheirKind() {
  auto Session = StartAutomation();
  auto Mst = Session->Create("DsCbo1.StockMst");
  const TAutoValue Values[] = {std::monostate{}, true, std::int32_t{-7}, std::int64_t{1} << 40,
                               2.5, std::string("삼성전자 \"따옴표\"\n")};
  for (const TAutoValue& V : Values) {
    const TAutoValue Back = Mst->Call("Echo", {V});
    Check(Back == V, "Echo keeps kind " + std::to_string(V.index()), "came back as kind " +
                                                                         std::to_string(Back.index()));
  }
  // A character goes as its code, the form the broker's objects take.
  Check(Mst->Call("Echo", {u'0'}) == TAutoValue(std::int32_t{48}), "character passed as its code");
}

void ServerErrorsReachTheCaller() {
  auto Session = StartAutomation();
  auto Mst = Session->Create("DsCbo1.StockMst");
  const std::string Raised = ErrorOf([&] { Mst->Call("RaiseError"); });
  Check(Contains(Raised, "DsCbo1.StockMst.RaiseError: 조회 한도를 초과했습니다. 잠시 후 다시 시도하세요."),
        "the server's exception text", Raised);
  const std::string Unknown = ErrorOf([&] { Mst->Call("NoSuchMember"); });
  Check(Contains(Unknown, "DsCbo1.StockMst.NoSuchMember: "), "unknown member", Unknown);
  const std::string Missing = ErrorOf([&] { Session->Create("Kestrill.NotRegistered"); });
  Check(Contains(Missing, "'Kestrill.NotRegistered' 개체가 등록되어 있지 않습니다"),
        "unregistered programmatic identifier", Missing);
  // The object is still usable after its errors.
  Check(Mst->Call("BlockRequest") == TAutoValue(std::int32_t{0}), "object usable after errors");
}

void KilledHelperIsStartedAgain() {
  auto Session = StartAutomation();
  auto Before = Session->Create("CpUtil.CpCybos");
  Check(KillHelpers() == 1, "one helper running to kill");
  const std::string Stale = ErrorOf([&] { Before->Call("IsConnect"); });
  Check(Contains(Stale, "다시 시작되어") || Contains(Stale, "종료되었습니다"),
        "an object of the killed helper reports it", Stale);
  Check(GetStockPriceFromDaishin("005930") == kPrice, "next call after a kill starts a new helper",
        GetStockPriceFromDaishin("005930"));
}

void CrashDuringCall() {
  {
    auto Session = StartAutomation();
    auto Mst = Session->Create("DsCbo1.StockMst");
    const std::string Crashed = ErrorOf([&] { Mst->Call("Crash"); });
    Check(Contains(Crashed, "32비트 도우미(kestrill-broker32.exe)가 요청을 처리하던 중 종료되었습니다"),
          "helper ending mid-call", Crashed);
  }
  Check(GetStockPriceFromDaishin("005930") == kPrice, "next call after a crash");
}

void StopWhileTheServerHangs() {
  std::stop_source Stop;
  std::string Error;
  std::jthread Caller([&] {
    THttpCancelScope Scope(Stop.get_token());
    auto Session = StartAutomation();
    auto Mst = Session->Create("DsCbo1.StockMst");
    Error = ErrorOf([&] { Mst->Call("Hang"); });
  });
  // The stop has to come while Hang runs; should it come sooner, the call sees it at once and
  // the outcome is the same.
  Sleep(1000);
  Stop.request_stop();
  Caller.join();
  Check(Error == "중지되었습니다.", "a stop ends a hung call", Error);
  Check(GetStockPriceFromDaishin("005930") == kPrice, "next call after a stop");
}

void MissingHelper() {
  const std::string Text = GetStockPriceFromDaishin("005930");
  Check(Contains(Text, "32비트 도우미(kestrill-broker32.exe)를 시작할 수 없습니다"),
        "no helper beside the program", Text);
  Check(Contains(GetStockPriceFromDaishin("005930"), "를 시작할 수 없습니다"),
        "still a clear error on the next use");
}

}  // namespace

int main(int argc, char** argv) {
  SetConsoleOutputCP(CP_UTF8);
  if (sizeof(void*) != 8) {
    std::printf("FAIL this test is for the 64-bit program\n");
    return 2;
  }
  if (argc > 1 && std::string(argv[1]) == "missing") {
    MissingHelper();
  } else {
    PriceThroughTheHelper();
    ValuesKeepTheirKind();
    ServerErrorsReachTheCaller();
    KilledHelperIsStartedAgain();
    CrashDuringCall();
    StopWhileTheServerHangs();
  }
  std::printf("%s (%d failed)\n", GFailures ? "FAILED" : "PASSED", GFailures);
  return GFailures ? 1 : 0;
}
