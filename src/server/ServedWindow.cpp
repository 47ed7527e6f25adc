#include "server/ServedWindow.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/PathText.h"
#include "core/Paths.h"
#include "core/SettingsKeys.h"
#include "core/TextUtil.h"
#include "engine/ChatArchive.h"
#include "mcp/McpHub.h"
#include "server/DesktopOpen.h"
#include "server/ServedSettings.h"
#include "server/ServerToken.h"

namespace kestrill {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

// A folder of this run's uploads that only this user may enter.
std::string MakeUploadFolder() {
  fs::path Folder = fs::temp_directory_path() / ("kestrill-uploads-" + RandomHex(8));
  fs::create_directory(Folder);
  fs::permissions(Folder, fs::perms::owner_all, fs::perm_options::replace);
  return Utf8FromPath(Folder);
}

}  // namespace

std::string UploadFileName(std::string_view AName) {
  const std::size_t Slash = AName.find_last_of("/\\");
  if (Slash != std::string_view::npos) AName.remove_prefix(Slash + 1);
  std::string Out;
  for (const char C : AName) {
    const auto U = static_cast<unsigned char>(C);
    if (U < 0x20 || std::string_view("<>:\"|?*").find(C) != std::string_view::npos) continue;
    Out += C;
  }
  while (!Out.empty() && (Out.back() == '.' || Out.back() == ' ')) Out.pop_back();
  if (Out.size() > 200) {
    std::size_t Cut = 200;
    while (Cut > 0 && (static_cast<unsigned char>(Out[Cut]) & 0xC0) == 0x80) --Cut;
    Out.resize(Cut);
  }
  if (Out.empty() || Out == "." || Out == "..") return "첨부";
  return Out;
}

TServedWindow::TServedWindow(TConfig& AConfig, TUiLoop& ALoop, TServerLimits ALimits)
    : FConfig(AConfig),
      FLoop(ALoop),
      FView([this](std::string_view T, ojson F) { Broadcast(T, std::move(F)); }),
      FControls([this](std::string_view T, ojson F) { Broadcast(T, std::move(F)); }),
      FDialogs([this](std::string_view T, ojson F) { Broadcast(T, std::move(F)); }, ALoop),
      FLayout(TServedLayout::Read(AConfig)),
      FUploads(MakeUploadFolder()),
      FMcpTrials(ALoop, [this](int AWindow, const nlohmann::json& ARequest, ojson AResult) {
        AResult["request"] = ARequest;
        if (!FClosed) FServer->Send(AWindow, PageOut("mcpTried", ++FNextId, std::move(AResult)));
      }) {
  FControls.SetFileOpener([this](const std::string& APath) { OpenChatFile(APath); });
  FSearch = std::make_unique<TServedSearch>(
      FLoop, [this](int AWindow, std::string_view AType, ojson AFields) {
        FServer->Send(AWindow, PageOut(AType, ++FNextId, std::move(AFields)));
      });
  FControls.PageSetProvider(std::clamp(FConfig.Read(keys::Selected, 0), 0, 4));
  FControls.PageSetMode(std::clamp(FConfig.Read(keys::Mode, 1), 0, 1));
  FController = std::make_unique<TChatController>(FConfig, FView, FLoop, FDialogs, FControls);
  FControls.SetSettingsOpener([this] { OpenSettingsDialog(); });
  FDialogs.SetEditorFontSize([this] { return FConfig.Read(keys::FontSize, 0.0); });
  FController->WriteInBackground();  // the UI thread must not wait on the disk
  FLoop.Post([this] {
    FController->FormCreate();
    FController->FormShow();
  });
  FServer = std::make_unique<TLocalServer>(*this, ALimits);
}

TServedWindow::~TServedWindow() {
  FMcpTrials.Stop();
  FServer->Stop();
  FController->Shutdown();
}

bool TServedWindow::Close() {
  if (FClosed) return true;
  FClosed = true;
  // Nobody may be there to answer whether to stop a reply (a signal, the last window gone, a
  // shell that closes on its own): the reply is cut and kept, marked so.
  if (!FController->FormCloseQuery(std::chrono::milliseconds(1000), /*AAskFirst=*/false)) {
    FClosed = false;
    return false;
  }
  FController->SettleWrites();
  FConfig.Write(keys::Selected, FControls.ProviderIndex());
  FConfig.Write(keys::Mode, FControls.ModeIndex());
  FLayout.WriteAtClose(FConfig);
  FSearch->Stop();
  FMcpTrials.Stop();
  FServer->Stop();
  std::error_code Ignored;
  fs::remove_all(PathFromUtf8(FUploads), Ignored);
  return true;
}

void TServedWindow::ApplyLook() {
  const TServedLayout Now = TServedLayout::Read(FConfig);
  FLayout.Theme = Now.Theme;
  FLayout.InputPoints = Now.InputPoints;
  FLayout.ChatFontSize = Now.ChatFontSize;
  Broadcast("layout", FLayout.ToJson());
}

void TServedWindow::Broadcast(std::string_view AType, ojson AFields) {
  if (AType == "longTurnEnded" && FHooks.LongTurnEnded)
    FHooks.LongTurnEnded(AFields.value("firstLine", std::string()));
  FServer->Broadcast(PageOut(AType, ++FNextId, std::move(AFields)));
}

void TServedWindow::Refuse(int AWindow, const nlohmann::json& AId, std::string ACode,
                           std::string AText) {
  FServer->Send(AWindow, ErrorReply({AId, std::move(ACode), std::move(AText)}));
}

void TServedWindow::WindowOpened(int AWindow) {
  FLoop.Post([this, AWindow] {
    FWindows.insert(AWindow);
    FDialogs.SetWindowCount(static_cast<int>(FWindows.size()));
    if (FHooks.WindowCountChanged) FHooks.WindowCountChanged(static_cast<int>(FWindows.size()));
    FServer->Send(AWindow, PageOut("state", ++FNextId, FControls.Snapshot()));
    FServer->Send(AWindow, PageOut("layout", ++FNextId, FLayout.ToJson()));
    // A window that comes after the page has loaded sees the chat as the others do (they are
    // drawn the same again).
    if (!FView.AwaitingLoad() && !FClosed) FController->RedrawPage();
    // A dialog waiting for its answer takes this window's input too, so it must show here.
    for (ojson& Request : FDialogs.OpenRequests())
      FServer->Send(AWindow, PageOut("dialog", ++FNextId, std::move(Request)));
  });
}

void TServedWindow::WindowClosed(int AWindow) {
  FLoop.Post([this, AWindow] {
    FWindows.erase(AWindow);
    FMcpTrials.Stop(AWindow);  // its server is not left running for a window that is gone
    FDialogs.SetWindowCount(static_cast<int>(FWindows.size()));
    if (FHooks.WindowCountChanged) FHooks.WindowCountChanged(static_cast<int>(FWindows.size()));
  });
}

void TServedWindow::WindowMessage(int AWindow, std::string AText) {
  auto Read = ReadPageMessage(AText);
  if (auto* Error = std::get_if<TProtocolError>(&Read)) {
    FServer->Send(AWindow, ErrorReply(*Error));
    FServer->MessageHandled(AWindow);
    return;
  }
  FLoop.Post([this, AWindow, Message = std::get<TPageMessage>(std::move(Read))] {
    Handle(AWindow, Message);
    FServer->MessageHandled(AWindow);
  });
}

void TServedWindow::Handle(int AWindow, const TPageMessage& AMessage) {
  const std::string& T = AMessage.Type;
  const nlohmann::json& M = AMessage.Body;
  // What only mirrors the page's own controls, and answers, may come while a dialog is open.
  if (T == "dialogAnswer") {
    // The settings are written from what the answer holds: an OK of another shape is refused
    // and the dialog stays open.
    const long long Dialog = M["dialog"].get<long long>();
    if (FDialogs.KindOf(Dialog) == "settings" && M["ok"].get<bool>()) {
      const std::string Problem =
          M.contains("values") ? SettingsFormProblem(M["values"]) : "설정 값이 없습니다.";
      if (!Problem.empty()) return Refuse(AWindow, AMessage.Id, "bad-field", Problem);
    }
    return FDialogs.Answer(Dialog, M);
  }
  if (T == "setPrompt") return FControls.PageSetPrompt(M["text"].get<std::string>());
  if (T == "setProvider") return FControls.PageSetProvider(M["index"].get<int>());
  if (T == "setMode") return FControls.PageSetMode(M["index"].get<int>());
  // A search changes nothing: it may run while a dialog waits.
  if (T == "searchChats")
    return FSearch->Start(AWindow, M["search"].get<long long>(), M["query"].get<std::string>(),
                          SavedChatsOf(FController->Files()));
  if (FClosed) return Refuse(AWindow, AMessage.Id, "closing", "창이 닫히는 중입니다.");
  if (HandleMcp(AWindow, AMessage)) return;
  if (T == "pageLoaded") {
    // Each window reports its fresh page; the controller hears of the first one.
    if (!FView.AwaitingLoad()) return;
    FView.Loaded();
    return FController->ChatWebBrowserDidFinishLoad();
  }
  // A modal dialog takes the window's input: a command now would run inside it.
  if (FDialogs.Open())
    return Refuse(AWindow, AMessage.Id, "dialog-open", "대화 상자에 먼저 답하세요.");
  TChatController& C = *FController;
  if (T == "btnSendClick") {
    if (M.contains("provider")) FControls.PageSetProvider(M["provider"].get<int>());
    if (M.contains("mode")) FControls.PageSetMode(M["mode"].get<int>());
    FControls.PageSetPrompt(M["prompt"].get<std::string>());
    if (!FControls.SendEnabled())
      return Refuse(AWindow, AMessage.Id, "not-now", "지금은 보낼 수 없습니다.");
    return C.btnSendClick();
  }
  const auto Text = [&](const char* AName) { return M[AName].get<std::string>(); };
  if (T == "StopCommand") return C.StopCommand();
  if (T == "sbSettingClick") return FControls.OpenSettings();
  // A new chat from the page always keeps the chat it leaves.
  if (T == "sbNewChatClick" || T == "NewChat") return C.sbNewChatClick();
  if (T == "MenuSaveChatClick") return C.MenuSaveChatClick();
  if (T == "ActClearHistoryExecute") {
    // The whole conversation goes and there is no undo: only after a yes.
    if (!FDialogs.ConfirmYesNo("대화 내용을 모두 지우시겠습니까?")) return;
    return C.ClearChatHistory();
  }
  if (T == "ClearAttachment") return C.ClearAttachment();
  if (T == "MenuSidebarClick") {
    FLayout.Sidebar = M["shown"].get<bool>();
    return Broadcast("layout", FLayout.ToJson());
  }
  if (T == "setSidebarWidth") {
    if (!FLayout.SetSidebarWidth(M["width"].get<double>()))
      return Refuse(AWindow, AMessage.Id, "bad-field", "사이드바 너비가 맞지 않습니다.");
    return Broadcast("layout", FLayout.ToJson());
  }
  if (T == "stepFontSize") {
    if (!FLayout.StepFontSize(M["step"].get<int>())) return;
    try {
      FConfig.Write(keys::ChatFontSize, FLayout.ChatFontSize);  // kept at once, not only at close
    } catch (const std::exception&) {
      // The size still applies to this run.
    }
    Broadcast("layout", FLayout.ToJson());
    return FControls.ShowStatusMessage("글자 크기 " + std::to_string(FLayout.ChatFontSize) + "px");
  }
  // The page names a chat by its sidebar item: any other path (a file elsewhere the user owns)
  // is no chat of this window, and is neither read into it nor written. ("채팅 파일 열기" says
  // so itself, in the words the user sees.)
  if (T == "ListBoxHistoryChange" || T == "MenuItemReRunClick" || T == "MenuItemEditClick" ||
      T == "MenuItemDeleteClick") {
    const std::string File = Text("file");
    const auto& Items = C.Files().List();
    // "" is no chat chosen, which the command itself answers ("선택된 채팅 파일이 없습니다.").
    if (!File.empty() && std::none_of(Items.begin(), Items.end(),
                                      [&](const TChatFile& E) { return E.FileName == File; }))
      return Refuse(AWindow, AMessage.Id, "bad-field", "목록에 없는 채팅입니다.");
  }
  if (T == "ListBoxHistoryChange") {
    // A list selects the item it was clicked on before it reports the change; every window
    // shows the one selection.
    FControls.SelectHistoryItem(Text("file"));
    return C.ListBoxHistoryChange(Text("file"), Text("title"));
  }
  if (T == "MenuItemReRunClick") return C.MenuItemReRunClick(Text("file"));
  if (T == "MenuItemEditClick") return C.MenuItemEditClick(Text("file"), Text("title"));
  if (T == "MenuItemDeleteClick") return C.MenuItemDeleteClick(Text("file"), Text("title"));
  if (T == "MenuItemOpenClick") return C.MenuItemOpenClick(Text("file"));
  if (T == "restoreChat") return C.RestoreChatClick(Text("file"));
  if (T == "emptyTrash") return C.EmptyTrashClick();
  if (T == "pinChat") return C.PinChatClick(Text("file"), M["pinned"].get<bool>());
  if (T == "ChatWebBrowserShouldStartLoadWithRequest") {
    if (!Text("url").starts_with("chatui://"))
      return Refuse(AWindow, AMessage.Id, "bad-field", "chatui:// 주소가 아닙니다.");
    return C.ChatWebBrowserShouldStartLoadWithRequest(Text("url"));
  }
  Refuse(AWindow, AMessage.Id, "unknown-type", "처리할 수 없는 메시지입니다: " + T);
}

void TServedWindow::OpenSettingsDialog() {
  if (FClosed) return;
#ifdef _WIN32
  constexpr bool kDaishinHere = true;
#else
  constexpr bool kDaishinHere = false;  // the broker's CYBOS Plus runs only on Windows
#endif
  ++FSettingsOpen;
  ojson Values = ReadSettingsForm(FConfig);
  std::string Focus;
  bool Written = false;
  for (;;) {
    auto Answer = FDialogs.AskDialog(
        "settings", ojson{{"values", Values}, {"daishin", kDaishinHere}, {"focus", Focus}});
    if (!Answer) break;
    // Shown again as the user left it: nothing typed is lost to a line or a write refused.
    Values = (*Answer)["values"];
    if (std::string Problem = PriceTableProblem(Values); !Problem.empty()) {
      FDialogs.AlaramMessage(Problem);
      Focus = "edPrices";
      continue;
    }
    try {
      WriteSettingsForm(FConfig, Values);
      Written = true;
      break;
    } catch (const EIniFileException& E) {
      FDialogs.AlaramMessage(std::string("설정을 저장할 수 없습니다.\n") + E.what());
      Focus.clear();
    }
  }
  --FSettingsOpen;
  if (FSettingsOpen == 0) FMcpTrials.Stop();  // the editor went with the dialog
  if (!Written || FClosed) return;
  // The look follows at once; the rest takes effect where it is next read.
  Broadcast(
      "draw",
      ojson{{"calls",
             ojson::array({
                 ojson{{"fn", "setTheme"}, {"args", {FConfig.Read(keys::Theme, "system")}}},
                 ojson{{"fn", "setFontSize"}, {"args", {FConfig.Read(keys::ChatFontSize, 15)}}},
             })}});
  ApplyLook();  // the text size the dialog set is the one the shortcuts step from
  FController->SettingsSaved();
}

bool TServedWindow::HandleMcp(int AWindow, const TPageMessage& AMessage) {
  const std::string& T = AMessage.Type;
  const nlohmann::json& M = AMessage.Body;
  if (!T.starts_with("mcp")) return false;
  // The servers' list is a part of the settings dialog and is reached only through it.
  if (FSettingsOpen == 0) {
    Refuse(AWindow, AMessage.Id, "not-now", "환경설정이 열려 있지 않습니다.");
    return true;
  }
  const auto Text = [&](const char* AName) { return M[AName].get<std::string>(); };
  const auto View = [&] { return McpServersView(FConfig, FController->McpStatus()); };
  if (T == "mcpList") {
    FServer->Send(AWindow, PageOut("mcpServers", ++FNextId, View()));
    return true;
  }
  if (T == "mcpTry" || T == "mcpTryStop" || T == "mcpPaste") {
    HandleMcpTrialOrPaste(AWindow, AMessage);
    return true;
  }
  std::string Problem;
  if (T == "mcpSave")
    Problem = SaveMcpServer(FConfig, M);
  else if (T == "mcpToggle")
    Problem = ToggleMcpServer(Text("name"));
  else if (T == "mcpRemove")
    Problem = RemoveMcpServer(FConfig, Text("name"));
  else if (T == "mcpAllow")
    Problem = AllowMcpServer(FConfig, Text("name"), Text("list"), M["on"].get<bool>());
  else if (T == "mcpCallTimeout")
    Problem = SetMcpCallTimeout(FConfig, M["seconds"].get<int>());
  else
    return false;
  FServer->Send(
      AWindow,
      PageOut("mcpResult", ++FNextId,
              ojson{{"request", AMessage.Id}, {"ok", Problem.empty()}, {"text", Problem}}));
  // Every window showing the list shows it as it is now, changed or not.
  Broadcast("mcpServers", View());
  return true;
}

void TServedWindow::HandleMcpTrialOrPaste(int AWindow, const TPageMessage& AMessage) {
  const std::string& T = AMessage.Type;
  const nlohmann::json& M = AMessage.Body;
  if (T == "mcpTryStop") return FMcpTrials.Stop(AWindow);
  if (T == "mcpPaste") {
    ojson Reply = McpPasteView(M["text"].get<std::string>());
    std::string Problem;
    std::vector<std::string> Added;
    if (M["add"].get<bool>())
      Problem = AddPastedMcpServers(FConfig, M["text"].get<std::string>(), Added);
    Reply["request"] = AMessage.Id;
    Reply["ok"] = Problem.empty();
    Reply["text"] = Problem;
    Reply["added"] = Added;
    FServer->Send(AWindow, PageOut("mcpPasted", ++FNextId, std::move(Reply)));
    if (!Added.empty()) Broadcast("mcpServers", McpServersView(FConfig, FController->McpStatus()));
    return;
  }
  nlohmann::json Fields = M;
  // A trial needs no name yet; the log file does.
  if (Trim(Fields["name"].get<std::string>()).empty()) Fields["name"] = "시험";
  TMcpServerConfig Server;
  if (std::string Problem = McpServerFromFields(Fields, Server); !Problem.empty())
    return Refuse(AWindow, AMessage.Id, "bad-field", Problem);
  const int Seconds = FConfig.Read(keys::McpCallTimeout, 60);
  CheckAndCreateDirectory(std::string(kProductName));  // the log file's folder
  if (!FMcpTrials.Start(AWindow, AMessage.Id, std::move(Server),
                        JoinPath(GetDataPath(), "mcp-trial.log"),
                        std::chrono::seconds(Seconds >= 5 ? Seconds : 60)))
    return Refuse(AWindow, AMessage.Id, "busy",
                  "연결 시험이 이미 진행 중입니다. 끝난 뒤에 다시 누르세요.");
}

std::string TServedWindow::KeepUpload(std::string_view AName, std::string_view ABytes) {
  // Each upload in a folder of its own, so that the name the model is told stays the user's.
  const fs::path Folder = PathFromUtf8(FUploads) / RandomHex(8);
  fs::create_directory(Folder);
  const fs::path File = Folder / PathFromUtf8(UploadFileName(AName));
  std::ofstream Out(File, std::ios::binary);
  Out.write(ABytes.data(), static_cast<std::streamsize>(ABytes.size()));
  if (!Out.flush()) throw std::runtime_error("파일을 저장하지 못했습니다.");
  return Utf8FromPath(File);
}

std::string TServedWindow::Upload(std::string_view AName, std::string_view ABytes) {
  const std::string Name = UploadFileName(AName);
  FLoop.Post([this, Path = KeepUpload(AName, ABytes), Name] {
    if (FClosed || FDialogs.Open()) return;
    if (FController->AttachFile(Path)) FControls.ShowAttachment(Name);
  });
  return ojson{{"ok", true}, {"name", Name}}.dump();
}

std::string TServedWindow::PromptUpload(std::string_view AName, std::string_view ABytes) {
  const std::string Name = UploadFileName(AName);
  FLoop.Post([this, Path = KeepUpload(AName, ABytes)] {
    // The prompt file's command, as the open dialog's choice starts it; its text is in the input
    // box afterwards, so the copy is not kept.
    if (!FClosed && !FDialogs.Open()) FController->OpenPromptFile(Path);
    std::error_code Ignored;
    fs::remove_all(PathFromUtf8(Path).parent_path(), Ignored);
  });
  return ojson{{"ok", true}, {"name", Name}}.dump();
}

void TServedWindow::OpenChatFile(const std::string& APath) {
  TChatFiles& Files = FController->Files();
  bool Listed = false;
  for (const TChatFile& Entry : Files.List())
    Listed = Listed || Files.Resolve(Entry.FileName) == APath;
  std::error_code Ec;
  const bool Plain = fs::is_regular_file(fs::symlink_status(PathFromUtf8(APath), Ec));
  if (!Listed || !Plain || !Files.InDataFolder(APath))
    return FDialogs.AlaramMessage("데이터 폴더의 채팅 파일만 열 수 있습니다.\r\n[" + APath + "]");
  if (std::string Problem = OpenWithDesktop(APath); !Problem.empty())
    FDialogs.AlaramMessage(Problem);
}

}  // namespace kestrill
