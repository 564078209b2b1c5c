// Hands each request to its handler.

#include <utility>
#include <variant>

#include "corvalen/request.hpp"
#include "request/handlers.hpp"

namespace corvalen {

ProjectResult<json::Value> ProjectRequest::handle(ProjectRequest request, Project& project) {
  return std::visit(
      [&project](auto&& variant) { return request::answer(std::move(variant), project); },
      std::move(request).kind());
}

}  // namespace corvalen
