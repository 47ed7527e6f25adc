/*
 * Fills the settings dialog and the MCP server list as JSON for the page, and writes the page's
 * answers back to the settings file and mcp.json. A settings answer passes SettingsFormProblem,
 * then PriceTableProblem, and only then WriteSettingsForm, which reads the JSON without checking
 * it again. The MCP functions keep nothing between calls: an edit of the list rereads mcp.json,
 * changes the list in memory, writes the whole file and then brings the two allow lists in the
 * settings into line. Failures come back as Korean text, with "" for success, while
 * WriteSettingsForm lets its write errors out as exceptions.
 */
#include "server/ServedSettings.h"

#include <algorithm>
#include <cmath>

#include "core/Config.h"
#include "core/FileIO.h"
#include "core/SettingsKeys.h"
#include "core/TextUtil.h"
#include "mcp/McpConfig.h"
#include "mcp/McpHub.h"
#include "mcp/McpSettings.h"
#include "server/McpPaste.h"
#include "storage/TokenPrices.h"

namespace kestrill {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// The dialog's text fields, in the order they are written. The model defaults are what a send
// uses while none is stored, so the dialog shows a model that answers (OpenAI's chatbot model:
// agent mode's differs).
struct TTextField {
  const TSettingKey<std::string>& Key;
  const char* Default;
  // True for model names, which WriteSettingsForm trims; the other texts are passed on exactly as
  // they came, spaces included.
  bool Model;
};
// Reading, checking and writing the form all walk this table, so a row added here is at once
// shown, required in an answer and written.
const TTextField kTextFields[] = {
    {keys::GeminiKey, "", false},    {keys::GeminiModel, "gemini-3.1-pro-preview", true},
    {keys::OpenAIKey, "", false},    {keys::OpenAIModel, "gpt-5-nano", true},
    {keys::ClaudeKey, "", false},    {keys::ClaudeModel, "claude-sonnet-4-6", true},
    {keys::DeepseekKey, "", false},  {keys::DeepseekModel, "deepseek-chat", true},
    {keys::OllamaURL, "", false},    {keys::OllamaModel, "gemma4:26b", true},
    {keys::WebSearchKey, "", false}, {keys::DARTKey, "", false},
    {keys::KRXKey, "", false},
};

// A stored size outside the range is clamped for display, but an answered one is refused: 50 in
// the file shows as 32, 50 from the page is a problem.
constexpr int kMinFontSize = 10, kMaxFontSize = 32, kDefaultFontSize = 15;
constexpr double kMaxWonPerDollar = 100000;
constexpr const char* kThemes[] = {"system", "light", "dark"};

// Compares the text, not the pointers, since AName is a std::string. Case counts: "Dark" is no
// theme.
bool IsTheme(const std::string& AName) {
  return std::find(std::begin(kThemes), std::end(kThemes), AName) != std::end(kThemes);
}

// The rate as the dialog keeps it: one decimal, within its range.
double RateShown(double ARate) {
  // Comes before the clamp, which lets NaN through and would turn infinity into the maximum rate.
  if (!std::isfinite(ARate)) return 0;
  // Scaling by ten keeps one decimal: 1385.27 becomes 13852.7, rounds to 13853 and gives 1385.3.
  return std::round(std::clamp(ARate, 0.0, kMaxWonPerDollar) * 10) / 10;
}

// The price table one entry a line, as the dialog shows it; the file keeps them on one line.
std::string PriceLines(const std::string& AStored) {
  std::string Lines;
  // Binding the loop to a member of the returned object keeps that whole temporary alive until the
  // loop ends. Entries go through PriceTableText one at a time so that each gets a line of its
  // own.
  for (const TTokenPrice& P : ParsePriceTable(AStored, 0).Prices)
    Lines += PriceTableText({P}) + "\n";
  return Trim(Lines);
}

// The key must be there and hold a string: operator[] on a const object inserts nothing and does
// not check for a missing key. SettingsFormProblem establishes both.
std::string Text(const json& AValues, const TSettingKey<std::string>& AKey) {
  return AValues[std::string(AKey.Key)].get<std::string>();
}

}  // namespace

// Produces exactly the keys SettingsFormProblem demands, with values inside its ranges, so a form
// sent back unchanged is accepted.
ojson ReadSettingsForm(const TConfig& AConfig) {
  ojson Values = ojson::object();
  for (const TTextField& F : kTextFields)
    Values[std::string(F.Key.Key)] = AConfig.Read(F.Key, F.Default);
  Values[std::string(keys::UseDaishin.Key)] = AConfig.Read(keys::UseDaishin, false);
  Values[std::string(keys::Stream.Key)] = AConfig.Read(keys::Stream, false);
  Values[std::string(keys::FigureMarks.Key)] = AConfig.Read(keys::FigureMarks, true);
  // An empty or unknown name in the file is shown as "system"; reading leaves the file alone, and
  // the name is replaced only when the form is written.
  const std::string Theme = AConfig.Read(keys::Theme, "");
  Values[std::string(keys::Theme.Key)] = IsTheme(Theme) ? Theme : "system";
  Values[std::string(keys::ChatFontSize.Key)] =
      std::clamp(AConfig.Read(keys::ChatFontSize, kDefaultFontSize), kMinFontSize, kMaxFontSize);
  Values[std::string(keys::PriceTable.Key)] =
      PriceLines(AConfig.Read(keys::PriceTable, std::string()));
  Values[std::string(keys::WonPerDollar.Key)] = RateShown(AConfig.Read(keys::WonPerDollar, 0.0));
  return Values;
}

std::string SettingsFormProblem(const json& AValues) {
  if (!AValues.is_object()) return "설정 값이 객체가 아닙니다.";
  std::vector<std::string> Known;
  // Records the name as known first, then tests for presence before kind, so AFits is never handed
  // a missing value.
  const auto Need = [&](std::string_view AView, auto AFits) -> std::string {
    const std::string AName(AView);
    Known.push_back(AName);
    const auto At = AValues.find(AName);
    if (At == AValues.end()) return "설정 값이 없습니다: " + AName;
    if (!AFits(*At)) return "설정 값이 맞지 않습니다: " + AName;
    return {};
  };
  const auto IsText = [](const json& V) { return V.is_string(); };
  const auto IsBool = [](const json& V) { return V.is_boolean(); };
  std::string Problem;
  // Once Problem is set, the later checks are skipped, so the first failing field in this order is
  // the one reported.
  for (const TTextField& F : kTextFields)
    if (Problem.empty()) Problem = Need(F.Key.Key, IsText);
  for (std::string_view Name : {keys::UseDaishin.Key, keys::Stream.Key, keys::FigureMarks.Key})
    if (Problem.empty()) Problem = Need(Name, IsBool);
  if (Problem.empty())
    Problem = Need(keys::Theme.Key,
                   [](const json& V) { return V.is_string() && IsTheme(V.get<std::string>()); });
  if (Problem.empty())
    Problem = Need(keys::ChatFontSize.Key, [](const json& V) {
      // The kind is tested first because get would throw on a string. Reading as long long keeps a
      // large number from wrapping into the range: 4294967311 cut to 32 bits would be 15.
      // WriteSettingsForm's get<int> relies on this.
      return V.is_number_integer() && V.get<long long>() >= kMinFontSize &&
             V.get<long long>() <= kMaxFontSize;
    });
  if (Problem.empty()) Problem = Need(keys::PriceTable.Key, IsText);
  if (Problem.empty())
    Problem = Need(keys::WonPerDollar.Key, [](const json& V) {
      // Whole and fractional numbers both pass, 1400 as well as 1400.5.
      return V.is_number() && V.get<double>() >= 0 && V.get<double>() <= kMaxWonPerDollar;
    });
  // Known is complete only when no check was skipped, so the search for unknown names has to wait
  // until here.
  if (!Problem.empty()) return Problem;
  for (const auto& [Name, Value] : AValues.items())
    if (std::find(Known.begin(), Known.end(), Name) == Known.end())
      return "알 수 없는 설정 값입니다: " + Name;
  return {};
}

// Uses the parser WriteSettingsForm uses, but collects the lines it rejects. The writer keeps just
// the parsed prices, so this has to run first for the user to hear of a bad line.
std::string PriceTableProblem(const json& AValues) {
  std::vector<std::string> Bad;
  ParsePriceTable(Text(AValues, keys::PriceTable), 0, &Bad);
  if (Bad.empty()) return {};
  std::string Lines;
  for (const std::string& L : Bad) Lines += "\n  " + L;
  return "토큰 가격표에서 읽을 수 없는 줄이 있습니다:" + Lines +
         "\n\n한 줄에 \"제공자 모델 입력가격 출력가격\" 형식으로 쓰세요 (예: ChatGPT gpt-5-nano "
         "0.05 0.4).";
}

// The keys go to AConfig one after another, so an exception leaves the earlier ones already handed
// over. OpenSettingsDialog then shows the form again, and the next OK goes through all of them
// anew.
void WriteSettingsForm(TConfig& AConfig, const json& AValues) {
  for (const TTextField& F : kTextFields) {
    std::string Value = Text(AValues, F.Key);
    // A model is the name as it stands in the box, picked or typed.
    AConfig.Write(F.Key, F.Model ? Trim(Value) : Value);
  }
  AConfig.Write(keys::UseDaishin, AValues[std::string(keys::UseDaishin.Key)].get<bool>());
  AConfig.Write(keys::Stream, AValues[std::string(keys::Stream.Key)].get<bool>());
  AConfig.Write(keys::FigureMarks, AValues[std::string(keys::FigureMarks.Key)].get<bool>());
  // Written only once chosen: a settings file of a user who never did stays as it was.
  const std::string Theme = AValues[std::string(keys::Theme.Key)].get<std::string>();
  // With nothing stored, "system" writes nothing; with "dark" stored it must be written, or the
  // dark theme would stay.
  if (Theme != "system" || !AConfig.Read(keys::Theme, "").empty())
    AConfig.Write(keys::Theme, Theme);
  const int FontSize = AValues[std::string(keys::ChatFontSize.Key)].get<int>();
  // Compared with the stored value before clamping: 15 with nothing stored writes nothing, while a
  // stored 50, shown as 32, is written as 32.
  if (FontSize != AConfig.Read(keys::ChatFontSize, kDefaultFontSize))
    AConfig.Write(keys::ChatFontSize, FontSize);
  // Parsed and formatted again, so the comparison is between tables in the file's form and not
  // between the dialog's line breaks and the file's single line.
  const std::string Prices =
      PriceTableText(ParsePriceTable(Text(AValues, keys::PriceTable), 0).Prices);
  if (Prices != AConfig.Read(keys::PriceTable, std::string()))
    AConfig.Write(keys::PriceTable, Prices);
  // Rounded as the dialog shows it, so an exact comparison of doubles is enough to tell a changed
  // rate.
  const double Rate = RateShown(AValues[std::string(keys::WonPerDollar.Key)].get<double>());
  if (Rate != AConfig.Read(keys::WonPerDollar, 0.0)) AConfig.Write(keys::WonPerDollar, Rate);
}

namespace {

std::string Lines(const std::vector<std::string>& AItems) {
  std::string Out;
  for (const std::string& I : AItems) Out += I + "\n";
  // The check matters: pop_back on an empty string is undefined.
  if (!Out.empty()) Out.pop_back();
  return Out;
}

// Pairs reads this text back: it splits at the bare separator and trims, so the space in ": " does
// no harm.
std::string PairText(const std::vector<std::pair<std::string, std::string>>& APairs,
                     const char* ASeparator) {
  std::vector<std::string> Out;
  for (const auto& [K, V] : APairs) Out.push_back(K + ASeparator + V);
  return Trim(Lines(Out));
}

std::vector<std::string> SplitLines(const std::string& AText) {
  std::vector<std::string> Out;
  std::size_t Start = 0;
  // Start passes the size only after the last line. "a\n\nb" has size 4: Start 0 gives "a", 2
  // finds an empty line and skips it, 3 gives "b", and 5 ends the loop.
  while (Start <= AText.size()) {
    std::size_t End = AText.find('\n', Start);
    if (End == std::string::npos) End = AText.size();
    if (End > Start) Out.push_back(AText.substr(Start, End - Start));
    Start = End + 1;
  }
  return Out;
}

// "KEY=VALUE" (or "Name: Value") lines; the lines without the separator go to ABad.
std::vector<std::pair<std::string, std::string>> Pairs(const std::string& AText, char ASeparator,
                                                       std::vector<std::string>& ABad) {
  std::vector<std::pair<std::string, std::string>> Out;
  for (const std::string& L : SplitLines(AText)) {
    if (Trim(L).empty()) continue;
    // The first separator splits, so "KEY=a=b" gives "KEY" and "a=b". "KEY=" is accepted with an
    // empty value, but "=a" has no key and is bad.
    const auto At = L.find(ASeparator);
    if (At == std::string::npos || Trim(L.substr(0, At)).empty()) {
      ABad.push_back(Trim(L));
      continue;
    }
    Out.emplace_back(Trim(L.substr(0, At)), Trim(L.substr(At + 1)));
  }
  return Out;
}

// Disabled outranks whatever this run reported. A null AStatus means the run has no report for the
// server, which reads as not started.
std::string StateText(const TMcpServerConfig& AServer, const TMcpServerStatus* AStatus) {
  if (AServer.Disabled) return "꺼짐";
  if (AStatus && AStatus->State == TMcpServerState::Connected) return "연결됨";
  if (AStatus && AStatus->State == TMcpServerState::Failed) return "실패";
  return "시작 전";
}

std::string DetailText(const TMcpServerConfig& AServer, const TMcpServerStatus* AStatus) {
  // This local hides the Text function above. A null AStatus is allowed, as McpPasteView passes
  // one; the branches below test it before reading it.
  std::string Text = AServer.IsHttp() ? AServer.Url : AServer.Command;
  for (const std::string& A : AServer.Args) Text += " " + A;
  Text += "\n\n";
  if (AServer.Disabled) {
    Text += "꺼져 있습니다: 도구를 모델에 주지 않습니다.";
  } else if (!AStatus || AStatus->State == TMcpServerState::NotStarted) {
    Text += "아직 시작하지 않았습니다. 에이전트 모드에서 질문하면 시작합니다.";
  } else if (AStatus->State == TMcpServerState::Failed) {
    Text += "실패: " + AStatus->Reason;
  } else {
    Text += "도구 " + std::to_string(AStatus->Tools.size()) + "개:\n";
    for (const TMcpTool& T : AStatus->Tools)
      Text += "• " + T.Name + (T.ReadOnly ? " (읽기 전용)" : "") +
              (T.Description.empty() ? "" : " — " + T.Description) + "\n";
  }
  return Trim(Text);
}

// Replaces mcp.json with AServers; "" when written.
std::string WriteServers(const std::vector<TMcpServerConfig>& AServers) {
  try {
    // The file is replaced as a whole, so AServers must hold all the servers and not just the
    // changed one.
    WriteFileAtomic(McpConfigPath(), FormatMcpConfig(AServers), TFileAccess::Private);
  } catch (const EFileWriteError& E) {
    return std::string("mcp.json을 저장할 수 없습니다.\n") + E.what();
  }
  return {};
}

// The list as the file holds it now, or why it must not be written over: a file that could not
// be read is not replaced by a list that lost its entries.
std::string ReadServers(std::vector<TMcpServerConfig>& AServers) {
  const TMcpConfig Now = ReadMcpConfig(McpConfigPath());
  // A single problem blocks edits of the list, although McpServersView still shows the servers
  // that could be read. AServers is left untouched then.
  if (!Now.Problems.empty())
    return "mcp.json에 읽을 수 없는 부분이 있어 덮어쓰지 않습니다. 파일을 직접 고쳐 주세요.\n" +
           Now.Problems.front();
  AServers = Now.Servers;
  return {};
}

// The result is signed so that -1 can mean no such name; callers test it before using it as an
// index.
std::ptrdiff_t IndexOf(const std::vector<TMcpServerConfig>& AServers, const std::string& AName) {
  const auto At = std::find_if(AServers.begin(), AServers.end(),
                               [&](const TMcpServerConfig& S) { return S.Name == AName; });
  return At == AServers.end() ? -1 : At - AServers.begin();
}

// Moves AFrom's places in the lists of servers run without asking to ATo ("" drops them).
std::string MoveListed(TConfig& AConfig, const std::string& AFrom, const std::string& ATo) {
  try {
    for (const TSettingKey<std::string>* Key : {&keys::McpAlwaysAllow, &keys::McpReadOnlyAllow}) {
      // Without this test a rename would put a server on a list it was never on.
      if (!ServerListed(AConfig, *Key, AFrom)) continue;
      // The old name goes first, so a failure while adding the new one leaves no permission under
      // the old one.
      SetServerListed(AConfig, *Key, AFrom, false);
      if (!ATo.empty()) SetServerListed(AConfig, *Key, ATo, true);
    }
  } catch (const EIniFileException& E) {
    return std::string("설정을 저장할 수 없습니다.\n") + E.what();
  }
  return {};
}

constexpr const char* kNoSuchServer = "목록에 없는 서버입니다. 목록을 다시 확인하세요.";

}  // namespace

ojson McpServersView(const TConfig& AConfig, const std::vector<TMcpServerStatus>& AStatus) {
  const TMcpConfig Config = ReadMcpConfig(McpConfigPath());
  ojson Servers = ojson::array();
  for (const TMcpServerConfig& S : Config.Servers) {
    // Statuses are matched by name; a server this run has not reported on keeps nullptr.
    const TMcpServerStatus* Mine = nullptr;
    for (const TMcpServerStatus& St : AStatus)
      if (St.Name == S.Name) Mine = &St;
    Servers.push_back(ojson{{"name", S.Name},
                            {"http", S.IsHttp()},
                            {"state", StateText(S, Mine)},
                            {"detail", DetailText(S, Mine)},
                            {"command", S.Command},
                            {"args", Lines(S.Args)},
                            {"env", PairText(S.Env, "=")},
                            {"cwd", S.Cwd},
                            {"url", S.Url},
                            {"headers", PairText(S.Headers, ": ")},
                            {"always", ServerListed(AConfig, keys::McpAlwaysAllow, S.Name)},
                            {"readOnly", ServerListed(AConfig, keys::McpReadOnlyAllow, S.Name)}});
  }
  const int Seconds = AConfig.Read(keys::McpCallTimeout, 60);
  return ojson{{"servers", std::move(Servers)},
               {"problems", Lines(Config.Problems)},
               {"callTimeout", Seconds > 0 ? Seconds : 60}};
}

// Reads just the fields of the chosen kind: with "http" set, a command left in the editor is
// ignored, and the other way round.
std::string McpServerFromFields(const json& AFields, TMcpServerConfig& AOut) {
  // A missing field counts as empty, but one that is present and not a string makes value() throw.
  const auto Field = [&](const char* AName) { return AFields.value(AName, std::string()); };
  TMcpServerConfig S;
  S.Name = Trim(Field("name"));
  std::vector<std::string> Bad;
  if (AFields.value("http", false)) {
    S.Url = Trim(Field("url"));
    S.Headers = Pairs(Field("headers"), ':', Bad);
  } else {
    S.Command = Trim(Field("command"));
    // One argument a line, neither trimmed nor split at spaces: "My Files" on a line stays one
    // argument.
    S.Args = SplitLines(Field("args"));
    S.Env = Pairs(Field("env"), '=', Bad);
    S.Cwd = Trim(Field("cwd"));
  }
  if (S.Name.empty()) return "이름을 입력하세요.";
  if (!Bad.empty()) return "읽을 수 없는 줄이 있습니다: " + Bad.front();
  // The same checks the file gets when it is read.
  if (const TMcpConfig Check = ParseMcpConfig(FormatMcpConfig({S})); !Check.Problems.empty())
    return Check.Problems.front();
  // Reached only after every check, so AOut keeps its old content on failure. The fields say
  // nothing of Disabled; SaveMcpServer sets that itself.
  AOut = std::move(S);
  return {};
}

std::string SaveMcpServer(TConfig& AConfig, const json& AFields) {
  std::vector<TMcpServerConfig> Servers;
  if (std::string Problem = ReadServers(Servers); !Problem.empty()) return Problem;
  const std::string Original = AFields.value("original", std::string());
  const std::ptrdiff_t Index = Original.empty() ? -1 : IndexOf(Servers, Original);
  // The edited server may have been renamed or removed since the editor opened; going on would add
  // it again as a new one.
  if (!Original.empty() && Index < 0) return kNoSuchServer;
  const std::string Name = Trim(AFields.value("name", std::string()));
  if (Name.empty()) return "이름을 입력하세요.";
  bool Taken = false;
  for (std::ptrdiff_t I = 0; I < static_cast<std::ptrdiff_t>(Servers.size()); ++I)
    Taken = Taken || (I != Index && Servers[I].Name == Name);
  if (Taken) return "같은 이름의 서버가 이미 있습니다.";
  TMcpServerConfig S;
  if (std::string Problem = McpServerFromFields(AFields, S); !Problem.empty()) return Problem;
  // Taken from the stored entry before it is overwritten below, so editing a server that is off
  // does not turn it on. A new one starts enabled.
  S.Disabled = Index >= 0 && Servers[Index].Disabled;
  if (Index >= 0)
    Servers[Index] = std::move(S);
  else
    Servers.push_back(std::move(S));
  // mcp.json comes before the allow lists, so a failed write leaves the permissions as they were.
  if (std::string Written = WriteServers(Servers); !Written.empty()) return Written;
  // A new server is not trusted for a removed one of its name (a list written by hand may
  // still hold it).
  if (Index < 0) return MoveListed(AConfig, Name, "");
  // Renaming "a" to "b" moves the places "a" had on the lists to "b"; an unchanged name has
  // nothing to move.
  return Original == Name ? std::string() : MoveListed(AConfig, Original, Name);
}

// Writes nothing. The window builds this view before it adds the servers, so "exists" tells how
// mcp.json stood before the paste.
ojson McpPasteView(std::string_view AText) {
  const TMcpPaste Paste = ParseMcpPaste(AText);
  const TMcpConfig Now = ReadMcpConfig(McpConfigPath());
  ojson Servers = ojson::array();
  for (const TMcpServerConfig& S : Paste.Servers)
    Servers.push_back(ojson{{"name", S.Name},
                            {"http", S.IsHttp()},
                            {"detail", DetailText(S, nullptr)},
                            {"exists", IndexOf(Now.Servers, S.Name) >= 0}});
  return ojson{{"servers", std::move(Servers)}, {"problems", Lines(Paste.Problems)}};
}

std::string AddPastedMcpServers(TConfig& AConfig, std::string_view AText,
                                std::vector<std::string>& AAdded) {
  std::vector<TMcpServerConfig> Servers;
  if (std::string Problem = ReadServers(Servers); !Problem.empty()) return Problem;
  TMcpPaste Paste = ParseMcpPaste(AText);
  std::vector<std::string> Added;
  for (TMcpServerConfig& S : Paste.Servers) {
    // Servers grows as the loop runs, so a name that comes twice in the snippet adds its first
    // server only.
    if (IndexOf(Servers, S.Name) >= 0) continue;  // the one there stays as it is
    // The name is copied before the move below, which may leave S without it.
    Added.push_back(S.Name);
    Servers.push_back(std::move(S));
  }
  if (Added.empty())
    return Paste.Servers.empty() ? Lines(Paste.Problems)
                                 : "추가할 새 서버가 없습니다: 모두 이미 있는 이름입니다.";
  if (std::string Problem = WriteServers(Servers); !Problem.empty()) return Problem;
  // A hand-written list may already hold one of these names, so new servers are struck from both
  // lists, as in SaveMcpServer.
  for (const std::string& Name : Added)
    if (std::string Problem = MoveListed(AConfig, Name, ""); !Problem.empty()) return Problem;
  AAdded = std::move(Added);
  return {};
}

std::string ToggleMcpServer(const std::string& AName) {
  std::vector<TMcpServerConfig> Servers;
  if (std::string Problem = ReadServers(Servers); !Problem.empty()) return Problem;
  const std::ptrdiff_t Index = IndexOf(Servers, AName);
  if (Index < 0) return kNoSuchServer;
  // Flips what the file holds now, not what the page last showed. The allow lists are not touched,
  // so a server turned on again has its old permissions.
  Servers[Index].Disabled = !Servers[Index].Disabled;
  return WriteServers(Servers);
}

std::string RemoveMcpServer(TConfig& AConfig, const std::string& AName) {
  std::vector<TMcpServerConfig> Servers;
  if (std::string Problem = ReadServers(Servers); !Problem.empty()) return Problem;
  const std::ptrdiff_t Index = IndexOf(Servers, AName);
  if (Index < 0) return kNoSuchServer;
  // erase needs a valid position, hence the test of Index above.
  Servers.erase(Servers.begin() + Index);
  if (std::string Problem = WriteServers(Servers); !Problem.empty()) return Problem;
  return MoveListed(AConfig, AName, "");
}

std::string AllowMcpServer(TConfig& AConfig, const std::string& AName, const std::string& AList,
                           bool AOn) {
  const TMcpConfig Config = ReadMcpConfig(McpConfigPath());
  // A name can be allowed only while mcp.json has a server of that name, so no permission is set
  // up ahead of one.
  if (IndexOf(Config.Servers, AName) < 0) return kNoSuchServer;
  try {
    // Any word other than "always" selects the read-only list, the narrower permission.
    SetServerListed(AConfig, AList == "always" ? keys::McpAlwaysAllow : keys::McpReadOnlyAllow,
                    AName, AOn);
  } catch (const EIniFileException& E) {
    return std::string("설정을 저장할 수 없습니다.\n") + E.what();
  }
  return {};
}

std::string SetMcpCallTimeout(TConfig& AConfig, int ASeconds) {
  // The read falls back to 60, so choosing 60 with nothing stored writes nothing.
  if (ASeconds == AConfig.Read(keys::McpCallTimeout, 60)) return {};
  try {
    AConfig.Write(keys::McpCallTimeout, ASeconds);
  } catch (const EIniFileException& E) {
    return std::string("설정을 저장할 수 없습니다.\n") + E.what();
  }
  return {};
}

}  // namespace kestrill
