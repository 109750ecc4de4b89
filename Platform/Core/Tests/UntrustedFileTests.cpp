/*
 * Tests the path forms of readUntrustedFile and readUntrustedFileStart on files written into a
 * fresh temporary folder. It checks that the cap is inclusive, and that FIFOs, links to /dev/zero
 * and folders are refused without blocking. It also checks that missing is told apart from
 * unreadable, and that a start read returns at most the bytes asked for, whatever the file's size.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Core/UntrustedFile.hpp"

namespace fs = std::filesystem;
using ReadStatus = platform::UntrustedFileContents::Status;

class UntrustedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "untrusted-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Binary mode writes the bytes unchanged; the full path is returned for the read under test.
  fs::path write(const std::string& name, const std::string& bytes) {
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
    return folder_ / name;
  }

  fs::path folder_;
};

TEST_F(UntrustedFile, ReadsARegularFileWhole) {
  const auto contents = platform::readUntrustedFile(write("a", "hello"), 16);
  EXPECT_EQ(contents.status, ReadStatus::ok);
  EXPECT_EQ(contents.bytes, "hello");
  EXPECT_EQ(platform::readUntrustedFile(write("empty", ""), 16).bytes, "");
}

TEST_F(UntrustedFile, ACapIsInclusive) {
  EXPECT_EQ(platform::readUntrustedFile(write("exact", std::string(16, 'x')), 16).status, ReadStatus::ok);
  // With a cap of 16, 16 bytes pass and 17 are refused.
  EXPECT_EQ(platform::readUntrustedFile(write("over", std::string(17, 'x')), 16).status, ReadStatus::refused);
}

TEST_F(UntrustedFile, RefusesWhatIsNoRegularFileWithoutBlocking) {
  const fs::path fifo = folder_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", folder_ / "zero");
  // A FIFO with no writer would block a plain open for good; this must return.
  EXPECT_EQ(platform::readUntrustedFile(fifo, 1 << 20).status, ReadStatus::refused);
  EXPECT_EQ(platform::readUntrustedFile(folder_ / "zero", 1 << 20).status, ReadStatus::refused);
  // The folder opens, but it is not a regular file, so it is refused after the open.
  EXPECT_EQ(platform::readUntrustedFile(folder_, 1 << 20).status, ReadStatus::refused);
}

TEST_F(UntrustedFile, TellsMissingFromUnreadable) {
  EXPECT_EQ(platform::readUntrustedFile(folder_ / "none", 16).status, ReadStatus::missing);
  // A path below a regular file fails with ENOTDIR, which counts as missing too.
  EXPECT_EQ(platform::readUntrustedFile(write("f", "x") / "below", 16).status, ReadStatus::missing);
  // For root the test ends here, after the missing checks have run.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  const fs::path secret = write("secret", "x");
  fs::permissions(secret, fs::perms::none);
  const auto contents = platform::readUntrustedFile(secret, 16);
  // With mode none the open fails with EACCES, reported as unreadable with that errno, not as
  // missing.
  EXPECT_EQ(contents.status, ReadStatus::unreadable);
  EXPECT_EQ(contents.errorNumber, EACCES);
}

TEST_F(UntrustedFile, AStartIsTheFirstBytesOfARegularFileHoweverLongItIs) {
  struct Case {
    std::string bytes;
    std::string start;
  };
  const Case cases[] = {
      {"#!/bin/sh\necho", "#!/bin/s"},
      {"#!/bin", "#!/bin"},  // shorter than asked: all of it
      {"", ""},
  };
  for (const auto& row : cases) {
    const auto contents = platform::readUntrustedFileStart(write("program", row.bytes), 8);
    EXPECT_EQ(contents.status, ReadStatus::ok) << row.start;
    EXPECT_EQ(contents.bytes, row.start);
  }
  const fs::path large = write("large", "#!/bin/sh\n");
  // A sparse 1 GiB file takes no real space; a start read still returns only its first 8 bytes.
  fs::resize_file(large, std::uintmax_t{1} << 30);  // far beyond any whole-file cap (sparse)
  EXPECT_EQ(platform::readUntrustedFileStart(large, 8).bytes, "#!/bin/s");
  const fs::path fifo = folder_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", folder_ / "zero");
  EXPECT_EQ(platform::readUntrustedFileStart(fifo, 8).status, ReadStatus::refused);
  EXPECT_EQ(platform::readUntrustedFileStart(folder_ / "zero", 8).status, ReadStatus::refused);
  EXPECT_EQ(platform::readUntrustedFileStart(folder_ / "none", 8).status, ReadStatus::missing);
}
