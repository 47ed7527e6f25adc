#include "server/McpPaste.h"

#include "core/JsonPath.h"

namespace kestrill {
namespace {

// The same bound as the file itself: a server list is never this large.
constexpr std::size_t kMaxPasteBytes = 1 << 20;

// Finds where a text stops being JSON, building nothing (nlohmann's parser does not recurse).
struct TWhereItFails : nlohmann::json_sax<TJson> {
  std::size_t Offset = 0;
  std::string Token;
  bool Failed = false;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t APosition, const std::string& ALastToken,
                   const nlohmann::detail::exception&) override {
    Failed = true;
    Offset = APosition;
    Token = ALastToken;
    return false;
  }
};

std::string NotJsonText(std::string_view AText) {
  TWhereItFails Where;
  TJson::sax_parse(AText.begin(), AText.end(), &Where);
  std::string Out = "붙여 넣은 내용이 올바른 JSON이 아닙니다";
  if (!Where.Failed) return Out + ".";
  // The parser counts the failing character itself: the place is the one before it.
  Out += ": " + TextPlace(AText, Where.Offset > 0 ? Where.Offset - 1 : 0);
  std::string Token =
      Where.Token.size() > 40 ? Where.Token.substr(Where.Token.size() - 40) : Where.Token;
  std::string Shown;
  for (const char C : Token)
    if (static_cast<unsigned char>(C) >= 0x20) Shown += C;
  if (!Shown.empty() && Shown.size() == Token.size()) Out += " (\"" + Shown + "\" 근처)";
  return Out + ".";
}

}  // namespace

std::string TextPlace(std::string_view AText, std::size_t AOffset) {
  std::size_t Line = 1, Column = 1;
  for (std::size_t I = 0; I < AOffset && I < AText.size(); ++I) {
    const auto C = static_cast<unsigned char>(AText[I]);
    if (C == '\n') {
      ++Line;
      Column = 1;
    } else if ((C & 0xC0) != 0x80 && C != '\r') {
      ++Column;  // a character's first byte
    }
  }
  return std::to_string(Line) + "번째 줄 " + std::to_string(Column) + "번째 글자";
}

TMcpPaste ParseMcpPaste(std::string_view AText) {
  TMcpPaste Out;
  if (AText.size() > kMaxPasteBytes) {
    Out.Problems.push_back("붙여 넣은 내용이 너무 큽니다 (1MB 초과).");
    return Out;
  }
  std::string Why;
  const auto Doc = ParseJson(AText, {}, &Why);
  if (!Doc) {
    Out.Problems.push_back(Why.empty() ? NotJsonText(AText)
                                       : "붙여 넣은 내용을 읽지 않았습니다: " + Why + ".");
    return Out;
  }
  if (!Doc->is_object()) {
    Out.Problems.push_back("붙여 넣은 내용이 JSON 객체({ … })가 아닙니다.");
    return Out;
  }
  // The inner object alone is the servers themselves.
  const TJson Whole = Doc->contains("mcpServers") ? *Doc : TJson{{"mcpServers", *Doc}};
  TMcpConfig Config = ParseMcpConfig(Whole.dump());
  Out.Servers = std::move(Config.Servers);
  for (std::string& P : Config.Problems) {
    // The reader's words are about the file; here they are about what was pasted.
    const std::string File = "mcp.json";
    if (const auto At = P.find(File); At != std::string::npos)
      P.replace(At, File.size(), "붙여 넣은 내용");
    Out.Problems.push_back(std::move(P));
  }
  if (Out.Servers.empty() && Out.Problems.empty())
    Out.Problems.push_back("붙여 넣은 내용에 서버가 없습니다.");
  return Out;
}

}  // namespace kestrill
