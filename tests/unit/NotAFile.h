// Things found where a file should be that are no file (FIFOs, links to devices) or are far too
// large (sparse giants), and a deadline for reading them: a read that blocks fails its test
// instead of hanging the run.
#pragma once

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

// Links, devices and permission bits are POSIX's: Windows (and Wine) gives a test of them
// nothing to stand on, so it is skipped there, visibly.
#ifdef _WIN32
#define SKIP_WITHOUT_POSIX_FILES() GTEST_SKIP() << "links, devices and file modes are POSIX's"
#else
#define SKIP_WITHOUT_POSIX_FILES() static_cast<void>(0)
#endif

namespace kestrill::testing {

#ifdef _WIN32
// Windows keeps no FIFOs in folders: a folder stands in as the thing that is there but no file.
inline void MakeFifo(const std::string& APath) {
  ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(APath))) << APath;
}
#else
inline void MakeFifo(const std::string& APath) {
  ASSERT_EQ(mkfifo(APath.c_str(), 0600), 0) << APath;
}
#endif

inline void MakeLink(const std::string& ATarget, const std::string& APath) {
  std::filesystem::create_symlink(ATarget, APath);
}

// ASize bytes of nothing: the file system stores only the length, so no disk is used.
inline void MakeSparseFile(const std::string& APath, std::uint64_t ASize) {
#ifdef _WIN32
  const auto Path = std::filesystem::u8path(APath);
  { std::ofstream Create(Path, std::ios::binary); }
  std::filesystem::resize_file(Path, ASize);
  return;
#else
  int Fd = open(APath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(Fd, 0) << APath;
  ASSERT_EQ(ftruncate(Fd, static_cast<off_t>(ASize)), 0) << APath;
  close(Fd);
#endif
}

inline constexpr std::uint64_t kTwoGigabytes = std::uint64_t{2} << 30;

// Runs ARead on another thread and returns what it returned. When it has not returned within a
// few seconds the test fails, and readers stuck in AFifos are let go (a writer comes and goes,
// which ends their read) until it returns, so the run itself goes on.
template <class TRead>
auto WithinDeadline(TRead ARead, const std::vector<std::string>& AFifos = {}) {
  auto Result = std::async(std::launch::async, std::move(ARead));
  if (Result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the read was still blocked after 5 seconds";
    while (Result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
      for ([[maybe_unused]] const std::string& F : AFifos) {
#ifndef _WIN32
        if (int Fd = open(F.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); Fd >= 0) close(Fd);
#endif
      }
  }
  return Result.get();
}

}  // namespace kestrill::testing
