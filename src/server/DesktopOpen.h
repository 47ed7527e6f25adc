// Hands a file to the desktop, which opens it with the program it associates with its kind:
// xdg-open on Linux, the shell's "open" verb on Windows. The program runs on its own, outside
// this process's sockets and session.
#pragma once

#include <string>

namespace kestrill {

// "" once the desktop has the file; otherwise a Korean sentence saying it could not be opened.
// Whether the desktop's program then opened it is not known here (as a shell's open is not).
std::string OpenWithDesktop(const std::string& APath);

// The sentence for a file nothing on this desktop opens.
inline std::string CannotOpenFileText(const std::string& APath) {
  return "다음 파일을 열 수 없습니다. 이 종류의 파일을 여는 프로그램이 설정되어 있는지 "
         "확인하세요.\r\n[" +
         APath + "]";
}

}  // namespace kestrill
