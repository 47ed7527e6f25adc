/*
 * Formats broken-down times as zero-padded text, most significant field first, so stamps with
 * four-digit years sort chronologically as plain strings.
 */
#include "core/Clock.h"

#include <cstdio>

namespace kestrill {

std::string FormatTimeStamp(const std::tm& T) {
  char Buf[80];
  // tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 0 starts "202401".
  std::snprintf(Buf, sizeof(Buf), "%04d%02d%02d%02d%02d%02d", T.tm_year + 1900, T.tm_mon + 1,
                T.tm_mday, T.tm_hour, T.tm_min, T.tm_sec);
  return Buf;
}

std::string FormatClockTime(const std::tm& T) {
  char Buf[40];
  std::snprintf(Buf, sizeof(Buf), "%02d:%02d:%02d", T.tm_hour, T.tm_min, T.tm_sec);
  return Buf;
}

}  // namespace kestrill
