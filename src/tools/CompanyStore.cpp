/*
 * Keeps DART's company list as a ZIP in the data folder and its parsed form in memory.
 * OpenCompanyDirectory takes the lock and OpenLocked does the rest: it downloads a missing or aged
 * list unless a stamp file shows a recent failure, then reuses the parsed copy if the file is
 * unchanged or reads it again. The lock is held through the download, so other callers wait and
 * then find its result. A failed refresh leaves the old file in use, and the result can then carry
 * both a directory and a problem.
 */
#include "tools/CompanyStore.h"

#include <filesystem>
#include <mutex>

#include "core/Endpoints.h"
#include "core/FileIO.h"
#include "core/HttpClient.h"
#include "core/JsonPath.h"
#include "core/Paths.h"
#include "core/TextEncoding.h"
#include "core/TextUtil.h"
#include "tools/ToolHttp.h"
#include "tools/XmlStream.h"
#include "tools/ZipArchive.h"

namespace kestrill {
namespace {

namespace fs = std::filesystem;

// Lock guards the other fields. Path, Size and Time tell which file Directory was built from and
// count only while Directory is set.
struct TCache {
  std::mutex Lock;
  std::string Path;
  std::uintmax_t Size = 0;
  fs::file_time_type Time;
  std::shared_ptr<const TCompanyDirectory> Directory;
};

TCache& Cache() {
  static TCache C;
  return C;
}

// Cleaned after the cut, because 200 bytes can end inside a three-byte Hangul character.
std::string Clip(std::string AText) {
  if (AText.size() > 200) AText.resize(200);
  return SanitizeUtf8(AText);
}

// DART answers a refused list request with a status and message, as XML or JSON.
class TStatusReader : public IXmlHandler {
 public:
  std::string Status, Message;
  void StartElement(std::string_view AName) override {
    FField = AName == "status" ? &Status : AName == "message" ? &Message : nullptr;
  }
  void EndElement(std::string_view) override { FField = nullptr; }
  void Text(std::string_view AText) override {
    if (FField && FField->size() < 300) FField->append(AText);
  }

 private:
  std::string* FField = nullptr;
};

std::string RefusalText(const THttpResponse& AReply) {
  std::string Status, Message;
  const std::string Body = Trim(AReply.Body);
  if (!Body.empty() && Body.front() == '{') {
    if (auto Doc = ParseJson(Body); Doc && Doc->is_object()) {
      Status = JsonPathTextOr(*Doc, "status", "");
      Message = JsonPathTextOr(*Doc, "message", "");
    }
  } else if (!Body.empty() && Body.front() == '<') {
    TStatusReader Reader;
    // A body that breaks off still leaves the fields read before the error; with no status among
    // them the general text is used.
    try {
      ReadXml(Body, Reader, {8, 1 << 20});
    } catch (const std::exception&) {
    }
    Status = Trim(Reader.Status);
    Message = Trim(Reader.Message);
  }
  if (!Status.empty()) return "DART API 오류: " + Clip(Message) + " (코드: " + Clip(Status) + ")";
  return "DART 회사 목록 응답을 해석할 수 없습니다 (HTTP " + std::to_string(AReply.StatusCode) +
         ").";
}

bool RecentlyFailed(const std::string& AStamp) {
  std::error_code Ec;
  // The stamp's file time is the moment of the failure. Without a stamp Ec is set, which counts as
  // no failure.
  const auto When = fs::last_write_time(AStamp, Ec);
  return !Ec && fs::file_time_type::clock::now() - When < kCompanyListRetryAfter;
}

// Downloads the list into APath; the Korean reason when it could not.
std::string Download(const std::string& AKey, const std::string& APath, const std::string& AStamp) {
  std::string Problem;
  try {
    THttpClient Client;
    Client.LimitEveryWait(kToolRequestLimit);
    Client.SetBodyLimit(kCompanyListMaxBytes);
    THttpResponse Reply = Client.Get(EndpointUrl(TService::Dart, "/api/corpCode.xml") +
                                     "?crtfc_key=" + QueryValue(AKey));
    // The status alone does not decide: a reply that is not a ZIP goes to RefusalText even with
    // 200.
    if (Reply.StatusCode == 200 && LooksLikeZip(Reply.Body)) {
      TCompanyDirectory::FromZip(Reply.Body);  // a list we cannot read never replaces one we can
      WriteFileAtomic(APath, Reply.Body);
      std::error_code Ec;
      fs::remove(AStamp, Ec);
      return "";
    }
    Problem = RefusalText(Reply);
  } catch (const std::exception& E) {
    Problem = std::string("DART 회사 목록을 받지 못했습니다: ") + E.what();
  }
  // The stamp keeps the reason for later answers and holds off the next try. If it cannot be
  // written, the download is simply tried again on a later call.
  try {
    WriteFileAtomic(AStamp, Problem);
  } catch (const std::exception&) {
  }
  return Problem;
}

}  // namespace

// Clears memory only; the list and the stamp on disk stay.
void ForgetCompanyDirectory() {
  std::lock_guard<std::mutex> Hold(Cache().Lock);
  Cache().Directory.reset();
  Cache().Path.clear();
}

namespace {

// With the cache's lock held.
TDirectoryResult OpenLocked(const std::string& ADartKey, bool ADownload) {
  TCache& C = Cache();
  TDirectoryResult Result;
  std::string Path, Stamp;
  try {
    Path = JoinPath(GetDataPath(), kCompanyListFile);
    Stamp = JoinPath(GetDataPath(), kCompanyListFailedFile);
  } catch (const std::exception& E) {
    Result.Problem = std::string("데이터 폴더를 찾을 수 없습니다: ") + E.what();
    return Result;
  }
  std::error_code Ec;
  const bool Have = fs::is_regular_file(Path, Ec);
  const auto Age = Have ? fs::file_time_type::clock::now() - fs::last_write_time(Path, Ec)
                        : fs::file_time_type::duration::max();
  const std::string Key = Trim(ADartKey);
  if (ADownload && (!Have || Age > kCompanyListMaxAge)) {
    // Without a key an aged list is used as it is; only a missing one is a problem.
    if (Key.empty()) {
      if (!Have) Result.Problem = kNoDartKeyText;
    } else if (RecentlyFailed(Stamp)) {
      auto Last = ReadFileBytes(Stamp, 4096);
      Result.Problem = "최근 회사 목록 내려받기에 실패해 하루 동안 다시 시도하지 않습니다" +
                       (Last && !Last->empty() ? ": " + SanitizeUtf8(*Last) : std::string("."));
    } else {
      Result.Problem = Download(Key, Path, Stamp);
    }
  }
  if (!fs::is_regular_file(Path, Ec)) {
    if (Result.Problem.empty())
      Result.Problem = Key.empty() ? kNoDartKeyText : "DART 회사 목록이 아직 없습니다.";
    return Result;
  }
  const auto Size = fs::file_size(Path, Ec);
  const auto Time = fs::last_write_time(Path, Ec);
  if (C.Directory && C.Path == Path && C.Size == Size && C.Time == Time) {
    Result.Directory = C.Directory;
    return Result;
  }
  auto Bytes = ReadFileBytes(Path, kCompanyListMaxBytes);
  if (!Bytes) {
    Result.Problem = "저장된 DART 회사 목록을 읽을 수 없습니다.";
    return Result;
  }
  try {
    // The directory is built before anything is assigned, so a throw leaves the cache as it was.
    C.Directory = std::make_shared<const TCompanyDirectory>(TCompanyDirectory::FromZip(*Bytes));
    C.Path = Path;
    C.Size = Size;
    C.Time = Time;
    Result.Directory = C.Directory;
  } catch (const std::exception& E) {
    Result.Problem = std::string("저장된 DART 회사 목록이 손상되었습니다: ") + E.what();
    // A damaged list is as good as none: it is fetched again now (within the day's one try),
    // rather than left to fail every question until it is a week old.
    if (ADownload && !Key.empty() && !RecentlyFailed(Stamp) && fs::remove(Path, Ec)) {
      C.Directory.reset();
      // Calls itself, not OpenCompanyDirectory, as the lock is held and one thread cannot take a
      // std::mutex twice. The recursion ends there: the file is gone, so the second pass meets
      // either no file or one that Download has just read through.
      return OpenLocked(ADartKey, ADownload);
    }
  }
  return Result;
}

}  // namespace

TDirectoryResult OpenCompanyDirectory(const std::string& ADartKey, bool ADownload) {
  std::lock_guard<std::mutex> Hold(Cache().Lock);  // one download at a time, whoever asks
  return OpenLocked(ADartKey, ADownload);
}

}  // namespace kestrill
