#pragma once
// The front-end files compiled into the program.
#include <cstddef>
#include <span>
#include <string_view>

namespace quorrel::fw::gtk {

struct EmbeddedAsset {
  std::string_view path; // relative to the page root, "index.html", "assets/index.js"
  std::string_view mime;
  std::span<const unsigned char> bytes;
};

// Every embedded file, in path order.
std::span<const EmbeddedAsset> embedded_assets();

// The file at `path` (a leading "/" is ignored), or null.
const EmbeddedAsset *find_asset(std::string_view path);

} // namespace quorrel::fw::gtk
