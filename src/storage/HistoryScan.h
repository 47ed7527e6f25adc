// Reading a chat file in our own layout straight into messages, without building a document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "storage/HistoryFile.h"

namespace kestrill {

struct THistoryScan {
  THistoryRead History;
  std::string FirstPrompt;  // what FirstPromptOf gives for the same text
};

// AText (after its byte order mark) read as the general reader would read it and
// ReadHistoryDocument would take it apart, for files of the shape our writer makes: one array
// of objects whose members are strings, true, false or null, with the file escapes. nullopt
// for anything else (other values, \u escapes, raw tabs or line breaks in strings, invalid
// text): that text is left to the general reader, which decides it exactly.
std::optional<THistoryScan> ScanHistoryText(std::string_view AText, bool AKeepToolMessages);

}  // namespace kestrill
