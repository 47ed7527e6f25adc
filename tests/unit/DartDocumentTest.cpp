// Reading a DART filing: sections with titles, paragraphs and tables from DART's markup (its
// entities, EUC-KR filings), the parts holding the words asked for, and every hostile archive
// or document ending in a Korean result, against a server on 127.0.0.1.
#include <gtest/gtest.h>

#include "DartFixtures.h"
#include "FakeHttpServer.h"
#include "tools/DartDocument.h"
#include "tools/XmlStream.h"

using namespace kestrill;
using namespace kestrill::testing;

namespace {

// Fourteen digits, the length and shape the tool demands of a receipt number. The archive fixtures
// name their entries after it, and the plain number plus .xml is the main document.
const char kReceipt[] = "20240105000123";

// A supply contract as DART writes one: a cover, the contract's table with its unit line.
const std::string kSupplyContract =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<DOCUMENT xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
    "<DOCUMENT-NAME ACODE=\"00760\">단일판매ㆍ공급계약체결</DOCUMENT-NAME>"
    "<COMPANY-NAME AREGCIK=\"01160363\">에코프로비엠</COMPANY-NAME>"
    "<BODY><P>본 공시는&cr;자율공시입니다 &amp; 정정</P>"
    "<SECTION-1><TITLE ATOC=\"Y\">단일판매ㆍ공급계약 체결</TITLE>"
    "<P>(단위 : 원)</P>"
    "<TABLE><TBODY>"
    "<TR><TD>1. 판매ㆍ공급계약 내용</TD><TE>양극재 공급계약</TE></TR>"
    "<TR><TD>2. 계약내역</TD><TD>계약금액(원)</TD><TE>43,800,000,000,000</TE></TR>"
    "<TR><TD/><TD>최근 매출액(원)</TD><TE>5,357,600,000,000</TE></TR>"
    "<TR><TD>3. 계약기간</TD><TU>2024-01-01</TU><TU>2028-12-31</TU></TR>"
    "</TBODY></TABLE></SECTION-1></BODY></DOCUMENT>";

// An annual report's opening sections, nested as DART nests them.
const std::string kAnnualReport =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><DOCUMENT><DOCUMENT-NAME>사업보고서</DOCUMENT-NAME>"
    "<COMPANY-NAME>카카오</COMPANY-NAME><BODY>"
    "<SECTION-1><TITLE>I. 회사의 개요</TITLE>"
    "<SECTION-2><TITLE>1. 회사의 개요</TITLE><P>당사는 1995년 2월 16일 "
    "설립되었습니다.</P></SECTION-2>"
    "<SECTION-2><TITLE>2. 회사의 연혁</TITLE><P>2014년 합병</P></SECTION-2></SECTION-1>"
    "<SECTION-1><TITLE>II. 사업의 내용</TITLE><P>(단위 : 백만원)</P><TABLE><TR><TH>구분</TH>"
    "<TH>2023년</TH></TR><TR><TD>플랫폼</TD><TD>3,788,800</TD></TR></TABLE></SECTION-1>"
    "</BODY></DOCUMENT>";

// GoogleTest builds a new fixture object for every test, so each gets its own server and routes.
// The environment variables belong to the whole process, so they are set before a call and removed
// afterwards.
class DartDocumentTest : public ::testing::Test {
 protected:
  TFakeHttpServer Server;
  void SetUp() override {
    setenv("KESTRILL_DART_URL", Server.BaseUrl().c_str(), 1);
    // The viewer address is expected back, unchanged, in the link line of the result.
    setenv("KESTRILL_DART_VIEWER_URL", "http://viewer.test", 1);
  }
  // Runs while Server still exists. Without the unset, later tests in this process would inherit
  // the address of a server that is gone.
  void TearDown() override {
    unsetenv("KESTRILL_DART_URL");
    unsetenv("KESTRILL_DART_VIEWER_URL");
  }
  // Installs the archive as the route's answer before asking, so one test can call this again with
  // another archive. Empty words mean no search: the text then runs from the first part.
  std::string Ask(const std::string& AZip, const std::string& AWords = "") {
    Server.SetRoute("/api/document.xml", {200, AZip, "application/zip"});
    return GetDARTDocument("key", kReceipt, AWords);
  }
};

}  // namespace

TEST(DartDocumentReaderTest, SectionsParagraphsAndTablesAsRows) {
  const TDartDocument D = ReadDartDocument(kSupplyContract);
  EXPECT_EQ(D.Name, "단일판매ㆍ공급계약체결");
  EXPECT_EQ(D.Company, "에코프로비엠");
  // The markup has one SECTION-1 but two sections come back: text in BODY before any section is
  // collected under the title 표지.
  ASSERT_EQ(D.Sections.size(), 2u);
  EXPECT_EQ(D.Sections[0].Title, "표지");
  // The entity &cr; becomes a space and &amp; a plain ampersand; the paragraph ends in CRLF.
  EXPECT_EQ(D.Sections[0].Text, "본 공시는 자율공시입니다 & 정정\r\n");
  EXPECT_EQ(D.Sections[1].Title, "단일판매ㆍ공급계약 체결");
  // TD, TE and TU all count as cells. The empty TD still takes its place, so the row of 최근 매출액
  // starts with a blank cell and its label stays in the second column, under 계약금액.
  EXPECT_EQ(D.Sections[1].Text,
            "(단위 : 원)\r\n| 1. 판매ㆍ공급계약 내용 | 양극재 공급계약 |\r\n| 2. 계약내역 | "
            "계약금액(원) | 43,800,000,000,000 |\r\n|  | 최근 매출액(원) | 5,357,600,000,000 |\r\n"
            "| 3. 계약기간 | 2024-01-01 | 2028-12-31 |\r\n");

  // Four titles go in and three come out: the outer "I. 회사의 개요" has no text outside its two
  // subsections and is dropped, while "II. 사업의 내용" has a paragraph and a table of its own.
  const TDartDocument R = ReadDartDocument(kAnnualReport);
  std::vector<std::string> Titles;
  for (const auto& S : R.Sections) Titles.push_back(S.Title);
  EXPECT_EQ(Titles,
            (std::vector<std::string>{"1. 회사의 개요", "2. 회사의 연혁", "II. 사업의 내용"}))
      << "a section holding only subsections has nothing of its own to show";
}

TEST(DartDocumentReaderTest, ANameNestedInTheOtherIsReadWithoutACrash) {
  // Found by fuzzing: the outer name's end came after the inner one had handed its field back.
  const TDartDocument D = ReadDartDocument(
      "<DOCUMENT><DOCUMENT-NAME>공시<COMPANY-NAME> 에코프로비엠 </COMPANY-NAME></DOCUMENT-NAME>"
      "<P>본문</P></DOCUMENT>");
  // The outer name keeps what came before the inner element, and the inner one loses the spaces
  // around it. Neither text leaks into the other.
  EXPECT_EQ(D.Name, "공시");
  EXPECT_EQ(D.Company, "에코프로비엠");
  ASSERT_EQ(D.Sections.size(), 1u);
  EXPECT_EQ(D.Sections[0].Text, "본문\r\n");
}

TEST(DartDocumentReaderTest, KoreanLegacyFilingsReadDeclaredOrNot) {
  const std::string Euc = "\xBB\xEF\xBC\xBA\xC0\xFC\xC0\xDA\x20\xB0\xF8\xB1\xDE\xB0\xE8\xBE\xE0";
  // Encoding declared, a declaration without an encoding, and no declaration at all. XML defaults
  // to UTF-8 in the last two, so the reader has to notice by itself that the bytes are something
  // else.
  for (const std::string& Head : {std::string("<?xml version=\"1.0\" encoding=\"euc-kr\"?>"),
                                  std::string("<?xml version=\"1.0\"?>"), std::string()}) {
    SCOPED_TRACE(Head);
    // The first eight bytes are four characters of two bytes each, so the cut falls between
    // characters.
    const TDartDocument D = ReadDartDocument(Head + "<DOCUMENT><COMPANY-NAME>" + Euc.substr(0, 8) +
                                             "</COMPANY-NAME><P>" + Euc + "</P></DOCUMENT>");
    EXPECT_EQ(D.Company, "삼성전자");
    ASSERT_EQ(D.Sections.size(), 1u);
    EXPECT_EQ(D.Sections[0].Text, "삼성전자 공급계약\r\n");
  }
}

TEST_F(DartDocumentTest, TheFilingWithTheWordsAskedForAndItsLink) {
  // The attachment is put first in the archive on purpose. The contents line still starts with the
  // sections of the main document, and those of the attachment follow with its document name in
  // front of each title.
  const std::string Zip =
      MakeZip({TZipFixtureEntry(std::string(kReceipt) + "_00760.xml", kAnnualReport),
               TZipFixtureEntry(std::string(kReceipt) + ".xml", kSupplyContract)});
  const std::string Text = Ask(Zip, "계약금액");
  EXPECT_EQ(Server.LastRequest().Query, std::string("crtfc_key=key&rcept_no=") + kReceipt);
  // rfind with position 0 compared to 0 means "starts with". It fixes the header, the link, the
  // numbered contents and the match count, and leaves the rest of the table open. Contents list
  // all five parts, though only part 2 holds the word and is printed.
  EXPECT_EQ(
      Text.rfind("[DART 공시 원문] 단일판매ㆍ공급계약체결 · 에코프로비엠 (접수번호 "
                 "20240105000123)\r\n  링크: http://viewer.test/dsaf001/main.do?rcpNo="
                 "20240105000123\r\n목차: 1. 표지 | 2. 단일판매ㆍ공급계약 체결 | 3. 사업보고서 "
                 "› 1. 회사의 개요 | 4. 사업보고서 › 2. 회사의 연혁 | 5. 사업보고서 › II. "
                 "사업의 내용\r\n찾는 낱말(계약금액)이 든 부분: 1개\r\n\r\n[2. 단일판매ㆍ공급계약 "
                 "체결]\r\n(단위 : 원)\r\n",
                 0),
      0u)
      << Text;
  // This year stands in the text of part 3, which lacks the word asked for, so only the title of
  // that part may appear.
  EXPECT_EQ(Text.find("1995년"), std::string::npos);
  // Without words: from the start, every part while the length allows.
  EXPECT_NE(
      Ask(Zip).find("[5. 사업보고서 › II. 사업의 내용]\r\n(단위 : 백만원)\r\n| 구분 | 2023년 |"),
      std::string::npos);
}

TEST_F(DartDocumentTest, ALongFilingIsCutAtTheLimitAndSaysSo) {
#ifdef _WIN32
  // GTEST_SKIP returns from the test, so nothing below it runs on Windows.
  GTEST_SKIP() << "Wine's XmlLite refuses text of more than about 4,000 characters in one node "
                  "(and was seen to stall on many); the system's own reads them";
#endif
  std::string Body = "<?xml version=\"1.0\"?><DOCUMENT><DOCUMENT-NAME>사업보고서</DOCUMENT-NAME>";
  // Forty sections of 3,000 characters make 120,000 in all, enough to pass the limit partway
  // through the list.
  for (int I = 0; I < 40; ++I)
    Body += "<SECTION-1><TITLE>부분 " + std::to_string(I) + "</TITLE><P>" + std::string(3000, 'x') +
            "</P></SECTION-1>";
  const std::string Text =
      Ask(MakeZip({TZipFixtureEntry(std::string(kReceipt) + ".xml", Body + "</DOCUMENT>")}));
  // The header, the contents line and the closing notes come on top of the limited text; the extra
  // 3,000 bytes leave room for them.
  EXPECT_LT(Text.size(), kMaxDocumentText + 3000);
  EXPECT_NE(Text.find("…(길이 제한으로 이하 생략)"), std::string::npos) << Text.substr(0, 400);
  // Only the end of the sentence is matched, because the number of parts left out depends on the
  // limit.
  EXPECT_NE(Text.find("개 부분은 싣지 못했습니다"), std::string::npos);
}

TEST_F(DartDocumentTest, ServiceRefusalsAndBadReceiptNumbers) {
  struct TCase {
    const char* Name;
    TCannedResponse Answer;
    std::string Expected;
  };
  // The first two refusals arrive with HTTP 200, so the body and not the status has to reveal
  // them, whether it is JSON or XML. The third body is neither a refusal nor an archive, and then
  // the status is all there is to report.
  const TCase Cases[] = {
      {"no such file (JSON)",
       {200, R"({"status":"014","message":"파일이 존재하지 않습니다."})"},
       "DART API 오류: 파일이 존재하지 않습니다. (코드: 014)"},
      {"bad key (XML)",
       {200, "<result><status>010</status><message>등록되지 않은 키입니다.</message></result>",
        "application/xml"},
       "DART API 오류: 등록되지 않은 키입니다. (코드: 010)"},
      {"maintenance page",
       {503, "<html>점검</html>", "text/html"},
       "DART 공시 원문 응답을 해석할 수 없습니다 (HTTP 503)."},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Server.SetRoute("/api/document.xml", C.Answer);
    EXPECT_EQ(GetDARTDocument("key", kReceipt, ""), C.Expected);
  }
  const std::size_t Before = Server.RequestCount();
  // Empty, too short, the right length with a letter in it, and fourteen digits followed by an
  // extra query parameter. The last would change the request if it were pasted into the address.
  for (const char* Bad : {"", "2024", "2024010500012x", "20240105000123&x=1"})
    EXPECT_EQ(GetDARTDocument("key", Bad, ""),
              "접수번호는 공시 검색 결과의 14자리 숫자입니다 (예: 20240105000123).");
  // An unchanged count shows that the number is refused before any request goes out.
  EXPECT_EQ(Server.RequestCount(), Before);
}

TEST_F(DartDocumentTest, HostileFilingsEndInAKoreanResult) {
  // Opening tags only, never closed: the reader has to stop at its depth limit instead of going on
  // to the end.
  std::string Deep = "<?xml version=\"1.0\"?>";
  for (int I = 0; I < 100000; ++I) Deep += "<SECTION-1>";
  const std::string Name = std::string(kReceipt) + ".xml";
  struct TCase {
    const char* Name;
    std::string Zip;
    std::string Expected;  // in the result
  };
  // SaySize writes a false size into the archive. The two directions differ: 4 MB stated as 1,024
  // bytes is caught while inflating, whereas 200 MB stated for a seven-byte entry is refused on
  // the stated size alone.
  const TCase Cases[] = {
      {"a ZIP bomb (4 MB of zeros stated as 1 KB)",
       MakeZip({TZipFixtureEntry(Name, std::string(4 << 20, '\0')).SaySize(1024)}),
       "공시 원문을 읽을 수 없습니다: 압축 파일 오류: 파일이 적힌 크기보다 크게 풀립니다."},
      {"an entry that lies about its size",
       MakeZip({TZipFixtureEntry(Name, "<a/>", false).SaySize(3)}),
       "공시 원문을 읽을 수 없습니다: 압축 파일 오류: 파일 크기가 맞지 않습니다."},
      {"XML nested 100,000 deep", MakeZip({TZipFixtureEntry(Name, Deep)}), kXmlTooDeepText},
      {"a 200 MB table", MakeZip({TZipFixtureEntry(Name, "<TABLE>").SaySize(200u << 20)}),
       "공시 원문을 읽을 수 없습니다: 압축 파일 오류: 파일 하나가 너무 큽니다"},
      {"entities declared to expand",
       MakeZip({TZipFixtureEntry(Name, "<!DOCTYPE d [<!ENTITY a \"aaaa\">]><d>&a;&a;</d>")}),
       kXmlDoctypeText},
      {"an undeclared encoding of bytes that are no text",
       MakeZip({TZipFixtureEntry(Name, "<P>\xFF\xFE\x80\x81</P>")}),
       "공시 원문"},  // read as replacement characters (Wine's XmlLite refuses them: also fine)
      {"not XML at all", MakeZip({TZipFixtureEntry(Name, "<<<>>>")}),
       "XML 문서를 해석할 수 없습니다"},
      {"no documents in the archive", MakeZip({TZipFixtureEntry("readme.txt", "x")}),
       "공시 원문을 읽을 수 없습니다. 문서가 없습니다."},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Text = Ask(C.Zip);
    // A search and not an equality, since several expected texts are only the beginning of the
    // message.
    EXPECT_NE(Text.find(C.Expected), std::string::npos) << Text;
  }
}
