#pragma once

// The contents of the endpoint file mcp.json: where the running server is and the token it wants.
// The server task writes it; the stdio bridge reads it for every line.

#include <string>

namespace corvalen {

struct Endpoint {
  std::string url;
  std::string token;

  // Four lines, two-space indentation, url before token, no final newline.
  [[nodiscard]] std::string serialize() const;

  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

}  // namespace corvalen
