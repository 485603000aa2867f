// config.json on disk: loading at start, setting broken files aside, saving
// through config.json.tmp.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/config_detail.hpp"
#include "util/text.hpp"

namespace quorrel {
namespace {

namespace fs = std::filesystem;

class ConfigFile : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so the string must be
    // writable and end in exactly those six X's; the ASSERT stops the test when it fails.
    std::string pattern = (fs::temp_directory_path() / "quorrel-config-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ / "config.json";
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }

  // Reads raw bytes so comparisons with config_to_file_text are exact; a missing file reads as an
  // empty string.
  static std::string read(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void write(const fs::path &p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  static mode_t mode_of(const fs::path &p) {
    struct stat info {};
    EXPECT_EQ(::stat(p.c_str(), &info), 0);
    // Masking with 07777 drops the file-type bits, so a plain 0600 can be compared against the
    // result.
    return info.st_mode & 07777;
  }
  fs::path broken() const { return dir_ / "config.json.broken"; }
  fs::path tmp() const { return dir_ / "config.json.tmp"; }

  // The remote code differs from load to load, so it is copied from c into the default before
  // comparing; the rest must match exactly and the code must be six characters long.
  static bool is_default(const Config &c) {
    Config expected = default_config();
    expected.settings.remote.code = c.settings.remote.code;
    return c == expected && c.settings.remote.code.size() == 6;
  }

  fs::path dir_;
  fs::path path_;
};

// Differs from the default in the first page's name and a fixed code, so a load of this board can
// be told apart from a fresh default.
Config small_board() {
  Config config = default_config();
  config.pages[0].name = "mine";
  config.settings.remote.code = "123456";
  return config;
}

// The folders a/b do not exist yet; loading must create them and write the default there,
// owner-only, with no temporary file left behind.
TEST_F(ConfigFile, MissingFileCreatesFolderAndDefaultBoard) {
  const fs::path nested = dir_ / "a" / "b" / "config.json";
  const Config config = load_config_file(nested);
  EXPECT_TRUE(is_default(config));
  EXPECT_EQ(read(nested), config_to_file_text(config));
  EXPECT_EQ(mode_of(nested), 0600u);
  EXPECT_FALSE(fs::exists(dir_ / "a" / "b" / "config.json.tmp"));
}

TEST_F(ConfigFile, BrokenFilesAreSetAsideAndNotRewritten) {
  const std::string valid = config_to_file_text(small_board());
  const std::vector<std::string> broken_texts = {
      "",
      " \n\t ",
      "\xEF\xBB\xBF" + valid,
      valid + "\n{}",
      R"({"version":1,"grid":[1,1],"pages":[]})",
      // Not UTF-8, and a file that cannot be read as text at all.
      "{\"version\":1,\"x\":\"\xFF\"}",
  };
  // The older file at config.json.broken is overwritten each round, which shows a new broken file
  // replaces it; config.json itself is moved aside rather than rewritten, so it no longer exists
  // after the load.
  for (const std::string &text : broken_texts) {
    write(broken(), "an older broken file");
    write(path_, text);
    const Config config = load_config_file(path_);
    EXPECT_TRUE(is_default(config)) << text;
    EXPECT_FALSE(fs::exists(path_)) << text;
    EXPECT_EQ(read(broken()), text);
  }
}

TEST_F(ConfigFile, UnreadableFileIsSetAside) {
  // Tests may run as root, so a folder stands in for a file that cannot be read.
  fs::create_directory(path_);
  EXPECT_TRUE(is_default(load_config_file(path_)));
  EXPECT_FALSE(fs::exists(path_));
  // The folder moves to the broken name just as a file would.
  EXPECT_TRUE(fs::is_directory(broken()));
}

// Opening fails with EACCES, so the file should be set aside, but that rename fails with EXDEV;
// the load still returns the default, and the file stays where it was with its old content.
TEST_F(ConfigFile, FileThatCannotBeOpenedIsSetAsideAndAFailedRenameIgnored) {
  write(path_, config_to_file_text(small_board()));
  config_detail::FileOps ops = config_detail::system_file_ops();
  std::vector<std::string> renames;
  ops.open = [](const char *, int, mode_t) {
    errno = EACCES;
    return -1;
  };
  ops.rename = [&](const char *from, const char *to) {
    renames.push_back(fs::path(from).filename().string() + ">" + fs::path(to).filename().string());
    errno = EXDEV;
    return -1;
  };
  EXPECT_TRUE(is_default(config_detail::load_config_file(path_, ops)));
  // Exactly one rename was tried, config.json to config.json.broken, and no second attempt
  // followed the failure.
  EXPECT_EQ(renames, std::vector<std::string>{"config.json>config.json.broken"});
  EXPECT_EQ(read(path_), config_to_file_text(small_board()));
}

TEST_F(ConfigFile, ArrayFormAndUnknownKeysLoadAndAreRewrittenInFileForm) {
  const std::string text =
      R"([1,[3,5],[["p","P",[{"id":"b","row":0,"col":0,"label":"","icon":"","color":"","note":1}]]],{"toggleHotkey":"","alwaysOnTop":true,"theme":"system","remote":[false,"111111"],"extra":[1]}])";
  write(path_, text);
  const Config config = load_config_file(path_);
  EXPECT_EQ(config.pages[0].buttons[0].id, "b");
  EXPECT_EQ(config.settings.remote.code, "111111");
  // A successful load leaves the file's bytes untouched; only the explicit save rewrites it in
  // file form, dropping the unknown keys.
  EXPECT_EQ(read(path_), text);
  ASSERT_TRUE(save_config_file(path_, config));
  EXPECT_EQ(read(path_), config_to_file_text(config));
  EXPECT_EQ(read(path_).find("note"), std::string::npos);
}

TEST_F(ConfigFile, UnknownKeysLoadWhateverWellFormedValueTheyHold) {
  // Numbers beyond a double and lone surrogates are well-formed JSON; only
  // values that are read must fit their type.
  Config board = small_board();
  std::string text = config_to_file_text(board);
  // Inserting at offset 1 puts the new keys just after the opening brace, and the trailing comma
  // joins them to the keys already there.
  text.insert(1, R"("huge": [1e400, -1e999], "half": "\ud800", "deep": {"\udc00": "\udbff"},)");
  write(path_, text);
  EXPECT_EQ(load_config_file(path_), board);
  EXPECT_FALSE(fs::exists(broken()));
  EXPECT_EQ(read(path_), text);
}

TEST_F(ConfigFile, SaveRecreatesARemovedFolder) {
  const fs::path nested = dir_ / "gone" / "config.json";
  ASSERT_TRUE(save_config_file(nested, small_board()));
  fs::remove_all(dir_ / "gone");
  // The second save must create the removed folder again.
  ASSERT_TRUE(save_config_file(nested, small_board()));
  EXPECT_EQ(read(nested), config_to_file_text(small_board()));
}

TEST_F(ConfigFile, SaveIntoAFileAsFolderGivesTheSystemErrorText) {
  write(dir_ / "file", "x");
  // dir_/file is a regular file, so the folder cannot be created under it; the save reports the
  // system text of ENOTDIR.
  const auto result = save_config_file(dir_ / "file" / "config.json", small_board());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), util::system_error_text(ENOTDIR)) << result.error();
}

TEST_F(ConfigFile, FailedRenameKeepsTmpAndLeavesConfigUnchanged) {
  // A non-empty folder at config.json makes the final rename fail.
  fs::create_directories(path_ / "inside");
  write(tmp(), "old temporary");
  ASSERT_EQ(::chmod(tmp().c_str(), 0666), 0);
  const auto result = save_config_file(path_, small_board());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find(" (os error "), std::string::npos) << result.error();
  // The older world-readable tmp was replaced by a new owner-only file holding the board, and it
  // is kept after the failed rename.
  EXPECT_EQ(read(tmp()), config_to_file_text(small_board()));
  EXPECT_EQ(mode_of(tmp()), 0600u);
  EXPECT_TRUE(fs::is_directory(path_ / "inside"));

  fs::remove_all(path_);
  // Once the folder is gone, the same save succeeds and leaves nothing at the temporary name.
  ASSERT_TRUE(save_config_file(path_, small_board()));
  EXPECT_FALSE(fs::exists(tmp()));
  EXPECT_EQ(read(path_), config_to_file_text(small_board()));
  EXPECT_EQ(mode_of(path_), 0600u);
}

// What an earlier run, another program or another user left at the
// temporary name is never written through: config.json, which holds the
// pairing code, always ends up a regular file of ours for the owner only.
TEST_F(ConfigFile, LeftoversAtTheTemporaryNameAreReplacedNotWrittenThrough) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  const fs::path victim = outside / "victim";
  struct Case {
    std::string name;
    std::function<void()> leave;
  };
  // Each case leaves something different at config.json.tmp; victim lies outside the names the
  // save uses.
  const std::vector<Case> cases = {
      {"symlink to a file elsewhere", [&] { fs::create_symlink(victim, tmp()); }},
      {"dangling symlink",
       [&] {
         fs::remove(victim);
         fs::create_symlink(victim, tmp());
       }},
      {"hard link to a file elsewhere", [&] { fs::create_hard_link(victim, tmp()); }},
      {"old tmp anyone may read",
       [&] {
         write(tmp(), "old temporary");
         ASSERT_EQ(::chmod(tmp().c_str(), 0666), 0);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the same state: no config.json, no tmp, and a victim holding known
    // text.
    fs::remove(path_);
    fs::remove(tmp());
    write(victim, "not the board");
    c.leave();
    ASSERT_TRUE(save_config_file(path_, small_board()));
    EXPECT_EQ(read(path_), config_to_file_text(small_board()));
    // symlink_status does not follow links, so a symlink at config.json fails this check.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path_)));
    EXPECT_EQ(mode_of(path_), 0600u);
    struct stat info {};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    // A link count of 1 shows config.json shares no inode with victim.
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp())));
    // In the dangling case victim was removed before the save; it exists afterwards only if the
    // save wrote through the link, and then its content fails the check.
    if (fs::exists(victim)) {
      EXPECT_EQ(read(victim), "not the board");
    }
  }
}

TEST_F(ConfigFile, AFolderAtTheTemporaryNameFailsTheSaveAndKeepsTheBoard) {
  write(path_, "previous");
  // A non-empty folder at the temporary name cannot be removed or replaced, so the save fails
  // before config.json is touched.
  fs::create_directories(tmp() / "inside");
  const auto result = save_config_file(path_, small_board());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find(" (os error "), std::string::npos) << result.error();
  EXPECT_EQ(read(path_), "previous");
  EXPECT_TRUE(fs::is_directory(tmp() / "inside"));
}

// Real system calls, with the names of the calls written down and one of
// them made to fail when asked.
struct Recorder {
  // Names of the intercepted calls in the order they were made.
  std::vector<std::string> calls;
  std::string fail_call;
  int fail_errno = EIO;
  // Descriptors last returned by the folder open and the tmp open, used to label fsync and close
  // calls.
  int fd_dir = -1;
  int fd_tmp = -1;

  config_detail::FileOps ops() {
    config_detail::FileOps real = config_detail::system_file_ops();
    config_detail::FileOps ops = real;
    // Records the name; for the chosen call it sets errno and returns true, so the caller skips
    // the real call.
    auto failing = [this](const std::string &name) {
      calls.push_back(name);
      if (name == fail_call) {
        errno = fail_errno;
        return true;
      }
      return false;
    };
    // Any descriptor other than the folder's is labelled tmp.
    auto which = [this](int fd) { return fd == fd_dir ? std::string("dir") : std::string("tmp"); };
    // The ops copy real and the helper lambdas into themselves, but capture this, so the Recorder
    // must outlive the returned FileOps.
    ops.open = [=, this](const char *path, int flags, mode_t mode) {
      // O_DIRECTORY is what tells the folder open apart from the tmp open.
      const bool is_dir = (flags & O_DIRECTORY) != 0;
      if (failing(is_dir ? "open dir" : "open tmp")) {
        return -1;
      }
      const int fd = real.open(path, flags, mode);
      (is_dir ? fd_dir : fd_tmp) = fd;
      return fd;
    };
    ops.write = [=, this](int fd, const void *buf, std::size_t n) -> ssize_t {
      if (failing("write")) {
        // With fail_errno 0 the write reports zero bytes written rather than an error, which the
        // save reports as an incomplete write.
        return fail_errno == 0 ? 0 : -1;
      }
      return real.write(fd, buf, n);
    };
    ops.fchmod = [=](int fd, mode_t mode) {
      return failing("fchmod") ? -1 : real.fchmod(fd, mode);
    };
    ops.fsync = [=](int fd) { return failing("fsync " + which(fd)) ? -1 : real.fsync(fd); };
    ops.close = [=](int fd) {
      // The real close runs even for the failing case, so no descriptor is leaked; only the call
      // itself is recorded.
      failing("close " + which(fd));
      return real.close(fd);
    };
    ops.rename = [=](const char *from, const char *to) {
      return failing("rename") ? -1 : real.rename(from, to);
    };
    ops.unlink = [=](const char *path) { return failing("unlink tmp") ? -1 : real.unlink(path); };
    return ops;
  }
};

TEST_F(ConfigFile, SaveSyncsTheFileBeforeAndTheFolderAfterTheRename) {
  Recorder recorder;
  ASSERT_TRUE(config_detail::save_config_file(path_, small_board(), recorder.ops()));
  // The leftover tmp is unlinked first, the mode is set before any content is written, and the
  // file is synced and closed before the rename; the folder sync comes last.
  const std::vector<std::string> expected = {"unlink tmp", "open tmp",  "fchmod", "write",
                                             "fsync tmp",  "close tmp", "rename", "open dir",
                                             "fsync dir",  "close dir"};
  EXPECT_EQ(recorder.calls, expected);
}

struct FailCase {
  std::string call;
  int error;
  std::string text; // empty: the system error text of `error`
  // Whether the save fails; a failed save must leave config.json as it was,
  // and a save that succeeds must have put the new board there.
  bool reported = true;
};

TEST_F(ConfigFile, ASaveFailsExactlyWhenConfigJsonIsUnchanged) {
  const std::vector<FailCase> cases = {
      {"unlink tmp", EACCES, ""},
      // Nothing was left over: the usual case.
      {"unlink tmp", ENOENT, "", false},
      {"open tmp", EACCES, ""},
      {"open tmp", EEXIST, ""},
      {"write", ENOSPC, ""},
      {"write", 0, "failed to write whole buffer"},
      {"fsync tmp", EIO, ""},
      {"rename", EXDEV, ""},
      // File systems without modes (vfat with fmask) refuse the chmod; the
      // new tmp is still ours to write and rename.
      {"fchmod", EPERM, "", false},
      // After the rename config.json holds the whole new board, written and
      // synced before: the folder sync only makes the rename itself durable.
      // A folder that can be written but not read cannot be opened.
      {"open dir", EACCES, "", false},
      {"open dir", EMFILE, "", false},
      {"fsync dir", EIO, "", false},
      {"fsync dir", EINVAL, "", false},
  };
  for (const FailCase &c : cases) {
    // Every round starts with config.json holding "previous", so an unchanged file can be
    // recognised.
    write(path_, "previous");
    Recorder recorder;
    recorder.fail_call = c.call;
    recorder.fail_errno = c.error;
    const auto result = config_detail::save_config_file(path_, small_board(), recorder.ops());
    if (!c.reported) {
      EXPECT_TRUE(result) << c.call << " " << (result ? "" : result.error());
    } else {
      ASSERT_FALSE(result) << c.call;
      EXPECT_EQ(result.error(), c.text.empty() ? util::system_error_text(c.error) : c.text);
    }
    // A reported failure must leave "previous" in place; an unreported one must have put the full
    // board there.
    EXPECT_EQ(read(path_), c.reported ? "previous" : config_to_file_text(small_board())) << c.call;
    // The temporary file is always closed once opened, and so is the folder.
    const bool opened = c.call != "open tmp" && !(c.call == "unlink tmp" && c.reported);
    EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), "close tmp"), opened ? 1 : 0)
        << c.call;
    // The folder is opened only after a successful rename, which happens only in the unreported
    // cases, and never when the open itself is the call made to fail.
    const bool dir_opened = !c.reported && c.call != "open dir";
    EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), "close dir"),
              dir_opened ? 1 : 0)
        << c.call;
  }
}

TEST_F(ConfigFile, InterruptedWritesAreRepeated) {
  config_detail::FileOps ops = config_detail::system_file_ops();
  // Copied before ops.write is replaced, so the lambda calls the real write and not itself.
  const auto real_write = ops.write;
  int calls = 0;
  ops.write = [&](int fd, const void *buf, std::size_t n) -> ssize_t {
    // Every odd-numbered call fails with EINTR, so each write is first interrupted and then
    // retried.
    if (++calls % 2 == 1) {
      errno = EINTR;
      return -1;
    }
    // Short writes: a few bytes at a time.
    return real_write(fd, buf, std::min<std::size_t>(n, 100));
  };
  ASSERT_TRUE(config_detail::save_config_file(path_, small_board(), ops));
  EXPECT_EQ(read(path_), config_to_file_text(small_board()));
}

} // namespace
} // namespace quorrel
