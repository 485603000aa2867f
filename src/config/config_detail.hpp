#pragma once
// Internal pieces of the board module, visible to its tests.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "config/config.hpp"
#include "config/json_read.hpp"

namespace quorrel::config_detail {

// Key matchers: the index of the field named by a decoded key, in declared
// order, or -1 for a key that names no field.
int match_config_field(std::string_view key);
int match_grid_field(std::string_view key);
int match_page_field(std::string_view key);
int match_button_field(std::string_view key);
int match_settings_field(std::string_view key);
int match_remote_settings_field(std::string_view key);
int match_open_field(std::string_view key);

// An action's kind by its tag value, or the unknown-variant text.
std::expected<std::size_t, ErrorText> match_action_kind(std::string_view name);

// Expected-shape texts of the records.
std::string_view describe_config();
std::string_view describe_grid();
std::string_view describe_page();
std::string_view describe_button();
std::string_view describe_settings();
std::string_view describe_remote_settings();
std::string_view describe_hotkey();
std::string_view describe_launch_app();
std::string_view describe_open();
std::string_view describe_type_text();

// The kind's field read from what an action held besides its tag.
std::expected<Action, ErrorText> hotkey_from_buffer(const json_read::PutAside &rest);
std::expected<Action, ErrorText> launch_app_from_buffer(const json_read::PutAside &rest);
std::expected<Action, ErrorText> open_from_buffer(const json_read::PutAside &rest);
std::expected<Action, ErrorText> type_text_from_buffer(const json_read::PutAside &rest);

// A pairing code from a first draw x, drawing once more from `next` only
// when the widening multiply needs its correction.
std::string pairing_code_from_draws(std::uint32_t x, const std::function<std::uint32_t()> &next);

// The system calls behind saving and loading config.json, replaceable so
// that tests can make one of them fail and see the order of the calls.
struct FileOps {
  std::function<int(const char *path, int flags, mode_t mode)> open;
  std::function<ssize_t(int fd, void *buf, std::size_t n)> read;
  std::function<ssize_t(int fd, const void *buf, std::size_t n)> write;
  std::function<int(int fd, mode_t mode)> fchmod;
  std::function<int(int fd)> fsync;
  std::function<int(int fd)> close;
  std::function<int(const char *from, const char *to)> rename;
  std::function<int(const char *path)> unlink;
};
const FileOps &system_file_ops();

Config load_config_file(const std::filesystem::path &path, const FileOps &ops);
std::expected<void, ErrorText> save_config_file(const std::filesystem::path &path,
                                                const Config &config, const FileOps &ops);

} // namespace quorrel::config_detail
