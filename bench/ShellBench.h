// What the benchmarks that drive the real window share: the Qt shell on the served page, the
// page waited for, work run on the engine's thread, and the two measures of responsiveness that
// matter now the engine has a thread of its own: how long the engine's UI thread stays away from
// its loop, and how long the page takes between two frames.
#pragma once

#include <time.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ShellWindow.h"
#include "engine/ChatController.h"

namespace kestrill::bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration D) { return std::chrono::duration<double, std::milli>(D).count(); }

// CPU time of the calling thread: on a shared machine, wall time also counts the time a thread
// waited for a core; this is what it spent itself.
inline double ThreadCpuMs() {
  timespec T{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
  return T.tv_sec * 1e3 + T.tv_nsec / 1e6;
}

[[noreturn]] inline void ShellFail(const std::string& AWhat) {
  std::fprintf(stderr, "bench: %s\n", AWhat.c_str());
  std::exit(1);
}

inline double Percentile(std::vector<double> V, double P) {
  if (V.empty()) return 0;
  std::sort(V.begin(), V.end());
  return V[std::min(V.size() - 1, static_cast<std::size_t>(P * (V.size() - 1) + 0.5))];
}

// Runs AScript in the page and waits for its result.
inline QVariant RunJs(QWebEnginePage* APage, const QString& AScript) {
  auto State = std::make_shared<std::pair<bool, QVariant>>();
  QEventLoop Loop;
  APage->runJavaScript(AScript, [State, &Loop](const QVariant& V) {
    State->first = true;
    State->second = V;
    Loop.quit();
  });
  QTimer::singleShot(120000, &Loop, &QEventLoop::quit);
  if (!State->first) Loop.exec();
  if (!State->first) ShellFail("the page did not answer within 2 minutes");
  return State->second;
}

inline void WaitUntil(const std::function<bool()>& ADone, int ATimeoutMs, const char* AWhat) {
  QElapsedTimer T;
  T.start();
  while (!ADone()) {
    if (T.elapsed() > ATimeoutMs) ShellFail(AWhat);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  }
}

inline void WaitForSendReady(QWebEnginePage* APage) {
  WaitUntil(
      [&] {
        return RunJs(APage,
                     "(function(){var s=document.getElementById('served-send');"
                     "return !!s&&!s.disabled;})()")
            .toBool();
      },
      60000, "the page did not load");
}

// AWork on the engine's thread, waited for.
template <class F>
auto OnEngine(TShellWindow& AWindow, F AWork) {
  using R = decltype(AWork(AWindow.Engine().Window().Controller()));
  std::promise<R> Done;
  AWindow.Engine().Post([&] {
    if constexpr (std::is_void_v<R>) {
      AWork(AWindow.Engine().Window().Controller());
      Done.set_value();
    } else {
      Done.set_value(AWork(AWindow.Engine().Window().Controller()));
    }
  });
  return Done.get_future().get();
}

// The question typed into the page's input box and sent with its button, as a user does.
inline void SendFromPage(QWebEnginePage* APage, const std::string& APrompt) {
  QString Text = QString::fromStdString(APrompt);
  Text.replace("\\", "\\\\").replace("'", "\\'");
  RunJs(APage, "(function(){var p=document.getElementById('served-prompt');p.value='" + Text +
                   "';document.getElementById('served-send').click();})()");
}

// A probe posted to the engine's loop every 2 ms: the time until it runs is the time the
// engine's UI thread was away from its loop (its own work and whatever was queued before).
class TEngineHeartbeat {
 public:
  struct TBeat {
    double Ms, CpuMs;  // wait until the probe ran; the engine thread's CPU since the last probe
    int Turn;
  };
  explicit TEngineHeartbeat(TEngineThread& AEngine, const std::atomic<int>* ATurn = nullptr)
      : FEngine(AEngine), FTurn(ATurn) {}
  ~TEngineHeartbeat() { Stop(); }
  void Reserve(std::size_t N) { FBeats.reserve(N); }
  void Start() {
    FRun = true;
    FThread = std::thread([this] {
      double LastCpu = -1;
      while (FRun) {
        std::promise<double> Ran;
        const auto T0 = Clock::now();
        FEngine.Post([&Ran] { Ran.set_value(ThreadCpuMs()); });
        const double Cpu = Ran.get_future().get();
        const double Wait = Ms(Clock::now() - T0);
        {
          std::lock_guard L(FMutex);
          if (LastCpu >= 0) FBeats.push_back({Wait, Cpu - LastCpu, FTurn ? FTurn->load() : 0});
        }
        LastCpu = Cpu;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  void Stop() {
    FRun = false;
    if (FThread.joinable()) FThread.join();
  }
  std::vector<TBeat> Beats() {
    std::lock_guard L(FMutex);
    return FBeats;
  }

 private:
  TEngineThread& FEngine;
  const std::atomic<int>* FTurn;
  std::atomic<bool> FRun{false};
  std::mutex FMutex;
  std::vector<TBeat> FBeats;
  std::thread FThread;
};

// The page records the time between its animation frames from now on; FrameTimes() takes them
// (and starts a fresh record).
inline void StartFrameRecord(QWebEnginePage* APage) {
  RunJs(APage,
        "window.__kbFrames=[];if(!window.__kbFrameLoop){window.__kbFrameLoop=true;"
        "var last=performance.now();(function tick(now){window.__kbFrames.push(now-last);"
        "last=now;requestAnimationFrame(tick);})(performance.now());}");
}

inline std::vector<double> FrameTimes(QWebEnginePage* APage) {
  const QVariantList L = RunJs(APage,
                               "(function(){var f=window.__kbFrames||[];"
                               "window.__kbFrames=[];return f;})()")
                             .toList();
  std::vector<double> Out;
  Out.reserve(L.size());
  for (const QVariant& V : L) Out.push_back(V.toDouble());
  return Out;
}

inline void PrintSeries(const char* AName, const std::vector<double>& V) {
  std::printf("%-52s median %8.2f ms  p99 %8.2f ms  max %8.2f ms  (%zu)\n", AName,
              Percentile(V, 0.5), Percentile(V, 0.99),
              V.empty() ? 0 : *std::max_element(V.begin(), V.end()), V.size());
}

}  // namespace kestrill::bench
