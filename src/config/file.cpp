// config.json: loading once at start and saving by a temporary file renamed
// over it.
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/config.hpp"
#include "config/config_detail.hpp"
#include "util/text.hpp"

namespace quorrel::config_detail {

namespace {

std::filesystem::path sibling(const std::filesystem::path &path, const char *extension) {
  std::filesystem::path out = path;
  out.replace_extension(extension);
  return out;
}

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::filesystem::path &path, const FileOps &ops) {
  const int fd = ops.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    return std::nullopt;
  }
  std::string bytes;
  std::size_t used = 0;
  bytes.resize(64 * 1024);
  for (;;) {
    if (used == bytes.size()) {
      bytes.resize(bytes.size() * 2);
    }
    const ssize_t n = ops.read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      ops.close(fd);
      return std::nullopt;
    }
    if (n == 0) {
      break;
    }
    used += static_cast<std::size_t>(n);
  }
  ops.close(fd);
  bytes.resize(used);
  return bytes;
}

std::unexpected<ErrorText> system_failure(int error_number) {
  return std::unexpected(util::system_error_text(error_number));
}

} // namespace

const FileOps &system_file_ops() {
  static const FileOps ops{
      .open = [](const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); },
      .read = [](int fd, void *buf, std::size_t n) { return ::read(fd, buf, n); },
      .write = [](int fd, const void *buf, std::size_t n) { return ::write(fd, buf, n); },
      .fchmod = [](int fd, mode_t mode) { return ::fchmod(fd, mode); },
      .fsync = [](int fd) { return ::fsync(fd); },
      .close = [](int fd) { return ::close(fd); },
      .rename = [](const char *from, const char *to) { return ::rename(from, to); },
      .unlink = [](const char *path) { return ::unlink(path); },
  };
  return ops;
}

Config load_config_file(const std::filesystem::path &path, const FileOps &ops) {
  struct stat info {};
  const bool existed = ::stat(path.c_str(), &info) == 0;

  std::optional<Config> loaded;
  if (std::optional<std::string> text = read_whole_file(path, ops);
      text && util::is_valid_utf8(*text)) {
    if (auto parsed = config_from_json_text(*text)) {
      loaded = std::move(*parsed);
    }
  }
  if (loaded) {
    if (!existed) {
      (void)save_config_file(path, *loaded, ops);
    }
    return std::move(*loaded);
  }

  // A file that is there but gives no board (unparsable, unreadable or not
  // UTF-8) is set aside, so that the user's board is never overwritten by
  // the next save before anyone could look at it.
  if (existed) {
    (void)ops.rename(path.c_str(), sibling(path, ".json.broken").c_str());
    return default_config();
  }
  Config config = default_config();
  (void)save_config_file(path, config, ops);
  return config;
}

std::expected<void, ErrorText> save_config_file(const std::filesystem::path &path,
                                                const Config &config, const FileOps &ops) {
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      return system_failure(ec.value());
    }
  }

  const std::string text = config_to_file_text(config);
  const std::filesystem::path tmp = sibling(path, ".json.tmp");

  // The temporary file becomes config.json, which holds the pairing code, so
  // it must be a regular file of ours that only its owner can read. Whatever
  // is left at that name (an old tmp with other modes, a symlink someone put
  // there) is removed, and the file is made anew: O_EXCL and O_NOFOLLOW
  // refuse anything that appears there meanwhile instead of writing through
  // it. A folder of that name cannot be unlinked, and the save then fails.
  if (ops.unlink(tmp.c_str()) != 0 && errno != ENOENT) {
    return system_failure(errno);
  }
  const int fd = ops.open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return system_failure(errno);
  }
  auto fail_and_close = [&](ErrorText error) -> std::unexpected<ErrorText> {
    ops.close(fd);
    return std::unexpected(std::move(error));
  };
  // A umask may have taken the owner's own bits; put them back. Best effort:
  // file systems without Unix modes refuse it, and the board is still saved.
  (void)ops.fchmod(fd, 0600);
  const char *p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ops.write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail_and_close(util::system_error_text(errno));
    }
    if (n == 0) {
      return fail_and_close("failed to write whole buffer");
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename makes them config.json;
  // otherwise a crash soon after a save can leave an empty config.json.
  if (ops.fsync(fd) != 0) {
    return fail_and_close(util::system_error_text(errno));
  }
  ops.close(fd);

  if (ops.rename(tmp.c_str(), path.c_str()) != 0) {
    return system_failure(errno);
  }

  // config.json now holds the new board, so the save has succeeded. Syncing
  // the folder only makes the rename itself durable; where that cannot be
  // done (a folder that can be written but not read, a file system that
  // cannot sync folders) a crash brings back one whole board or the other,
  // never a torn one, since the data were synced before the rename.
  const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
  const int dir_fd = ops.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir_fd >= 0) {
    (void)ops.fsync(dir_fd);
    ops.close(dir_fd);
  }
  return {};
}

} // namespace quorrel::config_detail

namespace quorrel {

Config load_config_file(const std::filesystem::path &path) {
  return config_detail::load_config_file(path, config_detail::system_file_ops());
}

std::expected<void, ErrorText> save_config_file(const std::filesystem::path &path,
                                                const Config &config) {
  return config_detail::save_config_file(path, config, config_detail::system_file_ops());
}

} // namespace quorrel
