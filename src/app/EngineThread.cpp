#include "app/EngineThread.h"

#include <stdexcept>

#include "core/Config.h"
#include "core/Paths.h"
#include "core/SettingsKeys.h"

namespace kestrill {

TEngineThread::TEngineThread(TShellHooks AHooks) {
  FThread = std::thread([this, Hooks = std::move(AHooks)]() mutable { Main(std::move(Hooks)); });
  std::unique_lock Lock(FMutex);
  FStarted.wait(Lock, [this] { return FReady; });
  if (!FError.empty()) {
    Lock.unlock();
    FThread.join();
    throw std::runtime_error(FError);
  }
}

TEngineThread::~TEngineThread() {
  FLoop.Quit();
  if (FThread.joinable()) FThread.join();
}

void TEngineThread::Main(TShellHooks AHooks) {
  try {
    CheckAndCreateDirectory(kProductName);
    TConfig Config(SettingsFilePath());
    TServedWindow Served(Config, FLoop);
    Served.SetShellHooks(std::move(AHooks));
    {
      std::lock_guard Lock(FMutex);
      FAddress = Served.Server().OpenAddress();
      FWindow = &Served;
      FReady = true;
    }
    FStarted.notify_all();
    FLoop.Run();
    // Ended without a close (the program is going another way): the chat is kept all the same,
    // with nobody left to answer a question about it.
    if (!FClosed) Served.Close();
    FWindow = nullptr;
  } catch (const std::exception& E) {
    std::lock_guard Lock(FMutex);
    if (FReady) return;  // the run is over; nothing is waiting for the reason
    FError = E.what();
    FReady = true;
    FStarted.notify_all();
  }
}

void TEngineThread::Close(std::optional<TWindowLayout> ALayout, std::function<void(bool)> ADone) {
  FLoop.Post([this, ALayout, Done = std::move(ADone)] {
    if (FClosed) return;
    if (ALayout) {
      TConfig Config(SettingsFilePath());
      try {
        Config.Write(keys::Left, ALayout->Left);
        Config.Write(keys::Top, ALayout->Top);
        Config.Write(keys::Width, ALayout->Width);
        Config.Write(keys::Height, ALayout->Height);
      } catch (const EIniFileException&) {
        // The window closes all the same; the next start keeps the last layout written.
      }
    }
    try {
      FClosed = FWindow->Close();
    } catch (const std::exception&) {
      FClosed = true;  // the chat was saved before the settings refused the selectors
    }
    if (FClosed) FLoop.Quit();
    Done(FClosed);
  });
}

}  // namespace kestrill
