// A command's round trip through the local server: a btnSendClick message in over the window's
// socket → the real controller on its UI thread → the first drawing message back (the user's
// bubble), on loopback, with a model on 127.0.0.1 answering each turn at once.
//
//   kestrill_bench_server [ROUNDS]      (default 300; 10 in the short form)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "FakeHttpServer.h"
#include "ServerClient.h"
#include "ShortRun.h"
#include "TestEnv.h"
#include "server/ServedWindow.h"

using namespace kestrill;
using namespace kestrill::testing;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

namespace {

// Messages of AWindow until one satisfies AWant; false when the socket went quiet.
bool Until(TTestWindow& AWindow, bool (*AWant)(const json&)) {
  while (auto Text = AWindow.Next(std::chrono::seconds(10)))
    if (AWant(json::parse(*Text))) return true;
  return false;
}

// The user's bubble: later drawing of the turn before (its answer line, its sources) does not
// count.
bool IsUserBubble(const json& M) {
  if (M["type"] != "draw") return false;
  for (const auto& C : M["calls"])
    if (C["fn"] == "appendChat" && C["args"][0] == true) return true;
  return false;
}
bool SendOn(const json& M) {
  return (M["type"] == "setSendEnabled" && M["enabled"] == true) ||
         (M["type"] == "state" && M["send"] == true);
}

}  // namespace

int main(int argc, char** argv) {
  const int Rounds = argc > 1 ? std::atoi(argv[1]) : (bench::ShortRun() ? 10 : 300);
  const std::string Dir = UseFreshDataFolder();
  setenv("TMPDIR", Dir.c_str(), 1);
  TFakeHttpServer Model;
  Model.SetDefault({200, R"({"choices":[{"message":{"content":"답변입니다"}}]})"});
  setenv("KESTRILL_OPENAI_URL", Model.BaseUrl().c_str(), 1);
  TConfig Config(Dir + "/Kestrill.Ini");
  Config.Write(keys::OpenAIKey, "sk-1");
  Config.Write(keys::Selected, 1);
  Config.Write(keys::Mode, 0);

  TUiLoop Loop;
  TServedWindow Served(Config, Loop);
  std::thread Ui([&] { Loop.Run(); });
  const int Port = Served.Server().Port();
  const std::string Here = "127.0.0.1:" + std::to_string(Port);
  const std::string Address = Served.Server().OpenAddress();
  const std::string Open = Exchange(Port, "GET " + Address.substr(Address.find("/open")) +
                                              " HTTP/1.1\r\nHost: " + Here + "\r\n\r\n");
  const std::size_t At = Open.find("Set-Cookie: ") + 12;
  const std::string Cookie = Open.substr(At, Open.find(';', At) - At);
  std::vector<double> Ms;
  {
    TTestWindow Window(Port, Cookie, "http://" + Here);
    Window.Send(R"({"v":1,"type":"pageLoaded","id":0})");
    if (!Until(Window, SendOn)) return 1;
    for (int I = 0; I < Rounds; ++I) {
      const auto Start = Clock::now();
      Window.Send(R"({"v":1,"type":"btnSendClick","id":1,"prompt":"삼성전자 주가는?"})");
      if (!Until(Window, IsUserBubble)) return 1;
      Ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - Start).count());
      if (!Until(Window, SendOn)) return 1;  // the turn has ended; the next one may start
    }
  }
  std::promise<void> Closed;
  Loop.Post([&] {
    Served.Close();
    Closed.set_value();
  });
  Closed.get_future().wait();
  Loop.Quit();
  Ui.join();
  std::sort(Ms.begin(), Ms.end());
  std::printf(
      "command round trip (btnSendClick -> first draw): median %.3f ms, p90 %.3f ms, "
      "max %.3f ms over %d rounds\n",
      Ms[Ms.size() / 2], Ms[Ms.size() * 9 / 10], Ms.back(), Rounds);
  return 0;
}
