#pragma once

// The one ordering rule of the project list.

#include <vector>

#include "corvalen/host.hpp"

namespace corvalen::listing {

// Stable sort: pinned first; then with activity before without, most recent first; then the
// display name (title, else name) fully lower-cased, byte by byte; then the root, byte by byte.
void list_order(std::vector<ProjectInfo>& projects);

}  // namespace corvalen::listing
