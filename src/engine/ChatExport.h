// A chat written out for reading elsewhere: Markdown, with each agent answer's tool calls and
// their results folded under it and charts as tables.
#pragma once

#include <string>

#include "core/ChatTypes.h"
#include "storage/AnswerInfo.h"

namespace kestrill {

// What an export says besides the messages: the chat's date ("2027-01-05 09:30", "" when not
// known), and for each answer which model wrote it and what it cost, from which the models the
// chat used are named under its title.
struct TExportFacts {
  std::string Date;
  TAnswerInfos Answers;
};

// "2027-01-05 09:30" from a time stamp "yyyymmddhhnnss" (or a file named by one); "" otherwise.
std::string ExportDateOf(const std::string& ATimeStampOrPath);
// "ChatGPT gpt-5.4-mini, Claude claude-sonnet-4-6": each model that answered AAll, in the order
// it first did.
std::string ModelsUsed(const TChatHistory& AAll, const TAnswerInfos& AAnswers);

// AAll: the whole conversation, tool requests and results included.
std::string ExportChatMarkdown(const TChatHistory& AAll, const std::string& ATitle,
                               const TExportFacts& AFacts = {});

// The script an exported page draws AAll with, as it stands in its <script> element, and the
// source ("'sha256-…'") by which the page's Content-Security-Policy lets it run. It takes the
// attached images from the page's plain copy of the conversation and then removes that copy.
struct TExportScript {
  std::string Text;
  std::string PolicySource;
};
TExportScript ExportChatScript(const TChatHistory& AAll, const std::string& ATitle,
                               const TExportFacts& AFacts = {});

// One HTML file that needs nothing else: the chat page itself (its styles and libraries inline)
// drawing the conversation when opened, each answer's sources in a fold under it, and each
// chart turned into an image once drawn. With scripts off it shows a plain copy instead: every
// message as escaped text in its own bubble, the sources folded, each chart as a table. Either
// way it starts with the chat's title, date and models, and each answer keeps its line.
std::string ExportChatHtml(const TChatHistory& AAll, const std::string& ATitle,
                           const TExportFacts& AFacts = {});

}  // namespace kestrill
