// The controller under random sequences of what a user and the network do: sends in both modes,
// replies and tool results arriving, stops, new chats, opening, re-running, renaming and deleting
// chats, the page's edit and delete links, Ctrl+S, Ctrl+Delete, closing the window and another
// process continuing the open chat in its file, with the modal dialogs answered at random
// moments while queued work runs inside them. After every step the invariants hold: every saved
// chat the user did not delete is on disk, unchanged unless it was the open chat; what another
// process wrote stays as it wrote it until this window has read it again (no saved turn is
// lost); the catalogue lists exactly the chat files there are; an open, unchanged chat is what
// its file holds; the page shows the conversation in memory; the send button is back whenever
// no turn runs. Seeded; a failing sequence is shrunk to a short one and printed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "FakeHttpServer.h"
#include "FakeShell.h"
#include "RecordingView.h"
#include "TestEnv.h"
#include "core/FileIO.h"
#include "engine/ChatController.h"
#include "storage/AnswerInfo.h"
#include "storage/Catalogue.h"
#include "storage/ChatJson.h"
#include "storage/HistoryFile.h"

using namespace kestrill;
using namespace kestrill::testing;
namespace fs = std::filesystem;

namespace {

enum class TOp {
  SendChatbot,
  SendAgent,
  RunQueued,
  Stop,
  NewChat,
  OpenChat,
  ReRun,
  Rename,
  DeleteChat,
  PageEdit,
  PageDelete,
  Save,
  Clear,
  Close,
  Regenerate,
  OtherAnswer,
  OtherProcess,
  Count
};

const char* const kOpNames[] = {
    "send(chatbot)", "send(agent)", "run-queued",  "stop",         "new-chat",     "open",
    "re-run",        "rename",      "delete-chat", "page-edit",    "page-delete",  "ctrl+s",
    "ctrl+delete",   "close",       "regenerate",  "other-answer", "other-process"};

struct TStep {
  TOp Op;
  std::uint32_t A, B;  // choices the step makes (which chat, which message, answers)
};

std::string Describe(const std::vector<TStep>& ASteps) {
  std::ostringstream Out;
  for (const TStep& S : ASteps)
    Out << kOpNames[static_cast<int>(S.Op)] << "(" << S.A % 97 << "," << S.B % 97 << ") ";
  return Out.str();
}

std::vector<TStep> RandomSteps(std::uint32_t ASeed, int ACount) {
  std::mt19937 Rng(ASeed);
  // Weights: arriving work is the most common event, closing the rarest.
  const int Weights[] = {8, 8, 30, 4, 4, 5, 2, 2, 2, 3, 3, 3, 1, 1, 3, 2, 3};
  std::discrete_distribution<int> Pick(std::begin(Weights), std::end(Weights));
  std::vector<TStep> Out;
  for (int I = 0; I < ACount; ++I)
    Out.push_back({static_cast<TOp>(Pick(Rng)), static_cast<std::uint32_t>(Rng()),
                   static_cast<std::uint32_t>(Rng())});
  return Out;
}

// The page as the scripts drew it: the message bubbles in order (status lines have no id).
class TPageModel : public TRecordingView {
 public:
  struct TBubble {
    std::string Id, Text;
    bool NotSent = false;
  };
  void Navigate(const std::string& AUrl) override {
    TRecordingView::Navigate(AUrl);
    Bubbles.clear();
  }
  void Run(const std::string& AScript) override {
    if (AScript == "document.body.innerHTML = \"\";" || AScript == "clearChat();") {
      Bubbles.clear();
    } else if (AScript.rfind("appendChat(", 0) == 0) {
      // appendChat(true|false, "ID", "ENCODED");
      const std::size_t IdStart = AScript.find('"') + 1;
      const std::size_t IdEnd = AScript.find('"', IdStart);
      const std::size_t TextStart = AScript.find('"', IdEnd + 1) + 1;
      const std::size_t TextEnd = AScript.rfind('"');
      std::string Id = AScript.substr(IdStart, IdEnd - IdStart);
      if (!Id.empty()) Bubbles.push_back({Id, Decode(AScript.substr(TextStart, TextEnd - TextStart))});
    } else if (AScript.rfind("markNotSent(\"", 0) == 0) {
      const std::string Id = AScript.substr(13, AScript.size() - 13 - 3);
      for (TBubble& B : Bubbles)
        if (B.Id == Id) B.NotSent = true;
    }
  }
  std::vector<TBubble> Bubbles;

 private:
  static std::string Decode(const std::string& AText) {
    std::string Out;
    for (std::size_t I = 0; I < AText.size(); ++I) {
      if (AText[I] == '+') {
        Out += ' ';
      } else if (AText[I] == '%' && I + 2 < AText.size() + 0) {
        Out += static_cast<char>(std::stoi(AText.substr(I + 1, 2), nullptr, 16));
        I += 2;
      } else {
        Out += AText[I];
      }
    }
    return Out;
  }
};

const char kReply[] = R"({"choices":[{"message":{"content":"모델 답변"}}]})";
const char kChartCall[] =
    R"({"choices":[{"message":{"content":"차트를 그립니다","tool_calls":[{"id":"c1","type":"function","function":{"name":"draw_stock_chart","arguments":"{\"chartTitle\":\"t\",\"timestamps\":\"[20240102,20240103]\",\"prices\":\"[1,2]\"}"}}]}}]})";

// One run of a sequence in a fresh data folder. Returns "" when every invariant held, else
// what failed and at which step.
class TModelRun {
 public:
  explicit TModelRun(std::uint32_t ASeed) : FRng(ASeed), FBackground(ASeed % 2 == 0) {
    FHome = UseFreshDataFolder();
    FData = FHome + "/Documents/Kestrill";
    setenv("TMPDIR", FHome.c_str(), 1);
    setenv("KESTRILL_OPENAI_URL", FServer.BaseUrl().c_str(), 1);
    FConfig = std::make_unique<TConfig>(FHome + "/Kestrill.Ini");
    FConfig->Write(keys::OpenAIKey, "sk-1");
    FServer.SetDefault({200, kReply});
    FDialogs.WhileOpen = [this] { RunSomeQueued(FRng() % 4); };
    OpenWindow();
  }
  ~TModelRun() {
    FController.reset();
    unsetenv("TMPDIR");
    unsetenv("KESTRILL_OPENAI_URL");
  }

  std::string Run(const std::vector<TStep>& ASteps) {
    for (std::size_t I = 0; I < ASteps.size(); ++I) {
      const std::string OpenBefore = FController->ChatFileName();
      std::set<std::string> MayChange{OpenBefore};
      const std::size_t Loads = FView.Urls.size();
      Apply(ASteps[I], MayChange);
      // A page the step loaded reports that it has loaded, as the web view does.
      if (FView.Urls.size() != Loads) FController->ChatWebBrowserDidFinishLoad();
      MayChange.insert(FController->ChatFileName());
      if (std::string Failure = Check(MayChange); !Failure.empty())
        return "step " + std::to_string(I + 1) + " (" + kOpNames[static_cast<int>(ASteps[I].Op)] +
               "): " + Failure;
    }
    return "";
  }

 private:
  void OpenWindow() {
    FControls = TFakeControls();
    FController = std::make_unique<TChatController>(*FConfig, FView, FQueue, FDialogs, FControls);
    // Every other seed writes the save after each turn on the writer thread, as the window does.
    if (FBackground) FController->WriteInBackground();
    FController->FormCreate();
    FController->ChatWebBrowserDidFinishLoad();
    FController->FormShow();
  }
  // Runs up to ACount pieces of queued work; while a turn runs, waits for them to come.
  void RunSomeQueued(unsigned ACount) {
    for (unsigned I = 0; I < ACount; ++I)
      if (!FQueue.RunNext(FController && FController->TurnRunning() ? 2000 : 0)) break;
  }
  std::vector<std::string> Catalogued() {
    std::vector<std::string> Out;
    for (const TChatFile& E : FController->Files().List()) Out.push_back(E.FileName);
    return Out;
  }
  // A copy: what it was picked from may change while the step runs.
  template <class T>
  std::optional<T> PickFrom(const std::vector<T>& AItems, std::uint32_t AChoice) {
    if (AItems.empty()) return std::nullopt;
    return AItems[AChoice % AItems.size()];
  }
  void Answer(std::uint32_t AChoice) {
    FDialogs.NextAnswer = AChoice % 2 == 0;
    const int Kind = static_cast<int>(AChoice % 5);
    FDialogs.NextEdit = Kind == 0   ? std::nullopt
                        : Kind == 1 ? std::optional<std::string>("")
                                    : std::optional<std::string>("편집 " + std::to_string(AChoice % 1000));
  }

  void Apply(const TStep& S, std::set<std::string>& AMayChange) {
    TChatController& C = *FController;
    switch (S.Op) {
      case TOp::SendChatbot:
      case TOp::SendAgent:
        if (!FControls.Send || C.TurnRunning()) break;
        if (S.B % 4 == 0) FServer.Enqueue({200, kChartCall});
        if (S.B % 9 == 1) FServer.Enqueue({500, "{}"});
        FControls.Mode = S.Op == TOp::SendAgent ? 1 : 0;
        FControls.Prompt = "질문 " + std::to_string(S.A % 1000);
        C.btnSendClick();
        break;
      case TOp::RunQueued:
        RunSomeQueued(1 + S.A % 3);
        break;
      case TOp::Stop:
        C.StopCommand();
        break;
      case TOp::NewChat:
        C.sbNewChatClick();
        break;
      case TOp::OpenChat:
        if (auto F = PickFrom(Catalogued(), S.A)) {
          const std::string File = *F;
          FTheirs.erase(File);  // read again here: from now on the user may change it
          FControls.SelectHistoryItem(File);
          C.ListBoxHistoryChange(File, "제목");
        }
        break;
      case TOp::ReRun:
        if (auto F = PickFrom(Catalogued(), S.A)) {
          const std::string File = *F;
          Answer(S.B);
          AMayChange.insert(File);  // a confirmed re-run replaces it: that is a save
          // A chat not open, or not selected, is opened first (its file read again); the open
          // and selected one is re-run as it is.
          if (File != C.ChatFileName() || FControls.Selected != File) FTheirs.erase(File);
          C.MenuItemReRunClick(File);
        }
        break;
      case TOp::Rename:
        if (auto F = PickFrom(Catalogued(), S.A)) {
          const std::string File = *F;
          Answer(S.B);
          C.MenuItemEditClick(File, "제목");
        }
        break;
      case TOp::DeleteChat:
        if (auto F = PickFrom(Catalogued(), S.A)) {
          const std::string File = *F;
          Answer(S.B);
          C.MenuItemDeleteClick(File, "제목");
          if (FDialogs.NextAnswer) {  // deleted by the user
            FSaved.erase(File);
            FTheirs.erase(File);
          }
        }
        break;
      case TOp::PageEdit:
      case TOp::PageDelete:
        if (auto M = PickFrom(C.ChatHistory(), S.A)) {
          const std::string Id = M->MsgID;  // the step's own copy: the dialog may run queued work
          Answer(S.B);
          C.ChatWebBrowserShouldStartLoadWithRequest(
              (S.Op == TOp::PageEdit ? "chatui://edit/" : "chatui://delete/") + Id);
        }
        break;
      case TOp::Save:
        C.MenuSaveChatClick();
        break;
      case TOp::Clear:
        C.ClearChatHistory();
        break;
      case TOp::Close:
        FDialogs.NextAnswer = true;  // a failed save asks whether to close anyway
        C.FormCloseQuery(std::chrono::milliseconds(300));
        FController.reset();
        OpenWindow();
        break;
      case TOp::Regenerate:
      case TOp::OtherAnswer:
        // Any message, the last one half the time: only the last answer takes either link.
        if (auto M = S.B % 2 ? PickFrom(C.ChatHistory(), S.A)
                             : PickFrom(C.ChatHistory(), C.ChatHistory().size() - 1)) {
          const std::string Id = M->MsgID;
          if (S.Op == TOp::Regenerate && S.B % 5 == 1) FServer.Enqueue({500, "{}"});
          C.ChatWebBrowserShouldStartLoadWithRequest(
              (S.Op == TOp::Regenerate ? "chatui://regenerate/" : "chatui://previous/") + Id);
        }
        break;
      case TOp::OtherProcess:
        // A second window or a terminal continues the open chat in its file, under the data
        // folder's lock as every save of the program does, while this one may be in a turn.
        if (const std::string File = C.ChatFileName(); !File.empty()) {
          TChatFiles Other(FData);
          Other.LoadChatFileList();
          std::optional<TFileVersion> Version;
          TJsonFileRead Read = ReadChatJsonFile(File, &Version);
          TChatHistory H;
          if (Read.Status == TJsonFileStatus::Ok && Read.Value.is_array())
            H = ReadHistoryDocument(Read.Value, true).Messages;
          H.push_back(CreateChatMessage(kRoleUser, "다른 프로세스 " + std::to_string(S.A % 1000)));
          H.push_back(CreateChatMessage(kRoleModel, "다른 답변"));
          Other.FileName = File;
          Other.State = cfsModified;
          Other.Selected = Other.EntryOf(File);
          Other.NoteOpened(File, Version);
          AMayChange.insert(File);
          if (TSaveResult R = Other.SaveChat(H); R.Ok() && !R.Copied)
            FTheirs[File] = ReadFileBytes(File).value_or("");
        }
        break;
      case TOp::Count:
        break;
    }
  }

  static std::string Texts(const TChatHistory& AHistory) {
    std::string Out;
    for (const TChatMessage& M : AHistory) Out += "[" + M.Role + ":" + M.Text + "]";
    return Out;
  }

  std::string Check(const std::set<std::string>& AMayChange) {
    TChatController& C = *FController;
    C.Files().SettleWrites();  // what the step asked to be written is on disk
    // The catalogue file lists exactly the chat files there are.
    std::set<std::string> OnDisk;
    for (const auto& E : fs::directory_iterator(FData))
      if (E.path().extension() == ".json" && E.path().filename() != kChatFileListName &&
          !IsAnswerInfoPath(E.path().string()))  // answers' side files are no chats
        OnDisk.insert(FData + "/" + E.path().filename().string());  // as the files name them
    // An answers' side file never outlives its chat file.
    for (const auto& E : fs::directory_iterator(FData)) {
      const std::string P = E.path().string();
      if (IsAnswerInfoPath(P) &&
          !fs::exists(P.substr(0, P.size() - std::string(".meta.json").size()) + ".json"))
        return "a side file without its chat: " + P;
    }
    std::set<std::string> Listed;
    if (TJsonFileRead R = ReadChatJsonFile(FData + "/" + kChatFileListName);
        R.Status == TJsonFileStatus::Ok)
      for (const TChatFile& E : ReadCatalogueDocument(R.Value).Entries) {
        if (!Listed.insert(E.FileName).second) return "listed twice: " + E.FileName;
      }
    if (Listed != OnDisk)
      return "catalogue lists " + std::to_string(Listed.size()) + " chats, the folder holds " +
             std::to_string(OnDisk.size());
    // Every saved chat the user did not delete is there; only the chats this step worked on
    // may have changed.
    for (const auto& [File, Bytes] : FSaved) {
      auto Now = ReadFileBytes(File);
      if (!Now) return "saved chat lost: " + File;
      if (*Now != Bytes && !AMayChange.count(File)) return "another chat changed: " + File;
    }
    for (const std::string& File : OnDisk) FSaved[File] = ReadFileBytes(File).value_or("");
    // No turn another process saved is lost: its file holds what it wrote until this window
    // has read it again; whatever this one saved since went to a copy.
    for (const auto& [File, Bytes] : FTheirs)
      if (ReadFileBytes(File) != Bytes) return "another process's turn was overwritten: " + File;
    // An open chat without changes is what its file holds, unless another process has
    // rewritten that file since. (Ctrl+Delete empties the chat on screen and leaves its file as
    // it was until the next message is saved.)
    if (!C.TurnRunning() && C.ChatFileState() == cfsOpen && !C.ChatFileName().empty() &&
        !C.ChatHistory().empty() && !FTheirs.count(C.ChatFileName()) &&
        FSaved[C.ChatFileName()] != FormatHistoryFile(C.ChatHistory()))
      return "the open chat differs from its file:\n memory " + Texts(C.ChatHistory()) +
             "\n file   " +
             Texts(ReadHistoryDocument(ReadChatJsonFile(C.ChatFileName()).Value, true).Messages);
    // The page shows the conversation in memory, as a reopened chat would show it.
    std::vector<std::pair<std::string, std::string>> Shown, Held;
    std::set<std::string> ToolLines;
    for (const TChatMessage& M : C.ChatHistory()) {
      if (M.HasToolCall && M.Text.empty()) ToolLines.insert(M.MsgID);
      if (M.Role != kRoleTool && !M.Text.empty()) Held.emplace_back(M.MsgID, M.Text);
    }
    for (const auto& B : FView.Bubbles)
      if (!B.NotSent && !ToolLines.count(B.Id)) Shown.emplace_back(B.Id, B.Text);
    if (Shown != Held) {
      auto List = [](const std::vector<std::pair<std::string, std::string>>& AItems) {
        std::string Out;
        for (const auto& [Id, Text] : AItems) Out += "[" + Id.substr(0, 8) + ":" + Text + "]";
        return Out;
      };
      return "the page shows " + std::to_string(Shown.size()) + " messages, memory holds " +
             std::to_string(Held.size()) + "\n page   " + List(Shown) + "\n memory " + List(Held);
    }
    if (!C.TurnRunning() && !FControls.Send) return "no turn runs but the send button is off";
    return "";
  }

  std::mt19937 FRng;
  bool FBackground = false;
  std::string FHome, FData;
  TFakeHttpServer FServer;
  std::unique_ptr<TConfig> FConfig;
  TPageModel FView;
  TFakeQueue FQueue;
  TFakeDialogs FDialogs;
  TFakeControls FControls;
  std::unique_ptr<TChatController> FController;
  std::map<std::string, std::string> FSaved;  // chat file → the bytes it held last
  // Chat files another process wrote that this window has not read since → what it wrote.
  std::map<std::string, std::string> FTheirs;
};

// The shortest prefix that still fails, then single steps dropped while it keeps failing.
std::vector<TStep> Shrink(std::uint32_t ASeed, std::vector<TStep> ASteps) {
  // Bounded: a failure that depends on timing may not come back, and the report must not wait.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto Fails = [&](const std::vector<TStep>& ATry) {
    return std::chrono::steady_clock::now() < Deadline && !TModelRun(ASeed).Run(ATry).empty();
  };
  for (std::size_t Cut = 1; Cut < ASteps.size(); ++Cut) {
    std::vector<TStep> Prefix(ASteps.begin(), ASteps.begin() + static_cast<long>(Cut));
    if (Fails(Prefix)) {
      ASteps = Prefix;
      break;
    }
  }
  for (std::size_t I = 0; I < ASteps.size() && ASteps.size() > 1;) {
    std::vector<TStep> Without = ASteps;
    Without.erase(Without.begin() + static_cast<long>(I));
    if (Fails(Without))
      ASteps = Without;
    else
      ++I;
  }
  return ASteps;
}

}  // namespace

TEST(ControllerModel, InvariantsHoldUnderRandomSequences) {
  // kSeeds sequences of 250 steps; KESTRILL_MODEL_SEED runs one seed (a reported failure) alone.
  // Under Wine every file call costs several times what it does on Linux, where all 40 run
  // (also under the sanitizers): the Windows file layer gets the first 10.
#ifdef _WIN32
  constexpr std::uint32_t kSeeds = 10;
#else
  constexpr std::uint32_t kSeeds = 40;
#endif
  std::vector<std::uint32_t> Seeds;
  if (const char* One = std::getenv("KESTRILL_MODEL_SEED"))
    Seeds.push_back(static_cast<std::uint32_t>(std::strtoul(One, nullptr, 10)));
  else
    for (std::uint32_t S = 1; S <= kSeeds; ++S) Seeds.push_back(S);
  for (std::uint32_t Seed : Seeds) {
    const std::vector<TStep> Steps = RandomSteps(Seed, 250);
    const std::string Failure = TModelRun(Seed).Run(Steps);
    if (Failure.empty()) continue;
    const std::vector<TStep> Short = Shrink(Seed, Steps);
    ADD_FAILURE() << "seed " << Seed << ": " << Failure << "\nshrunk to " << Short.size()
                  << " steps: " << Describe(Short) << "\nthat run: " << TModelRun(Seed).Run(Short);
    return;
  }
}
