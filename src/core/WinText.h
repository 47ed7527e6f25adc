// Windows only: UTF-8 (the program's text everywhere) to and from the wide strings of the
// system's API, and the system's own description of an error code.
#pragma once

#include <string>
#include <string_view>

namespace kestrill {

std::wstring WideFromUtf8(std::string_view AUtf8);
std::string Utf8FromWide(std::wstring_view AWide);
// Text in the system's ANSI code page (what cmd.exe and older programs write) as UTF-8.
std::string Utf8FromAnsi(std::string_view ABytes);
// "The system cannot find the file specified." for a Win32 error or HRESULT code, without the
// trailing line break; "오류 N" when the system has no text for it.
std::string WinErrorText(unsigned long ACode);

}  // namespace kestrill
