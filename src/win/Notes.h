// What the Windows program tells the user outside any window: errors in a message box and in
// Kestrill.log in the data folder (%LOCALAPPDATA%\Kestrill when that cannot be written), and
// notes shown once.
#pragma once

#include <string>
#include <string_view>

namespace kestrill {

// Appends a dated line to the log; a log that cannot be written is left alone.
void LogLine(std::string_view AText);

// Logs AText and shows it in a message box (returns when the user has closed it): for errors
// that end the program.
void ShowError(std::string_view AText);

// Logs AText and shows it in a message box on a thread of its own: for errors the program goes
// on after, so that the engine's thread never waits on the user.
void ShowErrorAside(std::string_view AText);

// Shows AText in a message box on a thread of its own, unless the note named AName was shown
// to this user before.
void ShowNoteOnce(std::wstring_view AName, std::string AText);

}  // namespace kestrill
