#include "providers/OpenAIMessages.h"

#include "core/Clock.h"
#include "core/Paths.h"
#include "core/TextUtil.h"
#include "providers/AgentInstructions.h"
#include "providers/ToolCallIds.h"

namespace kestrill {
namespace {

TJson TextPart(const std::string& AText) { return {{"type", "text"}, {"text", AText}}; }

// OpenAI reads a PDF itself from a "file" part (its name and a data URL).
TJson PdfFilePart(const TChatMessage& M, TRequestBody& ABody) {
  TJson File = TJson::object();
  File["filename"] = FileNameOfPath(M.AttachedFilePath);
  // The media type can be fixed because AttachmentContent comes here only for messages whose
  // MimeType is exactly "application/pdf".
  File["file_data"] = ABody.Raw("data:application/pdf;base64,", M.ImageBase64);
  TJson Part = TJson::object();
  Part["type"] = "file";
  Part["file"] = std::move(File);
  return Part;
}

// An image goes as a data URL of its own type when it is one OpenAI reads (PNG, JPEG, WEBP,
// non-animated GIF); a PNG labelled JPEG is a wrong claim about its bytes.
TJson ImagePart(const TChatMessage& M, TRequestBody& ABody) {
  const bool Named = M.MimeType == "image/png" || M.MimeType == "image/jpeg" ||
                     M.MimeType == "image/webp" || M.MimeType == "image/gif";
  TJson Url = TJson::object();
  Url["url"] = ABody.Raw("data:" + (Named ? M.MimeType : std::string("image/jpeg")) + ";base64,",
                         M.ImageBase64);
  TJson Part = TJson::object();
  Part["type"] = "image_url";
  Part["image_url"] = std::move(Url);
  return Part;
}

// [text part, attachment part]. The providers that take no files get the attachment as text.
TJson AttachmentContent(const TChatMessage& M, const TMessageListOptions& AOptions,
                        TRequestBody& ABody) {
  TJson Parts = TJson::array();
  // The text part is added even when M.Text is empty, so the attachment is the second element in
  // every case.
  Parts.push_back(TextPart(M.Text));
  switch (AttachmentKindOf(M)) {
    case TAttachmentKind::Image:
      Parts.push_back(AOptions.TextOnly ? TextPart(BuildImageNote(M)) : ImagePart(M, ABody));
      break;
    case TAttachmentKind::Pdf:
      Parts.push_back(AOptions.TextOnly ? TextPart(BuildDocumentBlock(M)) : PdfFilePart(M, ABody));
      break;
    case TAttachmentKind::Text:
      Parts.push_back(TextPart(BuildDocumentBlock(M)));
      break;
  }
  return Parts;
}

// Ollama's "content" is one string: the typed text, then the attachment as text.
std::string OllamaContent(const TChatMessage& M) {
  // ImageBase64 holds the bytes of any attachment, PDFs and text files included, so an empty one
  // means that there is no attachment.
  if (M.ImageBase64.empty()) return M.Text;
  std::string Block =
      AttachmentKindOf(M) == TAttachmentKind::Image ? BuildImageNote(M) : BuildDocumentBlock(M);
  return M.Text.empty() ? Block : M.Text + "\r\n\r\n" + Block;
}

TJson ToolCallElement(const TChatMessage& M, const std::string& AId, bool AIsOllama) {
  TJson Function = TJson::object();
  Function["name"] = M.ToolName;
  if (!AIsOllama) {
    Function["arguments"] = M.ToolArgs;
  } else if (auto Args = ParseJson(M.ToolArgs)) {
    Function["arguments"] = std::move(*Args);
  }
  TJson Call = TJson::object();
  if (AIsOllama) {
    // Ollama's call is its function alone, with the arguments as an object.
    if (!Function.contains("arguments")) Function["arguments"] = TJson::object();
  } else {
    Call["id"] = AId;
    Call["type"] = "function";
  }
  Call["function"] = std::move(Function);
  return Call;
}

TJson UserTextMessage(const char* AText) {
  TJson M = TJson::object();
  M["role"] = "user";
  M["content"] = AText;
  return M;
}

}  // namespace

std::string ChatCompletionsRole(const std::string& ARole) {
  return ARole == kRoleModel ? std::string(kRoleAssistant) : ARole;
}

TJson AddMessages(const TChatHistory& ChatHistory, bool IsOllama) {
  TRequestBody Body;  // no splicing here: the caller gets an ordinary document
  TMessageListOptions Options;
  Options.IsOllama = IsOllama;
  TJson List = AddMessages(ChatHistory, Options, LocalNow(), Body);
  // Serializing with the Body that took the attachments and parsing the result gives a document
  // that no longer depends on Body, which ends with this function.
  return TJson::parse(Body.Serialize(List));
}

TJson ChatCompletionsMessages(const TChatHistory& ChatHistory, const TMessageListOptions& AOptions,
                              TRequestBody& ABody) {
  TMessageListOptions Options = AOptions;
  Options.TextOnly = Options.TextOnly || Options.IsOllama;
  // Calls of another provider may have no id, or one these APIs refuse.
  const TToolCallIds Ids(ChatHistory);
  TJson List = TJson::array();
  std::vector<bool> Sent(ChatHistory.size(), false);
  auto Result = [&](std::size_t AIndex) {
    const TChatMessage& M = ChatHistory[AIndex];
    Sent[AIndex] = true;
    TJson E = TJson::object();
    E["role"] = "tool";
    // Ollama knows a result by the tool's name, the others by the call's id.
    if (Options.IsOllama)
      E["tool_name"] = M.ToolName;
    else
      E["tool_call_id"] = Ids.Of(AIndex);
    E["content"] = ToolResultText(M.ToolName, M.Text);
    List.push_back(std::move(E));
  };
  for (std::size_t I = 0; I < ChatHistory.size(); ++I) {
    const TChatMessage& M = ChatHistory[I];
    if (Sent[I] || HasNothingToSend(M)) continue;
    TJson E = TJson::object();
    E["role"] = ChatCompletionsRole(M.Role);
    if (M.HasToolCall && Options.ToolsAsText) {
      const bool Result = M.Role == kRoleTool;
      const std::string Text = Result ? ToolResultText(M.ToolName, M.Text) : M.Text;
      if (Trim(Text).empty()) continue;
      if (Result) E["role"] = kRoleUser;
      E["content"] = Text;
    } else if (M.HasToolCall) {
      if (M.Role == kRoleAssistant) {
        // The calls of one reply go back as one message, then their results, as the model
        // made them (they are stored as request/result pairs).
        const std::vector<std::size_t> Calls = SameReplyCalls(ChatHistory, I);
        // DeepSeek's thinking models refuse a call without it, even one another provider made.
        if (Options.SendReasoning) E["reasoning_content"] = M.ReasoningContent;
        TJson Elements = TJson::array();
        for (std::size_t C : Calls) {
          Sent[C] = true;
          Elements.push_back(ToolCallElement(ChatHistory[C], Ids.Of(C), Options.IsOllama));
        }
        E["tool_calls"] = std::move(Elements);
        if (Options.IsOllama) E["content"] = "";  // its every message has one
        List.push_back(std::move(E));
        for (std::size_t C : Calls)
          if (auto R = Ids.ResultOf(C); R && !Sent[*R]) Result(*R);
        continue;
      }
      if (M.Role == kRoleTool) {
        Result(I);
        continue;
      }
    } else if (!M.ImageBase64.empty()) {
      if (Options.IsOllama)
        E["content"] = OllamaContent(M);
      else
        E["content"] = AttachmentContent(M, Options, ABody);
    } else {
      E["content"] = M.Text;
    }
    List.push_back(std::move(E));
  }
  return List;
}

TJson AddMessages(const TChatHistory& ChatHistory, const TMessageListOptions& AOptions,
                  const std::tm& ANow, TRequestBody& ABody) {
  TJson List = TJson::array();
  List.push_back(UserTextMessage(kAgentInstructionText.c_str()));
  List.push_back(UserTextMessage(BuildDateLine(ANow).c_str()));
  // The returned list lives until the loop ends, so its elements can be moved out instead of
  // copied.
  for (TJson& E : ChatCompletionsMessages(ChatHistory, AOptions, ABody))
    List.push_back(std::move(E));
  return List;
}

TJson BuildOpenAIPlainRequest(const TChatHistory& ChatHistory, const std::string& AModel,
                              const TMessageListOptions& AOptions, TRequestBody& ABody) {
  TMessageListOptions Options = AOptions;
  Options.ToolsAsText = true;
  TJson Doc = TJson::object();
  Doc["model"] = AModel;
  Doc["messages"] = ChatCompletionsMessages(ChatHistory, Options, ABody);
  return Doc;
}

TJson BuildOllamaPlainRequest(const TChatHistory& ChatHistory, const std::string& AModel) {
  TJson Messages = TJson::array();
  for (const TChatMessage& M : ChatHistory) {
    // Without tools a call has nothing to say; its result goes as text.
    const std::string Content =
        M.Role == kRoleTool ? ToolResultText(M.ToolName, M.Text) : OllamaContent(M);
    // The test is on the composed text, not on M.Text: a file sent without typed words still has
    // its block and stays, while a tool request without text drops out.
    if (Trim(Content).empty()) continue;
    TJson E = TJson::object();
    E["role"] = ChatCompletionsRole(M.Role);
    E["content"] = Content;
    Messages.push_back(std::move(E));
  }
  TJson Doc = TJson::object();
  // Ollama streams by default, in many JSON pieces; the caller parses the body as one document.
  Doc["model"] = AModel;
  Doc["stream"] = false;
  Doc["messages"] = std::move(Messages);
  return Doc;
}

}  // namespace kestrill
