// The text of one DART filing (/api/document.xml: a ZIP of the filing's documents in DART's own
// markup): its sections with their titles, paragraphs and tables as rows of cells, the sections
// holding the words asked for (or the first ones), bounded in length.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrill {

// The most section text one answer carries.
inline constexpr std::size_t kMaxDocumentText = 20000;

struct TDocumentSection {
  std::string Title;
  std::string Text;  // paragraphs and table rows, one per line ("\r\n")
};

struct TDartDocument {
  std::string Name;     // DOCUMENT-NAME
  std::string Company;  // COMPANY-NAME
  std::vector<TDocumentSection> Sections;
  bool Truncated = false;  // more text than we keep of one filing
};

// One document's bytes (UTF-8, or the legacy Korean code page whether declared or not) read
// into sections. Throws EXmlError (Korean) for a document that cannot be read or breaks a limit.
TDartDocument ReadDartDocument(std::string_view ABytes);

// The answer for the model from the documents of one filing, with the sections matching
// AWords (any of them, spaces or commas between) first.
std::string DocumentText(const std::vector<TDartDocument>& ADocuments, const std::string& AWords,
                         const std::string& AReceiptNo);

// get_dart_document: downloads the filing's ZIP and answers with DocumentText. Never throws.
std::string GetDARTDocument(const std::string& APIKey, const std::string& AReceiptNo,
                            const std::string& AWords);

}  // namespace kestrill
