// One small reading interface over the system's XML parser (expat on Linux, XmlLite on
// Windows): elements and text handed to a handler as they are read, with the depth and the
// size of the document bounded and no document type, entity or external reference processed.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string_view>

namespace kestrill {

// What() is a Korean sentence saying why the document could not be read.
class EXmlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IXmlHandler {
 public:
  virtual ~IXmlHandler() = default;
  virtual void StartElement(std::string_view AName) = 0;
  virtual void EndElement(std::string_view AName) = 0;
  // Character data in UTF-8, possibly in several pieces for one text node.
  virtual void Text(std::string_view AText) = 0;
};

struct TXmlLimits {
  std::size_t MaxDepth = 64;
  std::size_t MaxBytes = std::size_t{64} << 20;
};

// Reads AText (UTF-8 unless its declaration names an encoding the parser knows). Throws
// EXmlError for a malformed, too deep or too large document, or one with a document type; what
// the handler throws passes through.
void ReadXml(std::string_view AText, IXmlHandler& AHandler, const TXmlLimits& ALimits = {});

// The Korean sentences both parsers' errors use.
inline constexpr char kXmlTooDeepText[] = "XML 문서의 중첩이 너무 깊습니다.";
inline constexpr char kXmlTooLargeText[] = "XML 문서가 너무 큽니다.";
inline constexpr char kXmlDoctypeText[] = "문서 형식 선언(DOCTYPE)이 있는 XML은 읽지 않습니다.";

}  // namespace kestrill
