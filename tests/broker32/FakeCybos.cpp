// A stand-in for the broker's automation servers, for the helper's end-to-end test: an
// in-process COM server with a hand-written IDispatch, registered under the broker's own
// programmatic identifiers (register-fake-cybos.sh).
//   CpUtil.CpCybos  IsConnect -> 1
//   DsCbo1.StockMst SetInputValue(0, code), BlockRequest, GetHeaderValue(1 | 11 | 12) for
//                   A005930 -> "삼성전자", 80900, 1200; and, for the test only: RaiseError (the
//                   server's own exception with a Korean description), Echo(x) -> x, Hang
//                   (two minutes), Crash (ends the process at once).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <atomic>
#include <cwchar>
#include <string>

namespace {

// {6C0E1A52-3B8E-4F0B-9D1A-5B2C7E4A1001} and ...1002; register-fake-cybos.sh names the same.
const CLSID kCybosClass = {0x6c0e1a52, 0x3b8e, 0x4f0b, {0x9d, 0x1a, 0x5b, 0x2c, 0x7e, 0x4a, 0x10, 0x01}};
const CLSID kStockMstClass = {0x6c0e1a52, 0x3b8e, 0x4f0b, {0x9d, 0x1a, 0x5b, 0x2c, 0x7e, 0x4a, 0x10, 0x02}};

std::atomic<long> GLiving{0};  // objects and factory locks: DllCanUnloadNow

// One row of a member table: a name and the id Invoke switches on. A row whose Name is null ends
// the table, and the lookup loop in GetIDsOfNames relies on it, so a new member goes before that
// row.
struct TMember {
  const wchar_t* Name;
  DISPID Id;
};

// The IUnknown and IDispatch half that both fake objects share; a derived class supplies the name
// table through Members() and the behaviour through Invoke. The constructor and destructor keep
// GLiving in step, so DllCanUnloadNow answers S_FALSE while an object is alive.
class TDispatch : public IDispatch {
 public:
  TDispatch() { ++GLiving; }
  virtual ~TDispatch() { --GLiving; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID AId, void** AOut) override {
    if (!AOut) return E_POINTER;
    if (IsEqualIID(AId, IID_IUnknown) || IsEqualIID(AId, IID_IDispatch)) {
      *AOut = static_cast<IDispatch*>(this);
      // The pointer handed out is a new reference, which the caller gives back with Release.
      AddRef();
      return S_OK;
    }
    *AOut = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++FCount; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the object may be deleted on the next line, after which
    // FCount can no longer be read.
    const ULONG Left = --FCount;
    if (Left == 0) delete this;
    return Left;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* ACount) override {
    // Zero means there is no type information, so a caller has to find members by name through
    // GetIDsOfNames.
    if (ACount) *ACount = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** AInfo) override {
    if (AInfo) *AInfo = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* ANames, UINT ACount, LCID,
                                          DISPID* AIds) override {
    HRESULT Result = S_OK;
    // The loop goes on after an unknown name, so each slot of AIds is filled; one unknown name is
    // enough to make the whole call fail. Case does not matter: "isconnect" finds IsConnect.
    for (UINT I = 0; I < ACount; ++I) {
      AIds[I] = DISPID_UNKNOWN;
      for (const TMember* M = Members(); M->Name; ++M)
        if (_wcsicmp(M->Name, ANames[I]) == 0) AIds[I] = M->Id;
      if (AIds[I] == DISPID_UNKNOWN) Result = DISP_E_UNKNOWNNAME;
    }
    return Result;
  }

 protected:
  virtual const TMember* Members() const = 0;

 private:
  // Starts at 1, the creator's own reference, which CreateInstance drops once QueryInterface has
  // taken one for the caller.
  std::atomic<ULONG> FCount{1};
};

// Answers a call with a 32-bit integer. AOut is null when the caller wants no result, and the call
// still succeeds.
HRESULT ReturnI4(VARIANT* AOut, LONG AValue) {
  if (AOut) {
    AOut->vt = VT_I4;
    AOut->lVal = AValue;
  }
  return S_OK;
}

class TCybos final : public TDispatch {
 public:
  HRESULT STDMETHODCALLTYPE Invoke(DISPID AId, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* AOut,
                                   EXCEPINFO*, UINT*) override {
    if (AId == 1) return ReturnI4(AOut, 1);
    return DISP_E_MEMBERNOTFOUND;
  }

 protected:
  const TMember* Members() const override {
    static const TMember Table[] = {{L"IsConnect", 1}, {nullptr, 0}};
    return Table;
  }
};

class TStockMst final : public TDispatch {
 public:
  HRESULT STDMETHODCALLTYPE Invoke(DISPID AId, REFIID, LCID, WORD, DISPPARAMS* AParams,
                                   VARIANT* AOut, EXCEPINFO* AException, UINT* ABadArgument) override {
    // With two arguments, Arg(0) reads rgvarg[1] and Arg(1) reads rgvarg[0]. Arg does not check
    // its index, so a case that uses it compares Count first.
    const UINT Count = AParams ? AParams->cArgs : 0;
    // Arguments arrive last to first.
    auto Arg = [&](UINT AIndex) -> VARIANT& { return AParams->rgvarg[Count - 1 - AIndex]; };
    switch (AId) {
      case 1: {  // SetInputValue(type, value)
        if (Count != 2) return DISP_E_BADPARAMCOUNT;
        VARIANT Type, Value;
        VariantInit(&Type);
        VariantInit(&Value);
        // Converts into local variants, so the caller's arguments keep their kind, and a type
        // given as the text "0" works like the number 0.
        if (FAILED(VariantChangeType(&Type, &Arg(0), 0, VT_I4)) ||
            FAILED(VariantChangeType(&Value, &Arg(1), 0, VT_BSTR))) {
          if (ABadArgument) *ABadArgument = 0;
          return DISP_E_TYPEMISMATCH;
        }
        // Type 0 is the stock code; other types are accepted and ignored. The value is held back
        // in FCode until BlockRequest.
        if (Type.lVal == 0) FCode.assign(Value.bstrVal, SysStringLen(Value.bstrVal));
        VariantClear(&Value);
        return S_OK;
      }
      case 2:  // BlockRequest
        // GetHeaderValue looks at FRequested, so a code set after this call changes nothing until
        // the next BlockRequest.
        FRequested = FCode;
        return ReturnI4(AOut, 0);
      case 3: {  // GetHeaderValue(type)
        if (Count != 1) return DISP_E_BADPARAMCOUNT;
        VARIANT Type;
        VariantInit(&Type);
        if (FAILED(VariantChangeType(&Type, &Arg(0), 0, VT_I4))) return DISP_E_TYPEMISMATCH;
        if (FRequested != L"A005930" || !AOut) return S_OK;  // VT_EMPTY, as for an unknown code
        if (Type.lVal == 1) {
          AOut->vt = VT_BSTR;
          // The string passes to the caller, who frees it along with the variant.
          AOut->bstrVal = SysAllocString(L"삼성전자");
          return S_OK;
        }
        if (Type.lVal == 11) return ReturnI4(AOut, 80900);
        if (Type.lVal == 12) return ReturnI4(AOut, 1200);
        return S_OK;
      }
      case 4:  // RaiseError
        // DISP_E_EXCEPTION tells the caller to look in EXCEPINFO for the text; the strings put
        // there are the caller's to free.
        if (AException) {
          *AException = EXCEPINFO{};
          AException->scode = E_FAIL;
          AException->bstrSource = SysAllocString(L"DsCbo1.StockMst");
          AException->bstrDescription = SysAllocString(L"조회 한도를 초과했습니다. 잠시 후 다시 시도하세요.");
        }
        return DISP_E_EXCEPTION;
      case 5:  // Echo(x)
        if (Count != 1) return DISP_E_BADPARAMCOUNT;
        // A copy with its own string, so the result outlives the argument it came from.
        return AOut ? VariantCopy(AOut, &Arg(0)) : S_OK;
      case 6:  // Hang
        Sleep(120000);
        return S_OK;
      case 7:  // Crash
        TerminateProcess(GetCurrentProcess(), 3);
        return E_UNEXPECTED;
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 protected:
  const TMember* Members() const override {
    static const TMember Table[] = {{L"SetInputValue", 1}, {L"BlockRequest", 2},
                                    {L"GetHeaderValue", 3}, {L"RaiseError", 4},
                                    {L"Echo", 5},           {L"Hang", 6},
                                    {L"Crash", 7},          {nullptr, 0}};
    return Table;
  }

 private:
  std::wstring FCode;
  std::wstring FRequested;
};

// Makes one kind of object, chosen by the flag given to the constructor. Both instances are
// globals, so QueryInterface hands out the pointer without counting it.
class TFactory final : public IClassFactory {
 public:
  explicit TFactory(bool AStockMst) : FStockMst(AStockMst) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID AId, void** AOut) override {
    if (!AOut) return E_POINTER;
    if (IsEqualIID(AId, IID_IUnknown) || IsEqualIID(AId, IID_IClassFactory)) {
      *AOut = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *AOut = nullptr;
    return E_NOINTERFACE;
  }
  // The two factories are static: counting their references is pointless.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* AOuter, REFIID AId, void** AOut) override {
    if (!AOut) return E_POINTER;
    *AOut = nullptr;
    if (AOuter) return CLASS_E_NOAGGREGATION;
    // The new object starts at count 1. When QueryInterface succeeds the count is 2 and the
    // Release below leaves the caller's 1; when it fails, that Release takes the count to 0 and
    // deletes the object.
    TDispatch* Object = FStockMst ? static_cast<TDispatch*>(new TStockMst) : new TCybos;
    const HRESULT Result = Object->QueryInterface(AId, AOut);
    Object->Release();
    return Result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL ALock) override {
    // A lock counts like a living object, so the library stays loaded with no object in it.
    ALock ? ++GLiving : --GLiving;
    return S_OK;
  }

 private:
  bool FStockMst;
};

TFactory GCybosFactory(false);
TFactory GStockMstFactory(true);

}  // namespace

// Picks the factory by class id; the factory's own QueryInterface then decides whether the
// interface asked for is one it has.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID AClass, REFIID AId,
                                                                          void** AOut) {
  if (IsEqualCLSID(AClass, kCybosClass)) return GCybosFactory.QueryInterface(AId, AOut);
  if (IsEqualCLSID(AClass, kStockMstClass)) return GStockMstFactory.QueryInterface(AId, AOut);
  if (AOut) *AOut = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return GLiving == 0 ? S_OK : S_FALSE;
}
