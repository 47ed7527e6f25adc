// A 20,000-token reply streamed into the real window (the Qt shell on the served page, live
// replies on), the question typed and sent in the page. While the reply grows it measures how
// long the engine's UI thread stayed away from its loop (a probe posted every 2 ms), the time
// between the page's frames, and Qt's own thread (a 2 ms heartbeat), which only shows the view.
// Run under xvfb-run: bench/bench_live_reply [tokens] [microseconds between tokens]
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "ForkedServer.h"
#include "ShellBench.h"
#include "core/Config.h"
#include "core/Paths.h"

using namespace kestrill;
using namespace kestrill::bench;

namespace {

// Exits without reaching the kill in main; the provider child then ends through the parent-death
// signal it asked for.
[[noreturn]] void Fail(const char* AWhy) {
  std::fprintf(stderr, "bench_live_reply: %s\n", AWhy);
  std::exit(1);
}

// An OpenAI-style provider that streams ATokens pieces of Korean and English text with AGapUs
// between them, Markdown tables and lists included so the page has real work to redraw.
std::pair<pid_t, std::string> StartProvider(int ATokens, int AGapUs) {
  return bench::StartForkedServer([=](httplib::Server& AServer) {
    AServer.Post(".*", [=](const httplib::Request&, httplib::Response& Res) {
      Res.set_chunked_content_provider("text/event-stream", [=](size_t, httplib::DataSink& Sink) {
        static const char* const kPieces[] = {
            "삼성전자 ",
            "**영업이익** ",
            "9.18조 ",
            "원, ",
            "P/E ",
            "12x ",
            "\\n\\n| 구분 | 값 |\\n|---|---:|\\n| 매출 | 79조 |\\n\\n",
            "- HBM ",
            "수요 ",
            "견조\\n"};
        for (int I = 0; I < ATokens; ++I) {
          std::string Event = "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" +
                              std::string(kPieces[I % 10]) + "\"}}]}\n\n";
          if (!Sink.write(Event.data(), Event.size())) return false;
          if (AGapUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(AGapUs));
        }
        std::string End =
            "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
            "data: [DONE]\n\n";
        Sink.write(End.data(), End.size());
        Sink.done();
        return true;
      });
    });
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int Tokens = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int GapUs = argc > 2 ? std::atoi(argv[2]) : 500;
  if (geteuid() == 0) setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox", 1);
  const auto [Pid, Url] = StartProvider(Tokens, GapUs);

  std::string Home = (std::filesystem::temp_directory_path() / "kestrill-live-XXXXXX").string();
  if (!mkdtemp(Home.data())) Fail("mkdtemp");
  setenv("HOME", Home.c_str(), 1);
  if (chdir(Home.c_str()) != 0) Fail("chdir");
  unsetenv("XDG_DOCUMENTS_DIR");
  unsetenv("XDG_CONFIG_HOME");
  std::filesystem::create_directories(Home + "/Documents/Kestrill");
  setenv("KESTRILL_OPENAI_URL", Url.c_str(), 1);
  {
    TConfig Config(SettingsFilePath());
    Config.Write(keys::OpenAIKey, "sk-bench");
    Config.Write(keys::Selected, 1);
    Config.Write(keys::Mode, 0);
    Config.Write(keys::Stream, true);
  }

  QApplication App(argc, argv);
  auto Window = std::make_unique<TShellWindow>();
  Window->show();
  QWebEnginePage* Page = Window->page();
  WaitForSendReady(Page);

  // Qt's thread: with the engine elsewhere it only feeds the view, but a stall there still
  // freezes the window.
  std::vector<double> QtGaps;
  QtGaps.reserve(1 << 20);
  Clock::time_point Last = Clock::now();
  QTimer Heartbeat;
  Heartbeat.setTimerType(Qt::PreciseTimer);
  Heartbeat.setInterval(2);
  QObject::connect(&Heartbeat, &QTimer::timeout, [&] {
    const auto Now = Clock::now();
    QtGaps.push_back(Ms(Now - Last));
    Last = Now;
  });

  TEngineHeartbeat EngineBeat(Window->Engine());
  EngineBeat.Reserve(1 << 20);
  // A second of the idle page first: its frame times under this display, for comparison.
  StartFrameRecord(Page);
  QElapsedTimer Idle;
  Idle.start();
  WaitUntil([&] { return Idle.elapsed() >= 1000; }, 5000, "the idle second never ended");
  const std::vector<double> IdleFrames = FrameTimes(Page);
  const auto Started = Clock::now();
  SendFromPage(Page, "긴 답을 줘");
  WaitUntil([&] { return OnEngine(*Window, [](TChatController& C) { return C.TurnRunning(); }); },
            30000, "the turn did not start");
  EngineBeat.Start();
  Last = Clock::now();
  Heartbeat.start();
  std::vector<double> Frames;
  QElapsedTimer SinceRead;
  SinceRead.start();
  WaitUntil(
      [&] {
        // The frames are taken now and then so the page's record stays small.
        if (SinceRead.elapsed() > 1000) {
          const auto F = FrameTimes(Page);
          Frames.insert(Frames.end(), F.begin(), F.end());
          SinceRead.restart();
        }
        return !OnEngine(*Window, [](TChatController& C) { return C.TurnRunning(); });
      },
      600000, "the reply did not end within 10 minutes");
  const double TurnMs = Ms(Clock::now() - Started);
  Heartbeat.stop();
  EngineBeat.Stop();
  // The page has run every script of the reply once it answers after the last one was sent.
  WaitUntil([&] { return RunJs(Page, "1").toInt() == 1; }, 60000, "the page did not catch up");
  const auto F = FrameTimes(Page);
  Frames.insert(Frames.end(), F.begin(), F.end());
  const std::size_t ReplyBytes = OnEngine(*Window, [](TChatController& C) {
    const auto& H = C.ChatHistory();
    return H.size() == 2 ? H[1].Text.size() : std::size_t{0};
  });
  const int Bubbles = RunJs(Page, "document.querySelectorAll('.msg').length").toInt();

  Window->close();
  WaitUntil([&] { return !Window->isVisible(); }, 60000, "the window did not close");
  Window.reset();
  kill(Pid, SIGTERM);
  waitpid(Pid, nullptr, 0);
  std::filesystem::remove_all(Home);

  std::vector<double> Engine, EngineCpu;
  for (const auto& B : EngineBeat.Beats()) {
    Engine.push_back(B.Ms);
    EngineCpu.push_back(B.CpuMs);
  }
  std::printf("live reply: %d tokens, %d us apart, reply %zu bytes, turn %.0f ms, %d bubbles\n",
              Tokens, GapUs, ReplyBytes, TurnMs, Bubbles);
  if (Engine.empty() || QtGaps.empty()) Fail("no heartbeat was measured");
  PrintSeries("engine UI thread: a probe's wait for its loop", Engine);
  PrintSeries("engine UI thread: its CPU between two probes", EngineCpu);
  PrintSeries("page: time between two frames, idle (1 s before)", IdleFrames);
  PrintSeries("page: time between two frames, while the reply grew", Frames);
  PrintSeries("Qt thread: gap between 2 ms ticks", QtGaps);
  return ReplyBytes > 0 ? 0 : 1;
}
