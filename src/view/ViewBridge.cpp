/*
 * Turns chat events into JavaScript calls that an IChatView runs in its page. Chat and live-reply
 * text goes through EncodeForPage into quotes written here, while ids, file names and JSON go
 * through EscapeForJS, which brings its own quotes; the page's functions depend on which form each
 * argument takes. The IChatView defaults defined here all end in EvaluateJavaScript. ReplayScript
 * packs many scripts into one and ReplayParts unpacks them, both relying on the same framing
 * constants; TReplayBatch sends what it has collected in that form before it navigates.
 */
#include "view/ViewBridge.h"

#include "core/FileHelpers.h"
#include "core/Paths.h"
#include "core/TextUtil.h"
#include "view/PageText.h"

namespace kestrill {
namespace {

// ".PNG" of "C:/x/photo.PNG" as ".png"; "" without an extension.
std::string LowerExtensionOf(const std::string& AFileName) {
  // The caller passes a bare file name, so a dot in a folder name is not taken for the extension.
  auto Dot = AFileName.rfind('.');
  return Dot == std::string::npos ? std::string() : ToLowerAscii(AFileName.substr(Dot));
}

// The identifier goes in as a proper string literal: ids come back from chat files on disk,
// which must not be able to inject script into the page.
std::string ChatCall(bool IsUser, const std::string& AMsgId, const std::string& AText) {
  return std::string("appendChat(") + (IsUser ? "true" : "false") + ", " + EscapeForJS(AMsgId) +
         ", \"" + EncodeForPage(AText) + "\");";
}

}  // namespace

void AddMessageToWeb(IChatView& AView, const std::string& AText, const std::string& AFilePath,
                     bool IsUser, const std::string& AMsgId) {
  // A message with neither text nor file draws nothing.
  if (AText.empty() && AFilePath.empty()) return;
  const char* Role = IsUser ? "user" : "model";
  if (!AFilePath.empty()) {
    std::string Name = FileNameOfPath(AFilePath);
    std::string Ext = LowerExtensionOf(Name);
    if (Ext == ".jpg" || Ext == ".jpeg" || Ext == ".png" || Ext == ".webp") {
      std::string Base64;
      try {
        Base64 = ImageToBase64(AFilePath);
      } catch (const EFileReadError&) {
        // An image that cannot be read is shown like one that is gone: no bubble.
      }
      if (!Base64.empty())
        AView.EvaluateJavaScript(std::string("appendImageMessage('") + Role + "', 'image/" +
                                 Ext.substr(1) + "', '" + Base64 + "');");
    } else {
      // A complete string literal: a quote or apostrophe in a file name cannot break out.
      AView.EvaluateJavaScript(std::string("appendFileMessage('") + Role + "', " +
                               EscapeForJS(Name) + ");");
    }
  }
  // The attachment's script has gone out first, so its bubble precedes the text. With a file and
  // no text this call still runs, with an empty text argument.
  AView.EvaluateJavaScript(ChatCall(IsUser, AMsgId, AText));
}

// Redraws from the history alone: role, id and text of each message, in order, after the page is
// emptied. Attachments are not drawn again here.
void RefreshChatUI(IChatView& AView, const TChatHistory& AHistory) {
  AView.EvaluateJavaScript("clearChat();");
  for (const TChatMessage& M : AHistory)
    AView.EvaluateJavaScript(ChatCall(M.Role == kRoleUser, M.MsgID, M.Text));
}

// Returns the script instead of running it, leaving the caller to choose when and where it runs.
// Encoding the whole label turns the emoji, the Hangul and any quote in the tool name into plain
// ASCII.
std::string ToolFinishedScript(const std::string& AMsgId, const std::string& AToolName) {
  return "markToolDone(" + EscapeForJS(AMsgId) + ", \"" +
         EncodeForPage("🛠️ [" + AToolName + "] 완료") + "\");";
}

void IChatView::MarkNotSent(const std::string& AMsgId) {
  EvaluateJavaScript("markNotSent(" + EscapeForJS(AMsgId) + ");");
}

void IChatView::ShowAnswerInfo(const std::string& AMsgId, const std::string& AText) {
  EvaluateJavaScript("setAnswerInfo(" + EscapeForJS(AMsgId) + ", " + EscapeForJS(AText) + ");");
}

void IChatView::ShowLastAnswer(const std::string& AMsgId, const std::string& AVersions) {
  EvaluateJavaScript("setLastAnswer(" + EscapeForJS(AMsgId) + ", " + EscapeForJS(AVersions) +
                     ");");
}

void IChatView::ShowChatUsage(const std::string& AMsgId, const std::string& AText) {
  EvaluateJavaScript("setChatUsage(" + EscapeForJS(AMsgId) + ", " + EscapeForJS(AText) + ");");
}

void IChatView::ShowSources(const std::string& AMsgId, const std::string& ASourcesJson) {
  // The JSON travels as a string literal, so the page receives text, not an array.
  EvaluateJavaScript("appendSources(" + EscapeForJS(AMsgId) + ", " + EscapeForJS(ASourcesJson) +
                     ");");
}

void IChatView::ShowFigures(const std::string& AMsgId, const std::string& AFiguresJson,
                            const std::string& ASummary) {
  EvaluateJavaScript("markFigures(" + EscapeForJS(AMsgId) + ", " + EscapeForJS(AFiguresJson) +
                     ", " + EscapeForJS(ASummary) + ");");
}

void IChatView::ShowLiveReply(const std::string& AText) {
  EvaluateJavaScript("updateLiveReply(\"" + EncodeForPage(AText) + "\");");
}

void IChatView::RemoveLiveReply() { EvaluateJavaScript("removeLiveReply();"); }

void ClearChatHistory(TChatHistory& AHistory, IChatView& AView) {
  AHistory.clear();
  AView.EvaluateJavaScript(kClearPageScript);
}

namespace {

constexpr std::string_view kReplayHead = "beginReplay();\n";
constexpr std::string_view kReplayEnd = "endReplay();";
constexpr std::string_view kPartHead = "try { ";
// Ends with the line break: a part, being one line, cannot hold it.
constexpr std::string_view kPartTail = " } catch (e) { console.error(e); }\n";

}  // namespace

// The single script "a();" becomes "beginReplay();", then "try { a(); } catch (e) {
// console.error(e); }", then "endReplay();", each on its own line. With a try around each part,
// one that throws is logged and the later parts and endReplay() still run. Parts must hold no line
// break, or ReplayParts may split them in the wrong place.
std::string ReplayScript(const std::vector<std::string>& AScripts) {
  std::size_t Size = kReplayHead.size() + kReplayEnd.size();
  for (const std::string& S : AScripts) Size += kPartHead.size() + S.size() + kPartTail.size();
  std::string Out;
  Out.reserve(Size);
  Out += kReplayHead;
  for (const std::string& S : AScripts) {
    Out += kPartHead;
    Out += S;
    Out += kPartTail;
  }
  Out += kReplayEnd;
  return Out;
}

// The inverse of ReplayScript: nullopt means the text is not in that form, while a batch without
// parts gives an empty list.
std::optional<std::vector<std::string>> ReplayParts(std::string_view AScript) {
  if (!AScript.starts_with(kReplayHead) || !AScript.ends_with(kReplayEnd)) return std::nullopt;
  AScript.remove_prefix(kReplayHead.size());
  AScript.remove_suffix(kReplayEnd.size());
  std::vector<std::string> Parts;
  while (!AScript.empty()) {
    if (!AScript.starts_with(kPartHead)) return std::nullopt;
    // For "a();" the tail is found at 10, after the six characters of the head, so four characters
    // are taken. Braces or a catch inside a part do not end it, because the tail includes the line
    // break.
    const std::size_t Tail = AScript.find(kPartTail, kPartHead.size());
    if (Tail == std::string_view::npos) return std::nullopt;
    Parts.emplace_back(AScript.substr(kPartHead.size(), Tail - kPartHead.size()));
    AScript.remove_prefix(Tail + kPartTail.size());
  }
  return Parts;
}

void TReplayBatch::Navigate(const std::string& AUrl) {
  // Scripts collected so far belong to the page now shown, so they go out before it is replaced.
  Send();
  FTarget.Navigate(AUrl);
}

void TReplayBatch::NavigateToFile(const std::string& APath) {
  Send();
  FTarget.NavigateToFile(APath);
}

void TReplayBatch::Send() {
  if (FScripts.empty()) return;
  const std::string Script = ReplayScript(FScripts);
  // Emptied before the target is called, so if that call throws or leads back here, the same
  // scripts are not sent twice.
  FScripts.clear();
  FTarget.EvaluateJavaScript(Script);
}

}  // namespace kestrill
