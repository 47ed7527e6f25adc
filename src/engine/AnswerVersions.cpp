// The controller's "다시 생성" and the switch between the answer's two versions: the last answer
// made again, the one it replaced kept a step back until the next turn, and the line of what the
// chat's tokens came to.
#include <algorithm>

#include "core/TextUtil.h"
#include "engine/ChatController.h"

namespace kestrill {
namespace {

// What the last question got: its turn's last message of text from the model.
const TChatMessage* LastAnswerOf(const TChatHistory& AHistory) {
  const auto Question = LastQuestionIndex(AHistory);
  if (!Question) return nullptr;
  for (std::size_t I = AHistory.size(); I-- > *Question + 1;)
    if (IsModelAnswer(AHistory[I])) return &AHistory[I];
  return nullptr;
}

// The messages after the question at AQuestion, taken out of AHistory.
TChatHistory TakeTurnAfter(TChatHistory& AHistory, std::size_t AQuestion) {
  const auto Tail = AHistory.begin() + static_cast<std::ptrdiff_t>(AQuestion) + 1;
  TChatHistory Out(std::make_move_iterator(Tail), std::make_move_iterator(AHistory.end()));
  AHistory.erase(Tail, AHistory.end());
  return Out;
}

// Whether the chat's last question is AQuestionId.
bool LastQuestionIs(const TChatHistory& AHistory, const std::string& AQuestionId) {
  const auto Question = LastQuestionIndex(AHistory);
  return Question && AHistory[*Question].MsgID == AQuestionId;
}

}  // namespace

TPriceTable TChatController::Prices() const {
  return ParsePriceTable(FConfig.Read(keys::PriceTable, std::string()),
                         FConfig.Read(keys::WonPerDollar, 0.0));
}

void TChatController::RegenerateAnswer(const std::string& AAnswerId) {
  if (FTurn || !FPageLoaded || !FControls.SendEnabled()) return;
  const TChatMessage* Last = LastAnswerOf(FChatHistory);
  if (!Last || Last->MsgID != AAnswerId) return;  // only the last answer is made again
  const std::size_t Question = *LastQuestionIndex(FChatHistory);  // the answer's
  FOtherAnswer = TOtherAnswer{FChatHistory[Question].MsgID, TakeTurnAfter(FChatHistory, Question)};
  FFiles.State = FFiles.FileName.empty() ? cfsNew : cfsModified;
  FControls.SetSendEnabled(false);
  DrawConversation();
  // The question as it stands, attachment and all, answered by the mode and provider chosen now.
  BeginTurn(FChatHistory[Question].MsgID);
}

bool TChatController::KeepOldAnswerIfNoNew() {
  if (!FOtherAnswer || !FOtherAnswer->Pending) return false;
  FOtherAnswer->Pending = false;
  if (!LastQuestionIs(FChatHistory, FOtherAnswer->QuestionId)) {
    FOtherAnswer.reset();
    return false;
  }
  if (LastAnswerOf(FChatHistory)) return false;  // the new answer came: the old one waits
  // Nothing came to take its place: the answer the user had is back as it was. What the failed
  // turn left (tool calls without an answer) goes.
  TakeTurnAfter(FChatHistory, *LastQuestionIndex(FChatHistory));
  std::move(FOtherAnswer->Tail.begin(), FOtherAnswer->Tail.end(), std::back_inserter(FChatHistory));
  FOtherAnswer.reset();
  // A save during the turn wrote the chat without it.
  if (FFiles.State == cfsOpen) FFiles.State = cfsModified;
  DrawConversation();
  return true;
}

void TChatController::SwapOtherAnswer(const std::string& AAnswerId, bool AToOld) {
  if (FTurn || !FOtherAnswer || FOtherAnswer->Pending) return;
  // Each way leads one way only: a second click that arrives before the page is drawn anew
  // must not bring back the version the user just left.
  if (FOtherAnswer->ShowingOld == AToOld) return;
  const TChatMessage* Last = LastAnswerOf(FChatHistory);
  if (!Last || Last->MsgID != AAnswerId || !LastQuestionIs(FChatHistory, FOtherAnswer->QuestionId))
    return;
  TChatHistory Shown = TakeTurnAfter(FChatHistory, *LastQuestionIndex(FChatHistory));
  std::move(FOtherAnswer->Tail.begin(), FOtherAnswer->Tail.end(), std::back_inserter(FChatHistory));
  FOtherAnswer->Tail = std::move(Shown);
  FOtherAnswer->ShowingOld = !FOtherAnswer->ShowingOld;
  // The file holds the answer shown, as a reopened chat would show it.
  FFiles.State = FFiles.FileName.empty() ? cfsNew : cfsModified;
  SaveAndRedraw();
}

void TChatController::ShowLastAnswerParts(IChatView& AView, bool AFreshPage) {
  const TChatMessage* Last = FTurn ? nullptr : LastAnswerOf(FChatHistory);
  std::string Versions;
  if (Last && FOtherAnswer && !FOtherAnswer->Pending &&
      LastQuestionIs(FChatHistory, FOtherAnswer->QuestionId))
    Versions = FOtherAnswer->ShowingOld ? "old" : "new";
  // Told only when it changed: most turns end with nothing new to say here.
  if (AFreshPage) FShownLastAnswer.clear();
  const std::string Shown = Last ? Last->MsgID + "\n" + Versions : std::string();
  if (Shown != FShownLastAnswer) {
    AView.ShowLastAnswer(Last ? Last->MsgID : std::string(), Versions);
    FShownLastAnswer = Shown;
  }
  // The chat's tokens, under its last answer: every answer paid for, shown or not.
  const TChatMessage* Final = nullptr;
  for (const TChatMessage& M : FChatHistory)
    if (IsModelAnswer(M)) Final = &M;
  if (!Final) return;
  const TAnswerInfos Paid = ChatAnswerInfos();
  std::vector<const TAnswerInfo*> Infos;
  for (const auto& [Id, Info] : Paid) Infos.push_back(&Info);
  if (std::string Line = ChatUsageLine(Infos, Prices()); !Line.empty())
    AView.ShowChatUsage(Final->MsgID, Line);
}

}  // namespace kestrill
