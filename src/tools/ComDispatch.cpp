/*
 * Reaches COM objects through IDispatch: a ProgID becomes an object, a member name becomes a call,
 * and values are converted between TAutoValue and VARIANT on the way. COM must be initialised on
 * the thread through TComApartment before an object is created, and the objects must be gone
 * before it is destroyed. Ownership rests on destructors, which clear variants and release the
 * interface also when a conversion or call throws. Failed calls become EAutomationError with the
 * COM code described.
 */
#define WIN32_LEAN_AND_MEAN
#include "tools/ComDispatch.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdio>
#include <vector>

#include "core/WinText.h"

namespace kestrill {
namespace {

// The length comes from the BSTR's own prefix, so embedded zero characters do not cut the text. A
// null BSTR counts as an empty string.
std::string FromBstr(BSTR AText) {
  return AText ? Utf8FromWide(std::wstring_view(AText, SysStringLen(AText))) : std::string();
}

// A VARIANT that is always cleared.
struct TVariant {
  // Initialised first because VariantClear reads the type tag. Copying is disabled since two
  // owners would free the same BSTR twice.
  VARIANT V;
  TVariant() { VariantInit(&V); }
  ~TVariant() { VariantClear(&V); }
  TVariant(const TVariant&) = delete;
  TVariant& operator=(const TVariant&) = delete;
};

// AOut must be freshly initialised: an empty value matches no branch and leaves it VT_EMPTY.
void Store(const TAutoValue& AValue, VARIANT& AOut) {
  if (auto* B = std::get_if<bool>(&AValue)) {
    AOut.vt = VT_BOOL;
    AOut.boolVal = *B ? VARIANT_TRUE : VARIANT_FALSE;
  } else if (auto* I = std::get_if<std::int32_t>(&AValue)) {
    AOut.vt = VT_I4;
    AOut.lVal = *I;
  } else if (auto* L = std::get_if<std::int64_t>(&AValue)) {
    AOut.vt = VT_I8;
    AOut.llVal = *L;
  } else if (auto* D = std::get_if<double>(&AValue)) {
    AOut.vt = VT_R8;
    AOut.dblVal = *D;
  } else if (auto* C = std::get_if<char16_t>(&AValue)) {
    // A character value goes as its code in a VT_I4, the form the broker's own samples pass
    // (its objects coerce that to the character they expect).
    AOut.vt = VT_I4;
    AOut.lVal = static_cast<LONG>(*C);
  } else if (auto* S = std::get_if<std::string>(&AValue)) {
    const std::wstring W = WideFromUtf8(*S);
    // If the allocation fails, the variant is a BSTR holding null, which VariantClear accepts
    // while the exception unwinds.
    AOut.vt = VT_BSTR;
    AOut.bstrVal = SysAllocStringLen(W.data(), static_cast<UINT>(W.size()));
    if (!AOut.bstrVal) throw EAutomationError("메모리가 부족합니다.");
  }
}

TAutoValue Load(VARIANT& AValue) {
  switch (AValue.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return std::monostate{};
    case VT_BOOL:
      return AValue.boolVal != VARIANT_FALSE;
    case VT_I1:
      return static_cast<std::int32_t>(AValue.cVal);
    case VT_UI1:
      return static_cast<std::int32_t>(AValue.bVal);
    case VT_I2:
      return static_cast<std::int32_t>(AValue.iVal);
    case VT_UI2:
      return static_cast<std::int32_t>(AValue.uiVal);
    case VT_I4:
    case VT_INT:
      return static_cast<std::int32_t>(AValue.lVal);
    case VT_UI4:
    case VT_UINT:
      // Widened to 64 bits because 4294967295 does not fit an int32.
      return static_cast<std::int64_t>(AValue.ulVal);
    case VT_I8:
      return static_cast<std::int64_t>(AValue.llVal);
    case VT_BSTR:
      return FromBstr(AValue.bstrVal);
    default:
      break;
  }
  // Floating, currency, decimal, dates and anything else: the system's own conversion.
  TVariant Converted;
  // Dates are kept from the numeric conversion, which would succeed and return a count of days;
  // they come back as text. Text is also the fallback for what has no numeric form.
  if (AValue.vt != VT_DATE && SUCCEEDED(VariantChangeType(&Converted.V, &AValue, 0, VT_R8)))
    return Converted.V.dblVal;
  if (SUCCEEDED(VariantChangeType(&Converted.V, &AValue, 0, VT_BSTR)))
    return FromBstr(Converted.V.bstrVal);
  throw EAutomationError("알 수 없는 형식의 값입니다 (VARTYPE " + std::to_string(AValue.vt) + ").");
}

class TComObject final : public IAutomationObject {
 public:
  // Takes over the caller's reference without AddRef, and the destructor gives it back. ADispatch
  // must not be null, since the destructor uses it unchecked.
  TComObject(IDispatch* ADispatch, std::string AProgId)
      : FDispatch(ADispatch), FProgId(std::move(AProgId)) {}
  ~TComObject() override { FDispatch->Release(); }
  TComObject(const TComObject&) = delete;
  TComObject& operator=(const TComObject&) = delete;

  TAutoValue Call(const std::string& AMember, const std::vector<TAutoValue>& AArgs) override {
    std::wstring Name = WideFromUtf8(AMember);
    LPOLESTR Names[] = {Name.data()};
    DISPID Id = 0;
    HRESULT Result = FDispatch->GetIDsOfNames(IID_NULL, Names, 1, LOCALE_USER_DEFAULT, &Id);
    if (FAILED(Result)) Fail(AMember, DescribeComError(Result));

    // IDispatch takes the arguments last to first.
    std::vector<TVariant> Args(AArgs.size());
    // With three arguments, the first goes to slot 2 and the last to slot 0.
    for (std::size_t I = 0; I < AArgs.size(); ++I) Store(AArgs[I], Args[AArgs.size() - 1 - I].V);
    std::vector<VARIANT> Raw;
    Raw.reserve(Args.size());
    // These are shallow copies in the plain array Invoke expects. Args still owns the strings and
    // must outlive the call; clearing Raw as well would free them twice.
    for (TVariant& A : Args) Raw.push_back(A.V);
    DISPPARAMS Params{Raw.empty() ? nullptr : Raw.data(), nullptr, static_cast<UINT>(Raw.size()), 0};

    TVariant Out;
    EXCEPINFO Exception{};
    UINT BadArgument = 0;
    // Both flags are passed because the caller does not say whether the member is a method or a
    // property to read.
    Result = FDispatch->Invoke(Id, IID_NULL, LOCALE_USER_DEFAULT,
                               DISPATCH_METHOD | DISPATCH_PROPERTYGET, &Params, &Out.V, &Exception,
                               &BadArgument);
    if (Result == DISP_E_EXCEPTION) {
      // A server may postpone filling in the details, so this has to run before the description is
      // read.
      if (Exception.pfnDeferredFillIn) Exception.pfnDeferredFillIn(&Exception);
      // Copied before the strings are freed; after an exception they belong to the caller of
      // Invoke.
      std::string Why = FromBstr(Exception.bstrDescription);
      SysFreeString(Exception.bstrSource);
      SysFreeString(Exception.bstrDescription);
      SysFreeString(Exception.bstrHelpFile);
      // A server may fill in neither: scode 0 would read "The operation completed successfully".
      if (Why.empty())
        Why = Exception.scode != 0 ? DescribeComError(Exception.scode)
                                   : "알 수 없는 COM 오류 (wCode " + std::to_string(Exception.wCode) + ")";
      Fail(AMember, Why);
    }
    if (FAILED(Result)) Fail(AMember, DescribeComError(Result));
    // Load copies the result out before Out is cleared on return.
    return Load(Out.V);
  }

 private:
  [[noreturn]] void Fail(const std::string& AMember, const std::string& AWhy) {
    throw EAutomationError(FProgId + "." + AMember + ": " + AWhy);
  }

  IDispatch* FDispatch;
  std::string FProgId;
};

}  // namespace

std::string DescribeComError(long ACode) {
  char Code[16];
  // Prints eight hex digits, as in 0x80040154, the form in which COM codes are usually looked up.
  std::snprintf(Code, sizeof(Code), "0x%08lX", static_cast<unsigned long>(ACode));
  return WinErrorText(static_cast<unsigned long>(ACode)) + " (" + Code + ")";
}

TComApartment::TComApartment() {
  // S_FALSE passes the FAILED test. A thread already set up as multithreaded fails and throws; the
  // destructor then does not run, so no unmatched CoUninitialize follows.
  const HRESULT Result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(Result)) throw EAutomationError("COM 초기화 실패: " + DescribeComError(Result));
}

// S_FALSE (already initialised on this thread) is balanced by this call too.
TComApartment::~TComApartment() { CoUninitialize(); }

std::unique_ptr<IAutomationObject> CreateComObject(const std::string& AProgId) {
  const std::wstring Id = WideFromUtf8(AProgId);
  CLSID Class{};
  HRESULT Result = CLSIDFromProgID(Id.c_str(), &Class);
  if (FAILED(Result))
    throw EAutomationError("'" + AProgId + "' 개체가 등록되어 있지 않습니다: " + DescribeComError(Result));
  IDispatch* Dispatch = nullptr;
  // Allows a server loaded into this process or one running in its own process on this machine.
  Result = CoCreateInstance(Class, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                            IID_IDispatch, reinterpret_cast<void**>(&Dispatch));
  if (FAILED(Result) || !Dispatch)
    throw EAutomationError("'" + AProgId + "' 개체를 만들 수 없습니다: " + DescribeComError(Result));
  return std::make_unique<TComObject>(Dispatch, AProgId);
}

}  // namespace kestrill
