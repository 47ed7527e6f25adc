// XmlLite, the system's own pull parser, loaded when first needed (mingw has no import library
// for it); text comes from it in UTF-16 and goes to the handler in UTF-8.
#include <objidl.h>
#include <shlwapi.h>
#include <windows.h>
#include <xmllite.h>

#include <string>

#include "core/TextEncoding.h"
#include "core/WinText.h"
#include "tools/XmlStream.h"

namespace kestrill {
namespace {

using TCreateReader = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);

const IID kIXmlReader = {
    0x7279fc81, 0x709d, 0x4095, {0xb6, 0x3d, 0x69, 0xfe, 0x4b, 0x0d, 0x90, 0x30}};

TCreateReader CreateReaderFunction() {
  static const TCreateReader Create = [] {
    HMODULE Module = LoadLibraryW(L"xmllite.dll");
    return Module ? reinterpret_cast<TCreateReader>(
                        reinterpret_cast<void*>(GetProcAddress(Module, "CreateXmlReader")))
                  : nullptr;
  }();
  return Create;
}

template <class T>
struct TComPtr {
  T* P = nullptr;
  ~TComPtr() {
    if (P) P->Release();
  }
};

std::string Utf8(const WCHAR* AText, UINT ALength) {
  return Utf8FromWide(std::wstring_view(AText, ALength));
}

}  // namespace

void ReadXml(std::string_view AText, IXmlHandler& AHandler, const TXmlLimits& ALimits) {
  if (AText.size() > ALimits.MaxBytes) throw EXmlError(kXmlTooLargeText);
  TCreateReader Create = CreateReaderFunction();
  if (!Create) throw EXmlError("XML 해석기(xmllite.dll)를 불러올 수 없습니다.");
  // UTF-8 goes in as UTF-16 with its byte order mark: Wine's XmlLite decoding UTF-8 itself was
  // seen to spin on some replacement characters.
  std::wstring Wide;
  if (IsValidUtf8(AText)) {
    std::string_view Body = AText;
    if (Body.substr(0, 3) == "\xEF\xBB\xBF") Body.remove_prefix(3);
    if (Body.substr(0, 5) == "<?xml") {
      const std::size_t End = Body.find("?>");
      if (End != std::string_view::npos) Body.remove_prefix(End + 2);
    }
    Wide = L"\xFEFF" + WideFromUtf8(Body);
  }
  TComPtr<IStream> Stream;
  Stream.P = Wide.empty() ? SHCreateMemStream(reinterpret_cast<const BYTE*>(AText.data()),
                                              static_cast<UINT>(AText.size()))
                          : SHCreateMemStream(reinterpret_cast<const BYTE*>(Wide.data()),
                                              static_cast<UINT>(Wide.size() * sizeof(wchar_t)));
  if (!Stream.P) throw EXmlError("XML 문서를 읽을 메모리가 부족합니다.");
  TComPtr<IXmlReader> Reader;
  if (FAILED(Create(kIXmlReader, reinterpret_cast<void**>(&Reader.P), nullptr)) || !Reader.P)
    throw EXmlError("XML 해석기를 만들 수 없습니다.");
  Reader.P->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit);
  Reader.P->SetProperty(XmlReaderProperty_MaxElementDepth, ALimits.MaxDepth + 1);
  if (FAILED(Reader.P->SetInput(Stream.P))) throw EXmlError("XML 문서를 열 수 없습니다.");

  std::size_t Depth = 0;
  XmlNodeType Type;
  HRESULT Hr;
  // Every node takes at least one character: more reads than that means the reader is stuck
  // (Wine's was seen to return one node for ever), and the document is refused instead.
  const std::size_t MaxNodes = AText.size() + 16;
  std::size_t Nodes = 0;
  while ((Hr = Reader.P->Read(&Type)) == S_OK) {
    if (++Nodes > MaxNodes)
      throw EXmlError("XML 문서를 해석할 수 없습니다 (읽기가 끝나지 않습니다).");
    const WCHAR* Value = nullptr;
    UINT Length = 0;
    switch (Type) {
      case XmlNodeType_DocumentType:
        throw EXmlError(kXmlDoctypeText);
      case XmlNodeType_Element: {
        if (++Depth > ALimits.MaxDepth) throw EXmlError(kXmlTooDeepText);
        Reader.P->GetLocalName(&Value, &Length);
        const std::string Name = Utf8(Value, Length);
        const bool Empty = Reader.P->IsEmptyElement();
        AHandler.StartElement(Name);
        if (Empty) {
          --Depth;
          AHandler.EndElement(Name);
        }
        break;
      }
      case XmlNodeType_EndElement:
        --Depth;
        Reader.P->GetLocalName(&Value, &Length);
        AHandler.EndElement(Utf8(Value, Length));
        break;
      case XmlNodeType_Text:
      case XmlNodeType_CDATA:
      case XmlNodeType_Whitespace:
        Reader.P->GetValue(&Value, &Length);
        if (Length) AHandler.Text(Utf8(Value, Length));
        break;
      default:
        break;
    }
  }
  if (FAILED(Hr)) {
    if (Depth >= ALimits.MaxDepth) throw EXmlError(kXmlTooDeepText);
    // A prohibited document type fails the read itself, before any node is seen.
    if (AText.substr(0, 4096).find("<!DOCTYPE") != std::string_view::npos)
      throw EXmlError(kXmlDoctypeText);
    UINT Line = 0;
    Reader.P->GetLineNumber(&Line);
    throw EXmlError("XML 문서를 해석할 수 없습니다 (오류 0x" +
                    [&] {
                      char Hex[16];
                      std::snprintf(Hex, sizeof(Hex), "%08lX", static_cast<unsigned long>(Hr));
                      return std::string(Hex);
                    }() +
                    ", 줄 " + std::to_string(Line) + ")");
  }
}

}  // namespace kestrill
