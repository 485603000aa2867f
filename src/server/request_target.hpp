#pragma once
// The path that routing compares, taken from a request target (RFC 9112
// section 3.2). The origin form "/ws?x=1" and the absolute form
// "http://host:port/ws?x=1" both give "/ws": the query is left out, and the
// host that an absolute target names is not looked at, as the Host header is
// not. Any other target (the authority form, the asterisk form, an absolute
// URI that is malformed or not an http one) is given whole, so it matches no
// route.
#include <string_view>

namespace quorrel::server {

std::string_view route_path(std::string_view target);

} // namespace quorrel::server
