// Soak run of the real window (the Qt shell on the served page): many agent turns in a row
// against an OpenAI-style provider on 127.0.0.1 that answers at once, each question typed and
// sent in the page. Each turn the model asks for draw_stock_chart (no network), then answers with
// a Markdown reply; every finished turn saves the chat to the data folder. Reports our resident
// memory along the run, how long the engine's UI thread was ever away from its loop in one go,
// and the page's frame times.
//
//   xvfb-run -a -s "-screen 0 1280x800x24" kestrill_bench_soak [TURNS] [--new-chat-every N]
//                                                              [--keep-cwd]
//
// N defaults to 10 (a user starts a new chat for each topic); N = 0 keeps one chat throughout.
#include <httplib.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWebEnginePage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ForkedServer.h"
#include "LongChat.h"
#include "ShellBench.h"
#include "core/Config.h"
#include "core/FileIO.h"
#include "core/JsonPath.h"
#include "storage/Catalogue.h"
#include "storage/HistoryFile.h"

using namespace kestrill;
using namespace kestrill::bench;

namespace {

[[noreturn]] void Fail(const std::string& AWhat) {
  std::fprintf(stderr, "bench_soak: %s\n", AWhat.c_str());
  std::exit(1);
}

std::string LoadAverage() {
  std::ifstream In("/proc/loadavg");
  std::string A, B, C;
  In >> A >> B >> C;
  return A + " " + B + " " + C;
}

// ---------------------------------------------------------------------------------------------
// The provider runs in a child process, so neither its memory nor its threads count as ours.

// The model's answer to a request: a chart request first, a reply once the tool has answered.
std::string ProviderAnswer(const std::string& ABody, int ASerial, std::mt19937& ARng) {
  // The messages come before the tools in the body; the last role before "tools" is the one
  // that asked. A cheap scan: the body grows with the chat.
  const std::size_t Tools = ABody.rfind("\"tools\"");
  const std::size_t Role = ABody.rfind("\"role\"", Tools);
  const bool ToolAnswered =
      Role != std::string::npos && ABody.compare(Role, 13, "\"role\":\"tool\"") == 0;
  TJson Message = TJson::object();
  if (ToolAnswered) {
    Message["content"] = bench::ChatText(ARng, 1200);
  } else {
    std::string Stamps = "[", Prices = "[";
    for (int I = 0; I < 60; ++I) {
      Stamps += (I ? "," : "") + std::to_string(1769353200 + I * 86400);
      Prices += (I ? "," : "") + std::to_string(70000 + static_cast<int>(ARng() % 5000));
    }
    TJson Args = {{"chartTitle", "삼성전자 60일 종가"},
                  {"timestamps", Stamps + "]"},
                  {"prices", Prices + "]"}};
    TJson Call = {{"id", "call_" + std::to_string(ASerial)},
                  {"type", "function"},
                  {"function", {{"name", "draw_stock_chart"}, {"arguments", Args.dump()}}}};
    Message["content"] = nullptr;
    Message["tool_calls"] = TJson::array({Call});
  }
  TJson Doc;
  Doc["choices"] = TJson::array({TJson{{"message", Message}}});
  return Doc.dump();
}

// Starts the provider; returns its process and base URL.
std::pair<pid_t, std::string> StartProvider() {
  return bench::StartForkedServer([](httplib::Server& AServer) {
    auto Rng = std::make_shared<std::mt19937>(20260125);
    auto Serial = std::make_shared<int>(0);
    auto Lock = std::make_shared<std::mutex>();
    AServer.Post(".*", [=](const httplib::Request& Req, httplib::Response& Res) {
      std::lock_guard L(*Lock);
      Res.set_content(ProviderAnswer(Req.body, ++*Serial, *Rng), "application/json");
    });
  });
}

// ---------------------------------------------------------------------------------------------
// Memory.

long StatusKiB(const std::string& AFile, const char* AField) {
  std::ifstream In(AFile);
  std::string Line;
  const std::size_t N = std::strlen(AField);
  while (std::getline(In, Line))
    if (Line.compare(0, N, AField) == 0 && Line.size() > N && Line[N] == ':')
      return std::atol(Line.c_str() + N + 1);
  return 0;
}

// Resident memory of the web engine's helper processes (renderer, zygote, utility): every
// descendant but the provider. Shared pages are counted in each, so this is an upper bound.
long HelpersKiB(pid_t AProvider) {
  std::map<pid_t, pid_t> Parent;
  for (const auto& E : std::filesystem::directory_iterator("/proc")) {
    const std::string Name = E.path().filename();
    if (Name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream In(E.path() / "stat");
    std::string Stat;
    std::getline(In, Stat);
    const std::size_t Close = Stat.rfind(')');
    if (Close == std::string::npos) continue;
    std::istringstream Rest(Stat.substr(Close + 2));
    char State;
    pid_t PPid = 0;
    Rest >> State >> PPid;
    Parent[std::stoi(Name)] = PPid;
  }
  long Sum = 0;
  for (const auto& [Pid, PPid] : Parent) {
    if (Pid == AProvider) continue;
    for (pid_t P = PPid; P > 1; P = Parent.count(P) ? Parent[P] : 0)
      if (P == getpid()) {
        Sum += StatusKiB("/proc/" + std::to_string(Pid) + "/status", "VmRSS");
        break;
      }
  }
  return Sum;
}

struct TMemory {
  int Turn = 0;
  long RssKiB = 0;
  long HeapKiB = 0;  // malloc'd and in use
  long HelpersKiB = 0;
  std::size_t HistoryMessages = 0;
  long HistoryKiB = 0;
};

// The heap the open conversation holds (strings past the small-string buffer, and the vector):
// the growth expected from a longer chat, to tell it from a leak.
long ConversationKiB(const TChatHistory& AHistory) {
  auto Str = [](const std::string& S) { return S.capacity() > 15 ? S.capacity() + 1 : 0; };
  std::size_t Bytes = AHistory.capacity() * sizeof(TChatMessage);
  for (const TChatMessage& M : AHistory)
    for (const std::string* S : {&M.MsgID, &M.Role, &M.Text, &M.AttachedFilePath, &M.ImageBase64,
                                 &M.MimeType, &M.ToolCallId, &M.ToolName, &M.ToolArgs,
                                 &M.RawToolCallJSON, &M.RawPartsJSON, &M.ReasoningContent})
      Bytes += Str(*S);
  return static_cast<long>(Bytes / 1024);
}

bool TurnAnswered(const TChatController& AC, const std::string& AMark) {
  if (AC.TurnRunning()) return false;
  const TChatHistory& H = AC.ChatHistory();
  for (auto It = H.rbegin(); It != H.rend(); ++It)
    if (It->Role == "user") return It != H.rbegin() && It->Text.find(AMark) != std::string::npos;
  return false;
}

struct TTurnRecord {
  std::vector<TMemory> Memory;
  std::vector<double> TurnMs, CaughtUpMs, MaxBeatPerTurn, Frames;
  std::vector<std::string> Problems;
};

}  // namespace

int main(int argc, char** argv) {
  int Turns = 500, Every = 10;
  bool KeepCwd = false;
  for (int I = 1; I < argc; ++I) {
    if (std::strcmp(argv[I], "--new-chat-every") == 0 && I + 1 < argc)
      Every = std::atoi(argv[++I]);
    else if (std::strcmp(argv[I], "--keep-cwd") == 0)
      KeepCwd = true;
    else if (std::atoi(argv[I]) > 0)
      Turns = std::atoi(argv[I]);
  }
  if (geteuid() == 0) setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox", 1);

  // Before any thread exists.
  const auto [ProviderPid, ProviderUrl] = StartProvider();

  std::string Home = (std::filesystem::temp_directory_path() / "kestrill-soak-XXXXXX").string();
  if (!mkdtemp(Home.data())) Fail("mkdtemp");
  setenv("HOME", Home.c_str(), 1);
  // Started from the home folder, as a desktop launcher does; --keep-cwd keeps the caller's.
  if (!KeepCwd && chdir(Home.c_str()) != 0) Fail("chdir");
  unsetenv("XDG_DOCUMENTS_DIR");
  unsetenv("XDG_CONFIG_HOME");
  const std::string Data = Home + "/Documents/Kestrill";
  std::filesystem::create_directories(Data);
  setenv("KESTRILL_OPENAI_URL", ProviderUrl.c_str(), 1);
  {
    TConfig Config(SettingsFilePath());
    Config.Write(keys::OpenAIKey, "sk-bench");
    Config.Write(keys::Selected, 1);  // ChatGPT
    Config.Write(keys::Mode, 1);      // agent
  }

  QApplication App(argc, argv);
  auto Window = std::make_unique<TShellWindow>();
  Window->show();
  QWebEnginePage* Page = Window->page();
  WaitForSendReady(Page);

  std::atomic<int> Turn{0};
  TEngineHeartbeat Beat(Window->Engine(), &Turn);
  // The records get their room now, so their growth is not counted as the program's.
  Beat.Reserve(400 * static_cast<std::size_t>(Turns) + 4096);
  TTurnRecord R;
  for (auto* V : {&R.TurnMs, &R.CaughtUpMs, &R.MaxBeatPerTurn}) V->reserve(Turns);
  R.Frames.reserve(200 * static_cast<std::size_t>(Turns) + 1024);
  R.Memory.reserve(Turns / 50 + 4);
  const auto Running = [&] {
    return OnEngine(*Window, [](TChatController& C) { return C.TurnRunning(); });
  };

  const auto Start = Clock::now();
  const std::string LoadStart = LoadAverage();
  Beat.Start();
  StartFrameRecord(Page);
  std::size_t BeatsSeen = 0;
  for (int T = 1; T <= Turns; ++T) {
    Turn = T;
    const auto T0 = Clock::now();
    SendFromPage(
        Page, "삼성전자 최근 60일 종가 차트를 그리고 흐름을 분석해 줘 (" + std::to_string(T) + ")");
    // The turn is over once the controller holds this question and a reply after it, and runs
    // no turn (it may have ended before the first look).
    const std::string Mark = "(" + std::to_string(T) + ")";
    QElapsedTimer Waited;
    Waited.start();
    while (!OnEngine(*Window, [&](TChatController& C) { return TurnAnswered(C, Mark); })) {
      if (Waited.elapsed() > 120000) {
        const auto State = OnEngine(*Window, [](TChatController& C) {
          return std::to_string(C.ChatHistory().size()) + " messages, running " +
                 (C.TurnRunning() ? "yes" : "no");
        });
        Fail("turn " + std::to_string(T) + " did not end: " + State + "; the page shows: " +
             RunJs(Page,
                   "(document.querySelector('.served-dialog')||{}).textContent||"
                   "document.getElementById('served-status').textContent")
                 .toString()
                 .toStdString());
      }
      QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    R.TurnMs.push_back(Ms(Clock::now() - T0));
    const auto H = OnEngine(*Window, [](TChatController& C) {
      const auto& Hist = C.ChatHistory();
      return std::make_pair(Hist.size(), !Hist.back().HasToolCall && !Hist.back().Text.empty());
    });
    if (!H.second) R.Problems.push_back("turn " + std::to_string(T) + " ended without a reply");
    // One round trip: the page has run every script of this turn, as a user reads the reply
    // before the next question.
    RunJs(Page, "1");
    R.CaughtUpMs.push_back(Ms(Clock::now() - T0));
    const auto F = FrameTimes(Page);
    R.Frames.insert(R.Frames.end(), F.begin(), F.end());
    const auto Beats = Beat.Beats();
    double MaxBeat = 0;
    for (std::size_t I = BeatsSeen; I < Beats.size(); ++I) MaxBeat = std::max(MaxBeat, Beats[I].Ms);
    BeatsSeen = Beats.size();
    R.MaxBeatPerTurn.push_back(MaxBeat);
    if (T == 1 || T == 10 || T % 50 == 0 || T == Turns) {
      const auto Conv = OnEngine(*Window, [](TChatController& C) {
        return std::make_pair(C.ChatHistory().size(), ConversationKiB(C.ChatHistory()));
      });
      R.Memory.push_back({T, StatusKiB("/proc/self/status", "VmRSS"),
                          static_cast<long>(mallinfo2().uordblks / 1024), HelpersKiB(ProviderPid),
                          Conv.first, Conv.second});
    }
    if (Every > 0 && T % Every == 0 && T < Turns) {
      RunJs(Page, "document.getElementById('served-new').click()");
      WaitUntil(
          [&] { return RunJs(Page, "document.querySelectorAll('.msg').length").toInt() == 0; },
          60000, "the page was not cleared for the new chat");
      // Ready once the page has its fresh page (the bubbles gone) and the engine has heard so: a
      // question sent before would reach the engine ahead of the page's word that it is loaded.
      TEngineThread& Engine = Window->Engine();
      WaitUntil(
          [&] {
            return OnEngine(*Window, [&](TChatController& C) {
              return C.ChatHistory().empty() && Engine.Window().Controls().SendEnabled();
            });
          },
          60000, "the new chat did not start");
    }
    if (Running()) R.Problems.push_back("turn " + std::to_string(T) + " still running");
  }
  Beat.Stop();
  const double TotalS = Ms(Clock::now() - Start) / 1000;

  // Where the end-of-turn save goes: the last chat's file formatted, and written the way the
  // controller writes it (temporary file, fsync, rename), into a scratch file.
  const TChatHistory Last = OnEngine(*Window, [](TChatController& C) { return C.ChatHistory(); });
  std::vector<double> FormatMs, WriteMs;
  for (int I = 0; I < 20; ++I) {
    auto T0 = Clock::now();
    const std::string Bytes = FormatHistoryFile(Last);
    auto T1 = Clock::now();
    WriteFileAtomic(Home + "/scratch.json", Bytes);
    FormatMs.push_back(Ms(T1 - T0));
    WriteMs.push_back(Ms(Clock::now() - T1));
  }
  Window->close();
  WaitUntil([&] { return !Window->isVisible(); }, 60000, "the window did not close");
  Window.reset();

  std::size_t ChatFiles = 0;
  std::uintmax_t ChatBytes = 0;
  for (const auto& E : std::filesystem::directory_iterator(Data))
    if (E.path().extension() == ".json" && E.path().filename() != kChatFileListName) {
      ++ChatFiles;
      ChatBytes = std::max(ChatBytes, E.file_size());
    }

  std::printf("soak: %d agent turns, %s, %.1f s in all\n", Turns,
              Every > 0 ? ("a new chat every " + std::to_string(Every) + " turns").c_str()
                        : "one chat throughout",
              TotalS);
  std::printf("chat files written: %zu, largest %.0f KiB\n", ChatFiles, ChatBytes / 1024.0);
  std::printf("load average: %s at the start, %s at the end\n", LoadStart.c_str(),
              LoadAverage().c_str());
  std::printf(
      "\nmemory (VmRSS of this process, engine and Qt; heap = malloc in use; helpers = web "
      "engine processes)\n");
  for (const TMemory& M : R.Memory)
    std::printf(
        "  turn %4d  rss %7.1f MiB  heap %6.1f MiB  helpers %7.1f MiB  chat %5zu messages, "
        "%6.2f MiB\n",
        M.Turn, M.RssKiB / 1024.0, M.HeapKiB / 1024.0, M.HelpersKiB / 1024.0, M.HistoryMessages,
        M.HistoryKiB / 1024.0);
  auto At = [&](int T) {
    for (const TMemory& M : R.Memory)
      if (M.Turn == T) return M;
    return TMemory{};
  };
  const TMemory M10 = At(10), MEnd = At(Turns);
  if (M10.RssKiB > 0)
    std::printf(
        "rss turn %d vs turn 10: %+.1f %% (%+.1f MiB; goal within 10 %%); heap %+.1f MiB, of "
        "which the open chat %+.2f MiB\n",
        Turns, 100.0 * (MEnd.RssKiB - M10.RssKiB) / M10.RssKiB, (MEnd.RssKiB - M10.RssKiB) / 1024.0,
        (MEnd.HeapKiB - M10.HeapKiB) / 1024.0, (MEnd.HistoryKiB - M10.HistoryKiB) / 1024.0);

  std::printf("\nturn times\n");
  PrintSeries("send in the page -> turn ended and saved", R.TurnMs);
  PrintSeries("send in the page -> page ran all its scripts", R.CaughtUpMs);
  std::printf("the last chat (%zu messages) saved again, 20 times:\n", Last.size());
  PrintSeries("  formatting the chat file", FormatMs);
  PrintSeries("  writing it (temporary file, fsync, rename)", WriteMs);

  std::vector<double> Waits, Cpu;
  for (const auto& B : Beat.Beats()) {
    Waits.push_back(B.Ms);
    Cpu.push_back(B.CpuMs);
  }
  std::printf("\nengine UI thread away from its loop (goal under 50 ms; a probe every 2 ms)\n");
  PrintSeries("  a probe's wait for the loop", Waits);
  PrintSeries("  the thread's CPU between two probes", Cpu);
  PrintSeries("  longest wait per turn", R.MaxBeatPerTurn);
  std::printf("  waits over 16 ms: %zu, over 50 ms: %zu\n",
              static_cast<std::size_t>(
                  std::count_if(Waits.begin(), Waits.end(), [](double W) { return W > 16; })),
              static_cast<std::size_t>(
                  std::count_if(Waits.begin(), Waits.end(), [](double W) { return W > 50; })));
  std::printf("\npage\n");
  PrintSeries("  time between two frames", R.Frames);
  for (const auto& P : R.Problems) std::printf("problem: %s\n", P.c_str());
  for (const TMemory& M : R.Memory) std::printf("turn %4d done\n", M.Turn);
  kill(ProviderPid, SIGTERM);
  waitpid(ProviderPid, nullptr, 0);
  std::error_code Ec;
  std::filesystem::remove_all(Home, Ec);
  return R.Problems.empty() ? 0 : 1;
}
