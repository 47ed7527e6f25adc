// Windows only: COM's IDispatch as IAutomationObject: a programmatic identifier to an object,
// TAutoValue to and from VARIANT, a call by member name with the server's own error text. Shared
// by the in-process path (a 32-bit program) and kestrill-broker32.exe (for a 64-bit one).
#pragma once

#include <memory>
#include <string>

#include "tools/Automation.h"

namespace kestrill {

// One single-threaded apartment on the calling thread for the object's lifetime.
class TComApartment {
 public:
  TComApartment();  // throws EAutomationError
  ~TComApartment();
  TComApartment(const TComApartment&) = delete;
  TComApartment& operator=(const TComApartment&) = delete;
};

// The object registered under AProgId, created in this apartment; throws EAutomationError saying
// whether it is not registered or could not be made.
std::unique_ptr<IAutomationObject> CreateComObject(const std::string& AProgId);

// "Class not registered (0x80040154)": the system's text of a failure code, with the code.
std::string DescribeComError(long ACode);

}  // namespace kestrill
