/*
 * Parses XML text with expat and passes elements and text to a handler as they are met. ReadXml
 * shares one TState with the C callbacks; a callback that refuses the document or catches a
 * handler's exception records that there and stops the parser. ReadXml then frees the parser and
 * throws what was recorded, so no exception crosses expat's C frames.
 */
#include <expat.h>

#include <exception>
#include <string>

#include "tools/XmlStream.h"

namespace kestrill {
namespace {

struct TState {
  XML_Parser Parser;
  IXmlHandler& Handler;
  std::size_t MaxDepth;
  std::size_t Depth = 0;
  const char* Refusal = nullptr;    // our own reason to stop
  std::exception_ptr HandlerError;  // what the handler threw, thrown again outside the C code
};

void Stop(TState& S, const char* AReason) {
  if (!S.Refusal) S.Refusal = AReason;
  XML_StopParser(S.Parser, XML_FALSE);
}

template <class F>
void Guard(TState& S, F&& AWork) {
  // Expat may still make some callbacks after a stop; the handler must not see them.
  if (S.Refusal || S.HandlerError) return;
  try {
    AWork();
  } catch (...) {
    S.HandlerError = std::current_exception();
    XML_StopParser(S.Parser, XML_FALSE);
  }
}

void OnStart(void* AData, const XML_Char* AName, const XML_Char**) {
  auto& S = *static_cast<TState*>(AData);
  // With MaxDepth 2, a third nested element is refused before the handler hears of it.
  if (++S.Depth > S.MaxDepth) return Stop(S, kXmlTooDeepText);
  Guard(S, [&] { S.Handler.StartElement(AName); });
}

void OnEnd(void* AData, const XML_Char* AName) {
  auto& S = *static_cast<TState*>(AData);
  --S.Depth;
  Guard(S, [&] { S.Handler.EndElement(AName); });
}

void OnText(void* AData, const XML_Char* AText, int ALength) {
  auto& S = *static_cast<TState*>(AData);
  Guard(S, [&] { S.Handler.Text(std::string_view(AText, static_cast<std::size_t>(ALength))); });
}

// A document type could declare entities that expand without end: none is read.
void OnDoctype(void* AData, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  Stop(*static_cast<TState*>(AData), kXmlDoctypeText);
}

}  // namespace

void ReadXml(std::string_view AText, IXmlHandler& AHandler, const TXmlLimits& ALimits) {
  if (AText.size() > ALimits.MaxBytes) throw EXmlError(kXmlTooLargeText);
  XML_Parser Parser = XML_ParserCreate(nullptr);
  if (!Parser) throw EXmlError("XML 해석기를 만들 수 없습니다.");
  TState S{Parser, AHandler, ALimits.MaxDepth, 0, nullptr, nullptr};
  XML_SetUserData(Parser, &S);
  XML_SetElementHandler(Parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(Parser, OnText);
  XML_SetStartDoctypeDeclHandler(Parser, OnDoctype);
  XML_SetParamEntityParsing(Parser, XML_PARAM_ENTITY_PARSING_NEVER);
  // Fed in pieces: expat takes an int length, and a stop is noticed between pieces.
  constexpr std::size_t kPiece = 1 << 20;
  XML_Status Status = XML_STATUS_OK;
  std::size_t At = 0;
  // Runs once even for empty text, so that expat gets its final call and reports the missing root
  // element. A text of 2.5 MiB goes in as 1, 1 and 0.5 MiB, with Last true only for the third.
  do {
    const std::size_t Len = std::min(kPiece, AText.size() - At);
    const bool Last = At + Len == AText.size();
    Status = XML_Parse(Parser, AText.data() + At, static_cast<int>(Len), Last);
    At += Len;
  } while (Status == XML_STATUS_OK && At < AText.size());
  // Built before XML_ParserFree, since code and line come from the parser. A stop from a callback
  // also ends in an error status, so it is left out here.
  std::string Error;
  if (Status != XML_STATUS_OK && !S.Refusal && !S.HandlerError)
    Error = std::string("XML 문서를 해석할 수 없습니다: ") +
            XML_ErrorString(XML_GetErrorCode(Parser)) + " (줄 " +
            std::to_string(XML_GetCurrentLineNumber(Parser)) + ")";
  XML_ParserFree(Parser);
  if (S.HandlerError) std::rethrow_exception(S.HandlerError);
  if (S.Refusal) throw EXmlError(S.Refusal);
  if (!Error.empty()) throw EXmlError(Error);
}

}  // namespace kestrill
