// The project list through its single-flight cache.

#include "corvalen/app_host.hpp"

namespace corvalen {

std::vector<ProjectInfo> AppHost::projects() {
  return projects_.get();
}

}  // namespace corvalen
