#pragma once

// The host name of the product's web site, fixed when the program is built.

#include <string_view>

namespace corvalen::tools {

inline constexpr std::string_view site_host = CORVALEN_SITE_HOST;

}  // namespace corvalen::tools
