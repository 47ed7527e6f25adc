// Libraries opened when they are first needed rather than when the program starts, so that
// starting the window does not pay for code most sessions never run.
#pragma once

#include <string>

namespace kestrill {

// The library at APath (a bare file name is looked up as the system's loader does), kept open
// for the rest of the run; nullptr when it cannot be opened, with the reason in AError.
void* OpenSharedLibrary(const std::string& APath, std::string& AError);

// The address of AName in ALibrary, or nullptr.
void* SharedLibrarySymbol(void* ALibrary, const char* AName);

// The folder holding the running program, or the empty text when it cannot be told.
std::string ProgramFolder();

}  // namespace kestrill
