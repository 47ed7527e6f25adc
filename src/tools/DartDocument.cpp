/*
 * Downloads one DART filing as a ZIP and turns its XML documents into a bounded Korean text. Each
 * document is converted to UTF-8, has its entities rewritten, and is then streamed through a
 * handler that collects titled sections of lines. The answer has a heading, a table of contents
 * across all documents, and the sections that hold the wanted words, or the leading ones when none
 * does. Limits apply at each stage: download, ZIP entries, markup, kept text and shown text. A
 * document that fails to parse is reported after the answer and does not stop the others.
 */
#include "tools/DartDocument.h"

#include <algorithm>

#include "core/Endpoints.h"
#include "core/HttpClient.h"
#include "core/JsonPath.h"
#include "core/TextEncoding.h"
#include "core/TextUtil.h"
#include "tools/ToolHttp.h"
#include "tools/XmlStream.h"
#include "tools/ZipArchive.h"

namespace kestrill {
namespace {

// What one filing may bring: an annual report is a few MB of markup.
constexpr std::size_t kMaxFilingBytes = std::size_t{48} << 20;
// Serves both as the ZIP entry limit and as the size check in ReadDartDocument, which can also be
// called without a ZIP.
constexpr std::uint64_t kMaxDocumentBytes = std::uint64_t{32} << 20;
// Text kept of one document, whatever its size: far more than an answer shows.
constexpr std::size_t kMaxKeptText = std::size_t{4} << 20;
constexpr std::size_t kMaxDocumentDepth = 256;
// Sections past this count are still searched and can be shown; only their titles are missing from
// the contents line.
constexpr std::size_t kMaxTocEntries = 60;

bool StartsWithNoCase(std::string_view A, std::string_view B) {
  return A.size() >= B.size() && ToLowerAscii(A.substr(0, B.size())) == ToLowerAscii(B);
}

// The encoding the declaration names, in lower case ("" when none).
std::string DeclaredEncoding(std::string_view ABytes) {
  // Without a declaration at the very start there is nothing to read; the caller removes a byte
  // order mark first for this reason.
  if (!StartsWithNoCase(ABytes, "<?xml")) return "";
  const std::string Head =
      ToLowerAscii(ABytes.substr(0, std::min<std::size_t>(ABytes.size(), 200)));
  const std::size_t End = Head.find("?>");
  const std::size_t At = Head.find("encoding");
  // An "encoding" after the closing "?>" belongs to the document's content and does not count.
  if (At == std::string::npos || At > End) return "";
  const std::size_t Quote = Head.find_first_of("\"'", At);
  if (Quote == std::string::npos) return "";
  // Looks for the same quote character that opened the value, so both quote styles work:
  // encoding='EUC-KR' gives "euc-kr".
  const std::size_t Close = Head.find(Head[Quote], Quote + 1);
  return Close == std::string::npos ? "" : Head.substr(Quote + 1, Close - Quote - 1);
}

// UTF-8 text with a declaration saying so: DART's older filings are EUC-KR, declared or not.
std::string AsUtf8(std::string_view ABytes) {
  if (ABytes.substr(0, 3) == "\xEF\xBB\xBF") ABytes.remove_prefix(3);
  const std::string Declared = DeclaredEncoding(ABytes);
  const bool Korean = Declared == "euc-kr" || Declared == "ks_c_5601-1987" || Declared == "cp949" ||
                      Declared == "x-windows-949" || Declared == "ms949";
  // A declared Korean code page wins even if the bytes would pass as UTF-8. Otherwise valid UTF-8
  // is kept as it is, and anything else is taken as the legacy code page, whatever was declared.
  std::string Text = !Korean && IsValidUtf8(ABytes) ? std::string(ABytes) : LegacyToUtf8(ABytes);
  if (StartsWithNoCase(Text, "<?xml")) {
    const std::size_t End = Text.find("?>");
    // The bytes are UTF-8 by now, so an old declaration such as EUC-KR would make the parser
    // decode them wrongly.
    if (End != std::string::npos)
      Text.replace(0, End + 2, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  }
  return Text;
}

// '#' is included so that numeric references such as &#160; are recognised as names.
bool NameChar(char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '#';
}

// DART's own entities (&cr;, &nbsp;) and bare ampersands made into what an XML parser reads.
std::string PlainEntities(const std::string& AText) {
  std::string Out;
  Out.reserve(AText.size());
  for (std::size_t I = 0; I < AText.size(); ++I) {
    if (AText[I] != '&') {
      Out += AText[I];
      continue;
    }
    // J stops on the first character that cannot belong to a name; if that is not ';', the name
    // stays empty and the ampersand counts as bare.
    std::size_t J = I + 1;
    while (J < AText.size() && J - I <= 10 && NameChar(AText[J])) ++J;
    const std::string Name =
        J < AText.size() && AText[J] == ';' ? AText.substr(I + 1, J - I - 1) : "";
    const std::string Lower = ToLowerAscii(Name);
    if (Lower == "amp" || Lower == "lt" || Lower == "gt" || Lower == "quot" || Lower == "apos" ||
        (Name.size() > 1 && Name[0] == '#')) {
      Out += "&" + Name + ";";
    } else if (Lower == "cr" || Lower == "br") {
      Out += "\n";
    } else if (!Name.empty()) {
      Out += " ";  // &nbsp; and the like
    } else {
      Out += "&amp;";
      // Skips the jump below, so the characters after a bare ampersand are still copied.
      continue;
    }
    // J is at the ';', and the loop's own increment steps past it.
    I = J;
  }
  return Out;
}

// A run of white space becomes one space, written only once another character follows, so both
// ends come out trimmed: " a \n b " gives "a b".
std::string Collapse(std::string_view AText) {
  std::string Out;
  bool Space = false;
  for (char C : AText) {
    if (C == ' ' || C == '\t' || C == '\r' || C == '\n') {
      Space = !Out.empty();
      continue;
    }
    if (Space) Out += ' ';
    Space = false;
    Out += C;
  }
  return Out;
}

// Builds a TDartDocument from parser events. Text goes to one place at a time, in this order:
// document or company name, section title, table cell, running line. Sections form a flat list: a
// nested SECTION- element starts a new entry, and its end only flushes, so later text stays with
// the last entry.
class TDocumentReader : public IXmlHandler {
 public:
  TDartDocument Doc;

  void StartElement(std::string_view AName) override {
    // The first element of a document opens a section whatever its name, so Sections.back() is
    // valid for all text that follows. Text ahead of the first SECTION- element lands in the "표지"
    // section.
    if (AName.substr(0, 8) == "SECTION-" || Doc.Sections.empty()) {
      if (AName.substr(0, 8) == "SECTION-") {
        // Must come before the new section is added, or pending text would move into it.
        Flush();
        Doc.Sections.push_back({});
        FWantTitle = true;
      } else {
        Doc.Sections.push_back({"표지", ""});
      }
    }
    // Just the first TITLE of a section names it; the text of later ones is read as body text.
    if (AName == "TITLE" && FWantTitle) FInTitle = true;
    if (AName == "DOCUMENT-NAME") FField = &Doc.Name;
    if (AName == "COMPANY-NAME") FField = &Doc.Company;
    if (AName == "TR") FRow.clear();
    if (AName == "TD" || AName == "TE" || AName == "TH" || AName == "TU") {
      // While a cell is open its text collects in FCell, so paragraph tags inside the cell do not
      // break the row.
      FInCell = true;
      FCell.clear();
    }
    if (AName == "P" || AName == "TABLE") Flush();
  }
  void EndElement(std::string_view AName) override {
    if (AName == "TITLE" && FInTitle) {
      FInTitle = FWantTitle = false;
      Doc.Sections.back().Title = Collapse(Doc.Sections.back().Title);
    }
    // A name nested in the other's (or closed twice) finds its field already handed back.
    if ((AName == "DOCUMENT-NAME" || AName == "COMPANY-NAME") && FField) {
      *FField = Collapse(*FField);
      FField = nullptr;
    }
    if ((AName == "TD" || AName == "TE" || AName == "TH" || AName == "TU") && FInCell) {
      FInCell = false;
      FRow.push_back(Collapse(FCell));
    }
    if (AName == "TR") {
      std::string Line;
      // Cells "매출액" and "100" give the line "| 매출액 | 100 |". An empty cell keeps its place, so
      // columns stay aligned.
      for (const std::string& Cell : FRow) Line += (Line.empty() ? "| " : " | ") + Cell;
      if (!FRow.empty()) Append(Line + " |");
      FRow.clear();
    }
    if (AName == "P" || AName == "TABLE" || AName.substr(0, 8) == "SECTION-") Flush();
  }
  void Text(std::string_view AText) override {
    if (FField) {
      // The size is tested before appending, here and below, so these caps are approximate: the
      // last piece may run past them.
      if (FField->size() < 1000) FField->append(AText);
    } else if (FInTitle) {
      if (Doc.Sections.back().Title.size() < 1000) Doc.Sections.back().Title.append(AText);
    } else if (FInCell) {
      if (FCell.size() < 4000) FCell.append(AText);
    } else {
      if (FLine.size() < 64000) FLine.append(AText);
    }
  }
  // Ends the running line and stores it if anything but white space is in it. It is public because
  // the last line must be flushed after parsing.
  void Flush() {
    const std::string Line = Collapse(FLine);
    FLine.clear();
    if (!Line.empty()) Append(Line);
  }

 private:
  void Append(const std::string& ALine) {
    // A line that would pass the limit is left out whole, never cut, and marks the document as
    // truncated.
    if (FKept + ALine.size() > kMaxKeptText) {
      Doc.Truncated = true;
      return;
    }
    // The extra two bytes are the line ending added below.
    FKept += ALine.size() + 2;
    Doc.Sections.back().Text += ALine + "\r\n";
  }

  // Points at Doc.Name or Doc.Company while that element is open, and is null otherwise.
  std::string* FField = nullptr;
  bool FWantTitle = false, FInTitle = false, FInCell = false;
  std::string FLine, FCell;
  std::vector<std::string> FRow;
  std::size_t FKept = 0;
};

std::vector<std::string> WordsOf(const std::string& AWords) {
  std::vector<std::string> Out;
  std::string Word;
  // The added space closes the last word, so no separate step is needed after the loop.
  for (char C : AWords + " ") {
    if (C == ' ' || C == ',' || C == '\t') {
      if (!Word.empty()) Out.push_back(ToLowerAscii(Word));
      Word.clear();
    } else {
      Word += C;
    }
  }
  return Out;
}

// Cut at a character boundary.
std::string Head(const std::string& AText, std::size_t ABytes) {
  // Past this test ABytes is a valid index. The loop then steps back over UTF-8 continuation
  // bytes: cutting the six bytes of "가나" at 4 moves back to 3 and keeps "가".
  if (AText.size() <= ABytes) return AText;
  while (ABytes > 0 && (static_cast<unsigned char>(AText[ABytes]) & 0xC0) == 0x80) --ABytes;
  return AText.substr(0, ABytes);
}

// Explains a reply that is not a ZIP. The status and message are read from JSON if the body is a
// JSON object, else from XML tags found by plain search: <status>013</status> gives "013". Without
// a status only the HTTP code is reported.
std::string RefusalText(const std::string& ABody, long AStatus) {
  std::string Status, Message;
  if (auto Doc = ParseJson(ABody); Doc && Doc->is_object()) {
    Status = JsonPathTextOr(*Doc, "status", "");
    Message = JsonPathTextOr(*Doc, "message", "");
  } else {
    for (const auto& [Tag, Into] :
         {std::pair<const char*, std::string*>{"status", &Status}, {"message", &Message}}) {
      const std::string Open = std::string("<") + Tag + ">", Close = std::string("</") + Tag + ">";
      const std::size_t From = ABody.find(Open), To = ABody.find(Close);
      if (From != std::string::npos && To != std::string::npos && To > From)
        *Into = Trim(
            ABody.substr(From + Open.size(), std::min<std::size_t>(To - From - Open.size(), 300)));
    }
  }
  if (!Status.empty())
    return "DART API 오류: " + SanitizeUtf8(Message) + " (코드: " + SanitizeUtf8(Status) + ")";
  return "DART 공시 원문 응답을 해석할 수 없습니다 (HTTP " + std::to_string(AStatus) + ").";
}

}  // namespace

// The order matters: decoding comes first, then entities, then parsing, because the entity step
// scans for ASCII characters and the parser expects UTF-8.
TDartDocument ReadDartDocument(std::string_view ABytes) {
  if (ABytes.size() > kMaxDocumentBytes) throw EXmlError(kXmlTooLargeText);
  const std::string Text = PlainEntities(AsUtf8(ABytes));
  TDocumentReader Reader;
  // Twice the input limit is passed because the text can grow on the way: a bare '&' takes five
  // bytes, and a two-byte Hangul syllable takes three in UTF-8.
  ReadXml(Text, Reader, {kMaxDocumentDepth, std::size_t{kMaxDocumentBytes} * 2});
  Reader.Flush();
  auto& S = Reader.Doc.Sections;
  // Runs before untitled sections are numbered, so those numbers count only the sections that
  // remain.
  S.erase(std::remove_if(S.begin(), S.end(),
                         // a section holding only subsections has nothing of its own
                         [](const TDocumentSection& X) { return X.Text.empty(); }),
          S.end());
  for (std::size_t I = 0; I < S.size(); ++I)
    if (S[I].Title.empty()) S[I].Title = "제목 없는 부분 " + std::to_string(I + 1);
  // Doc is a member of a local object, so without std::move it would be copied.
  return std::move(Reader.Doc);
}

std::string DocumentText(const std::vector<TDartDocument>& ADocuments, const std::string& AWords,
                         const std::string& AReceiptNo) {
  // One section's position among all documents. Its index in All, plus one, is the number shown
  // both in the contents and above the section's text.
  struct TPlace {
    std::size_t Doc, Section;
    std::string Title;
  };
  std::vector<TPlace> All;
  for (std::size_t D = 0; D < ADocuments.size(); ++D)
    for (std::size_t S = 0; S < ADocuments[D].Sections.size(); ++S)
      All.push_back({D, S,
                     (D == 0 || ADocuments[D].Name.empty() ? "" : ADocuments[D].Name + " › ") +
                         ADocuments[D].Sections[S].Title});
  // Needs at least one document; GetDARTDocument returns earlier when there is none.
  const TDartDocument& Main = ADocuments.front();
  std::string Out =
      "[DART 공시 원문] " + (Main.Name.empty() ? std::string("(문서명 없음)") : Main.Name) +
      (Main.Company.empty() ? "" : " · " + Main.Company) + " (접수번호 " + AReceiptNo +
      ")\r\n  링크: " + EndpointUrl(TService::DartViewer, "/dsaf001/main.do?rcpNo=") +
      QueryValue(AReceiptNo) + "\r\n";
  if (All.empty()) return Out + "문서에 읽을 수 있는 본문이 없습니다.";
  Out += "목차:";
  for (std::size_t I = 0; I < All.size() && I < kMaxTocEntries; ++I)
    Out += (I ? " | " : " ") + std::to_string(I + 1) + ". " + All[I].Title;
  if (All.size() > kMaxTocEntries) Out += " | … (모두 " + std::to_string(All.size()) + "개)";
  Out += "\r\n";

  const std::vector<std::string> Words = WordsOf(AWords);
  std::vector<std::size_t> Chosen;
  for (std::size_t I = 0; I < All.size() && !Words.empty(); ++I) {
    const TDocumentSection& S = ADocuments[All[I].Doc].Sections[All[I].Section];
    const std::string Lower = ToLowerAscii(S.Title + "\n" + S.Text);
    // One matching word is enough, in the title or the text. When any section matches, only
    // matching ones are shown, in document order.
    if (std::any_of(Words.begin(), Words.end(),
                    [&](const std::string& W) { return Lower.find(W) != std::string::npos; }))
      Chosen.push_back(I);
  }
  if (!Words.empty())
    Out += Chosen.empty()
               ? "찾는 낱말(" + AWords + ")이 든 부분이 없어 앞부분을 보여 줍니다.\r\n"
               : "찾는 낱말(" + AWords + ")이 든 부분: " + std::to_string(Chosen.size()) + "개\r\n";
  // Reached with no words given as well as with no match; either way the answer starts from the
  // beginning.
  if (Chosen.empty())
    for (std::size_t I = 0; I < All.size(); ++I) Chosen.push_back(I);

  // Used counts section text only, not headings. With sections of 15000, 12000 and 3000 bytes, the
  // first is shown whole, the second is cut at about 5000, and the third is counted as left out.
  std::size_t Used = 0, Shown = 0;
  for (std::size_t I : Chosen) {
    if (Used >= kMaxDocumentText) break;
    const std::string& Text = ADocuments[All[I].Doc].Sections[All[I].Section].Text;
    std::string Piece = Head(Text, kMaxDocumentText - Used);
    const bool Cut = Piece.size() < Text.size();
    Used += Piece.size();
    ++Shown;
    Out += "\r\n[" + std::to_string(I + 1) + ". " + All[I].Title + "]\r\n" + Piece +
           (Cut ? "\r\n…(길이 제한으로 이하 생략)\r\n" : "");
  }
  if (Shown < Chosen.size())
    Out += "\r\n※ 길이 제한으로 " + std::to_string(Chosen.size() - Shown) +
           "개 부분은 싣지 못했습니다. 목차의 제목을 낱말로 넣어 다시 조회하세요.\r\n";
  for (const TDartDocument& D : ADocuments)
    if (D.Truncated) Out += "※ 문서가 너무 길어 앞부분만 읽었습니다.\r\n";
  return Out;
}

std::string GetDARTDocument(const std::string& APIKey, const std::string& AReceiptNo,
                            const std::string& AWords) {
  const std::string Receipt = Trim(AReceiptNo);
  // Exactly 14 digits are let through, which is why Receipt can go into the URL below without
  // QueryValue.
  if (Receipt.size() != 14 || Receipt.find_first_not_of("0123456789") != std::string::npos)
    return "접수번호는 공시 검색 결과의 14자리 숫자입니다 (예: 20240105000123).";
  try {
    THttpClient Client;
    Client.LimitEveryWait(kToolRequestLimit);
    Client.SetBodyLimit(kMaxFilingBytes);
    const THttpResponse Reply =
        Client.Get(EndpointUrl(TService::Dart, "/api/document.xml") +
                   "?crtfc_key=" + QueryValue(APIKey) + "&rcept_no=" + Receipt);
    // DART answers a refused request with a short status message in place of the archive, so this
    // is checked before any ZIP reading.
    if (!LooksLikeZip(Reply.Body)) return RefusalText(Reply.Body, Reply.StatusCode);
    TZipLimits Limits;
    Limits.MaxEntries = 64;
    Limits.MaxEntrySize = kMaxDocumentBytes;
    Limits.MaxTotalSize = std::uint64_t{64} << 20;
    std::vector<TZipEntry> Entries = ListZip(Reply.Body, Limits);
    // The filing itself (named after its receipt number) first, then its attachments.
    std::stable_sort(Entries.begin(), Entries.end(), [&](const TZipEntry& A, const TZipEntry& B) {
      // Compares two truth values, so the entry named by the 14 digits plus four more characters
      // (".xml") sorts first. The stable sort keeps the others in archive order. DocumentText
      // takes its heading from the first document that could be read.
      return (A.Name.rfind(Receipt, 0) == 0 && A.Name.size() == Receipt.size() + 4) >
             (B.Name.rfind(Receipt, 0) == 0 && B.Name.size() == Receipt.size() + 4);
    });
    std::vector<TDartDocument> Documents;
    std::string Problems;
    for (const TZipEntry& E : Entries) {
      // The length test comes first because a shorter name would make the subtraction below wrap
      // around.
      if (ToLowerAscii(E.Name).size() < 4 ||
          ToLowerAscii(E.Name).substr(E.Name.size() - 4) != ".xml")
        continue;
      // Catches markup errors per document. A ZIP error is not caught here and ends the whole
      // answer in the handler below.
      try {
        Documents.push_back(ReadDartDocument(ReadZipEntry(Reply.Body, E)));
      } catch (const EXmlError& X) {
        Problems += "※ " + E.Name + ": " + X.what() + "\r\n";
      }
    }
    if (Documents.empty())
      return "공시 원문을 읽을 수 없습니다." +
             (Problems.empty() ? std::string(" 문서가 없습니다.") : "\r\n" + Problems);
    return DocumentText(Documents, AWords, Receipt) + Problems;
  } catch (const EZipError& E) {
    return std::string("공시 원문을 읽을 수 없습니다: ") + E.what();
  } catch (const std::exception& E) {
    return "통신 또는 파싱 오류: " + std::string(E.what());
  }
}

}  // namespace kestrill
