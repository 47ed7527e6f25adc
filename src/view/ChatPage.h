// The chat page: one self-contained HTML text built into the program, written to the user's
// temp folder and loaded into the view.
#pragma once

#include <string>

#include "view/ChatView.h"

namespace kestrill {

// The page's HTML (UTF-8, without byte order mark).
const std::string& ChatPageHtml();

// The script that hands a loaded page the libraries it does not carry itself (charts, code
// colouring), so that the page loads faster; what needed them before they came is drawn then.
// Holds no "<", so it may also stand inside a <script> element.
const std::string& ChatPageLibrariesScript();

// Writes the page to AFileName as UTF-8 with a byte order mark, replacing any earlier file.
// Throws EFileWriteError when it cannot be written.
void WriteChatPage(const std::string& AFileName);

// "chat_ui.html" in this user's own temp folder.
std::string ChatPageFileName();

// Starts writing the page to ChatPageFileName() on another thread, so that a starting window
// finds it ready instead of waiting for it. The next LoadDefaultHTML takes that write's result.
void StartWritingChatPage();

// Writes the page afresh and navigates the view to it ("file://" + its full path), so every new
// chat starts on an empty page. A view that has the page from memory is only navigated.
void LoadDefaultHTML(IChatView& AView);

}  // namespace kestrill
