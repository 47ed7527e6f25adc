// Where the company directory comes from: DART's list (/api/corpCode.xml), downloaded with the
// user's DART key into the data folder, refreshed when a week old (after a failed download, not
// tried again for a day), and read once per change of the file.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "tools/CompanyDirectory.h"

namespace kestrill {

inline constexpr char kCompanyListFile[] = "CorpCode.zip";
inline constexpr char kCompanyListFailedFile[] = "CorpCode.failed";
inline constexpr std::chrono::hours kCompanyListMaxAge{24 * 7};
inline constexpr std::chrono::hours kCompanyListRetryAfter{24};
// The largest list we take: DART's is a few MB.
inline constexpr std::size_t kCompanyListMaxBytes = std::size_t{48} << 20;

inline constexpr char kNoDartKeyText[] =
    "회사 목록(이름으로 종목코드·DART 고유번호 찾기)을 쓰려면 DART 인증키가 필요합니다. "
    "금융감독원 Open DART 누리집에서 회원 가입 후 인증키를 무료로 신청하고, 설정의 도구 "
    "탭 'DART' 칸에 입력하세요.";

struct TDirectoryResult {
  std::shared_ptr<const TCompanyDirectory> Directory;  // null when there is none to use
  std::string Problem;  // why there is none, or why an old list is used (Korean); else empty
};

// The directory to search. ADownload false: only what is already on disk (never a request).
TDirectoryResult OpenCompanyDirectory(const std::string& ADartKey, bool ADownload = true);

// Forgets the list read into memory (tests replace the file under it).
void ForgetCompanyDirectory();

}  // namespace kestrill
