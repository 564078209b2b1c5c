#pragma once

// The arguments of update_app: read into an `UpdateRequest` and checked before the update flow
// is asked anything.

#include <string_view>

#include "corvalen/json.hpp"
#include "corvalen/tools.hpp"
#include "corvalen/update_request.hpp"

namespace corvalen {

namespace update_source {
// "release" or "ci".
std::string_view name(UpdateSource source);
// Any other text is an unknown variant naming the two.
json::Read<UpdateSource> deserialize(const json::Value& value);
}  // namespace update_source

namespace update {
// Whether a branch name means the release branch: trimmed, ASCII lower-cased, one "refs/" and
// then one "heads/" taken off the front, it is "release".
bool is_release_branch(std::string_view branch);
}  // namespace update

namespace tools {
// The request that update_app's arguments ask for, or the refusal of the first rule they break.
// `site_host` is the product web site's host name, which the refusal of a release build names.
ToolResult<UpdateRequest> update_request(const json::Object& arguments, std::string_view site_host);
}  // namespace tools

}  // namespace corvalen
