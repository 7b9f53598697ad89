// The stand-in port's folder rules, on real folders but without a bus.
#include "jobsniffer/port/port_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jobsniffer/port/port_options.h"
#include "testing/other_user.h"
#include "testing/temp_dir.h"

namespace jobsniffer {
namespace {

namespace fs = std::filesystem;
using test_support::GiveToOtherUser;
using test_support::OtherUser;
using test_support::TempDir;
using test_support::WriteFile;

fs::perms Mode(const std::string& path) {
  return fs::symlink_status(path).permissions() & fs::perms::mask;
}

// `text` with every "@" replaced by `base`.
std::string At(std::string text, const std::string& base) {
  for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, base);
  return text;
}

TEST(PortBaseFolderTest, RuntimeFolderWhenAbsoluteElseTheTemporaryFolder) {
  struct Case {
    const char* runtime;  // nullptr: not set
    const char* tmpdir;
    const char* base;
  };
  const Case cases[] = {
      {"/run/user/1000", "/t", "/run/user/1000"},
      {nullptr, "/t", "/t"},
      {"", "/t", "/t"},
      {"run/user/1000", "/t", "/t"},
      {nullptr, nullptr, "/tmp"},
  };
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(name);
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    for (const auto& [name, value] :
         {std::pair{"XDG_RUNTIME_DIR", c.runtime}, std::pair{"TMPDIR", c.tmpdir}}) {
      if (value) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    }
    EXPECT_EQ(PortBaseFolder(), c.base);
  }
  for (const auto& [name, value] : saved) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
}

TEST(PortFoldersTest, DefaultFoldersAreCreatedPrivateAndKeptPrivate) {
  struct Case {
    const char* what;
    // Modes of what exists beforehand: the port's own folder, spool, output; 0 for missing.
    int own;
    int spool;
    int output;
  };
  const Case cases[] = {
      {"nothing yet", 0, 0, 0},
      {"all private already", 0700, 0700, 0700},
      // Left by an earlier version, which made them as the umask allowed.
      {"readable by all", 0755, 0755, 0755},
      {"writable by all", 0777, 0777, 0},
      {"not even writable by the user", 0500, 0700, 0700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string own = dir / "vellumora-port";
    const PortOptions options = DefaultPortOptions(dir.Path().string());
    for (const auto& [path, mode] :
         {std::pair{options.spool_folder, c.spool}, std::pair{options.output_folder, c.output}}) {
      if (mode != 0) {
        fs::create_directories(path);
        fs::permissions(path, static_cast<fs::perms>(mode));
        WriteFile(path + "/waiting.ps", "%!PS\n");
      }
    }
    if (c.own != 0) {
      fs::create_directories(own);
      fs::permissions(own, static_cast<fs::perms>(c.own));
    }

    EXPECT_EQ(PreparePortFolders(options, dir.Path().string()), "");
    for (const std::string& path : {own, options.spool_folder, options.output_folder}) {
      SCOPED_TRACE(path);
      EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::directory);
      EXPECT_EQ(Mode(path), fs::perms::owner_all);
    }
    EXPECT_EQ(fs::exists(options.spool_folder + "/waiting.ps"), c.spool != 0)
        << "documents already waiting stay";
  }
}

TEST(PortFoldersTest, GivenFoldersAreTheUsersChoice) {
  TempDir dir;
  const std::string base = dir.Path().string();
  const std::string shared = dir / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, static_cast<fs::perms>(0755));
  const std::string real = dir / "real";
  fs::create_directory(real);
  fs::create_directory_symlink(real, dir / "link");
  struct Case {
    const char* spool;
    const char* output;
  };
  const Case cases[] = {
      {"@/new/spool", "@/new/out"},
      // The user's own link and wider mode are left as they are.
      {"@/link", "@/shared"},
      // Given and default folders side by side.
      {"@/shared", "@/vellumora-port/output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spool);
    PortOptions options = DefaultPortOptions(base);
    options.spool_folder = At(c.spool, base);
    options.output_folder = At(c.output, base);
    EXPECT_EQ(PreparePortFolders(options, base), "");
    EXPECT_TRUE(fs::is_directory(options.spool_folder));
    EXPECT_TRUE(fs::is_directory(options.output_folder));
  }
  EXPECT_EQ(Mode(shared), static_cast<fs::perms>(0755));
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(Mode(dir / "vellumora-port/output"), fs::perms::owner_all);
}

TEST(PortFoldersTest, WhatIsNotAFolderOfItsOwnIsRefused) {
  struct Case {
    const char* what;
    // Puts something in the way under `base`; "@/elsewhere" is an empty folder.
    void (*arrange)(const std::string& base);
    const char* spool;  // nullptr: the default
    const char* error;
  };
  const Case cases[] = {
      {"own folder is a link",
       [](const std::string& base) {
         fs::create_directory_symlink(base + "/elsewhere", base + "/vellumora-port");
       },
       nullptr, "'@/vellumora-port' is a symbolic link, not a folder"},
      {"spool folder is a link",
       [](const std::string& base) {
         fs::create_directory(base + "/vellumora-port");
         fs::create_directory_symlink(base + "/elsewhere", base + "/vellumora-port/spool");
       },
       nullptr, "'@/vellumora-port/spool' is a symbolic link, not a folder"},
      {"output folder is a link to a folder yet to come",
       [](const std::string& base) {
         fs::create_directory(base + "/vellumora-port");
         fs::create_directory_symlink(base + "/elsewhere/new", base + "/vellumora-port/output");
       },
       nullptr, "'@/vellumora-port/output' is a symbolic link, not a folder"},
      {"own folder is a file",
       [](const std::string& base) { WriteFile(base + "/vellumora-port", ""); }, nullptr,
       "'@/vellumora-port' is not a folder"},
      {"given spool folder is a file",
       [](const std::string& base) { WriteFile(base + "/file", ""); }, "@/file",
       "'@/file' is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string base = dir.Path().string();
    fs::create_directory(dir / "elsewhere");
    c.arrange(base);
    PortOptions options = DefaultPortOptions(base);
    if (c.spool) options.spool_folder = At(c.spool, base);
    EXPECT_EQ(PreparePortFolders(options, base), At(c.error, base));
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere")) << "nothing was made through a link";
  }

  TempDir dir;
  const std::string missing = dir / "missing";
  EXPECT_EQ(PreparePortFolders(DefaultPortOptions(missing), missing),
            "cannot create the folder '" + missing + "/vellumora-port': No such file or directory");
}

TEST(PortFoldersTest, FoldersOfAnotherUserAreRefusedAndLeftAsTheyAre) {
  if (!OtherUser()) GTEST_SKIP() << "only root can give a folder to another user";
  struct Case {
    const char* what;
    const char* theirs;  // made and given away before the port looks
    const char* spool;   // nullptr: the default
    const char* error;
  };
  const Case cases[] = {
      {"own folder", "@/vellumora-port", nullptr,
       "the folder '@/vellumora-port' belongs to another user"},
      {"default spool folder", "@/vellumora-port/spool", nullptr,
       "the folder '@/vellumora-port/spool' belongs to another user"},
      {"given spool folder", "@/their spool", "@/their spool",
       "the folder '@/their spool' belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string base = dir.Path().string();
    const std::string theirs = At(c.theirs, base);
    fs::create_directories(theirs);
    fs::permissions(theirs, static_cast<fs::perms>(0755));
    GiveToOtherUser(theirs);
    PortOptions options = DefaultPortOptions(base);
    if (c.spool) options.spool_folder = At(c.spool, base);
    EXPECT_EQ(PreparePortFolders(options, base), At(c.error, base));
    EXPECT_EQ(Mode(theirs), static_cast<fs::perms>(0755));
  }

  // A link of the user's own does not make another user's folder acceptable.
  TempDir dir;
  const std::string base = dir.Path().string();
  fs::create_directory(dir / "theirs");
  GiveToOtherUser(dir / "theirs");
  fs::create_directory_symlink(dir / "theirs", dir / "mine");
  PortOptions options = DefaultPortOptions(base);
  options.output_folder = dir / "mine";
  EXPECT_EQ(PreparePortFolders(options, base),
            "the folder '" + (dir / "mine") + "' belongs to another user");
}

}  // namespace
}  // namespace jobsniffer
