// One saved chat: the conversation as a JSON array of message objects, and what is restored
// from such a file.
#pragma once

#include <string>
#include <string_view>

#include "core/ChatTypes.h"
#include "core/JsonPath.h"
#include "storage/ChatJson.h"

namespace kestrill {

// The whole file text (byte order mark included) for AHistory. An empty conversation gives
// the empty array "[]".
std::string FormatHistoryFile(const TChatHistory& AHistory);

struct THistoryRead {
  // The messages a reopened chat shows, in order: every element that is not a tool result and
  // has text. Attachments come back by path only.
  TChatHistory Messages;
  // Elements that are not messages: not objects, members of a wrong type, or no known role.
  int SkippedBadElements = 0;
};

// ADocument must be an array. AKeepToolMessages keeps the tool requests and results too (for
// export and for showing where an answer's numbers came from).
THistoryRead ReadHistoryDocument(const TJson& ADocument, bool AKeepToolMessages = false);

// The "text" of the first element (the chat's first prompt); "" when there is none.
std::string FirstPromptOf(const TJson& ADocument);

struct THistoryFileRead {
  TJsonFileStatus Status = TJsonFileStatus::Missing;
  THistoryRead History;     // when Ok
  std::string FirstPrompt;  // when Ok: FirstPromptOf the document
  std::string Error;        // Korean, when Broken (a top level that is no array included)
};

// A chat file's text to its messages, with the bounds and rules of ParseChatJsonText and
// ReadHistoryDocument; files in our own layout are read without building a document.
THistoryFileRead ParseHistoryText(std::string_view AText, bool AKeepToolMessages = false);
// The same for the file at APath; AVersion as for ReadChatJsonFile.
THistoryFileRead ReadHistoryFile(const std::string& APath, bool AKeepToolMessages = false,
                                 std::optional<TFileVersion>* AVersion = nullptr);

// The catalogue title of a chat: the first 80 characters of ATextOfFirstMessage (UTF-16 units,
// a CR LF counting as two), on one line (OneLine).
std::string TitleFromText(const std::string& ATextOfFirstMessage);

// AText on one line, as titles are: every run of CR, LF and tab becomes one space, and the
// ends are trimmed.
std::string OneLine(std::string_view AText);

}  // namespace kestrill
