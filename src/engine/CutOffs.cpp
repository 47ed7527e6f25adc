// The controller's answers cut off midway: a stop, a chat left or a window closed while a reply
// arrived. The answer left (or its question, when none came) keeps a mark in the chat's side
// file, shows it again when reopened, and the question alone may be asked again. Leaving while
// a reply arrives asks first.
#include <chrono>

#include "core/IniDocument.h"
#include "engine/ChatController.h"
#include "view/PageText.h"
#include "view/ViewBridge.h"

namespace kestrill {

void TChatController::MarkCutOff(TTurn& ATurn, const std::string& ACutOff) {
  const auto Question = LastQuestionIndex(FChatHistory);
  if (!Question) return;
  const TChatMessage* Answer = nullptr;
  std::size_t ToolCalls = 0;
  for (std::size_t I = *Question + 1; I < FChatHistory.size(); ++I) {
    if (IsModelAnswer(FChatHistory[I])) Answer = &FChatHistory[I];
    if (FChatHistory[I].Role == kRoleAssistant && FChatHistory[I].HasToolCall) ++ToolCalls;
  }
  std::string Id = Answer ? Answer->MsgID : FChatHistory[*Question].MsgID;
  // Only a turn's final answer carries a line: one that came is whole, whatever came after it.
  if (Answer && FAnswerInfos.count(Id)) return;
  TAnswerInfo Info = ATurn.Answerer.value_or(TAnswerInfo{});
  Info.Usage = ATurn.UsageSoFar();
  if (ATurn.IsAgent()) {
    Info.ToolCalls = static_cast<int>(ToolCalls);
    Info.Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - ATurn.Started).count();
  }
  Info.CutOff = ACutOff;
  if (!Answer && FOtherAnswer && FOtherAnswer->Pending &&
      FOtherAnswer->QuestionId == FChatHistory[*Question].MsgID) {
    // A regeneration stopped before it answered gives the old answer back; what the attempt
    // cost was paid all the same.
    if (!Info.Usage.Known) return;
    Id = CreateChatMessage(kRoleModel, "").MsgID;
    FSpentIds.insert(Id);
  }
  FAnswerInfos[Id] = std::move(Info);
}

bool TChatController::MayLeaveReply() {
  if (!FTurn || !FConfig.Read(keys::AskLeavingReply, true)) return true;
  bool DontAsk = false;
  const bool Leave = FDialogs.ConfirmWithCheck("답변을 받는 중입니다. 멈추고 나갈까요?",
                                               "다시 묻지 않기", DontAsk);
  // Ticked with No, the user stays; only a leave that was meant is not asked about again.
  if (Leave && DontAsk) {
    try {
      FConfig.Write(keys::AskLeavingReply, false);
    } catch (const EIniFileException& E) {
      FDialogs.AlaramMessage(std::string("설정을 저장할 수 없습니다: ") + E.what());
    }
  }
  return Leave;
}

void TChatController::DrawCutOff(IChatView& AView, const TChatMessage& AMessage, bool ALast) {
  auto It = FAnswerInfos.find(AMessage.MsgID);
  if (It == FAnswerInfos.end() || It->second.CutOff.empty()) return;
  const bool IsQuestion = AMessage.Role == kRoleUser;
  AddMessageToWeb(AView, CutOffNote(It->second.CutOff, !IsQuestion), "", false, "");
  if (IsQuestion)
    AView.EvaluateJavaScript("markCutOff(" + EscapeForJS(AMessage.MsgID) + ", " +
                             (ALast ? "true" : "false") + ");");
}

bool TChatController::RetryCutQuestion(const std::string& AMsgId) {
  if (FTurn || !FPageLoaded || !FControls.SendEnabled() || FChatHistory.empty()) return false;
  const TChatMessage& Last = FChatHistory.back();
  if (Last.MsgID != AMsgId || Last.Role != kRoleUser) return false;
  auto It = FAnswerInfos.find(AMsgId);
  if (It == FAnswerInfos.end() || It->second.CutOff.empty()) return false;
  // What the cut-off attempt cost stays in the chat's total.
  if (It->second.Usage.Known) {
    const std::string Spent = CreateChatMessage(kRoleModel, "").MsgID;
    FAnswerInfos[Spent] = It->second;
    FSpentIds.insert(Spent);
  }
  FAnswerInfos.erase(It);
  FControls.SetSendEnabled(false);
  if (FFiles.State == cfsOpen) FFiles.State = cfsModified;
  DrawConversation();  // the note and the retry go
  BeginTurn(AMsgId);
  return true;
}

TAnswerInfos TChatController::ChatAnswerInfos() const {
  TAnswerInfos Mine;  // an answer deleted from the chat loses its line
  auto Take = [&](const std::string& AId, bool AReplaced) {
    auto It = FAnswerInfos.find(AId);
    if (It == FAnswerInfos.end()) return;
    TAnswerInfo& Info = Mine[AId] = It->second;
    Info.Replaced = Info.Replaced || AReplaced;
  };
  for (const TChatMessage& M : FChatHistory) Take(M.MsgID, false);
  for (const std::string& Id : FSpentIds) Take(Id, false);
  // The other version of a regenerated answer, kept a step back, was paid for too.
  if (FOtherAnswer)
    for (const TChatMessage& M : FOtherAnswer->Tail) Take(M.MsgID, true);
  return Mine;
}

}  // namespace kestrill
