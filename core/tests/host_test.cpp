#include "corvalen/host.hpp"

#include <gtest/gtest.h>

#include "corvalen/json.hpp"

namespace corvalen {
namespace {

TEST(ProjectInfoJson, ShortFormHasNameRootAndFlagsOnly) {
  const ProjectInfo info{.name = "Film", .root = "/home/u/Film"};
  EXPECT_EQ(info.serialize(),
            R"({"name":"Film","root":"/home/u/Film","setUp":false,"updated":false,)"
            R"("pinned":false,"done":false})");
  EXPECT_EQ(json::to_string(info.to_value()),
            R"({"done":false,"name":"Film","pinned":false,"root":"/home/u/Film",)"
            R"("setUp":false,"updated":false})");
}

TEST(ProjectInfoJson, FullFormKeepsFieldOrderAsTextAndByteOrderAsValue) {
  const ProjectInfo info{.name = "Film",
                         .root = "/p/\"Film\"",
                         .title = "My film",
                         .group = "Work",
                         .status = "Rendering",
                         .set_up = true,
                         .updated = true,
                         .pinned = true,
                         .done = false,
                         .activity = 1700000000123};
  EXPECT_EQ(info.serialize(),
            R"({"name":"Film","root":"/p/\"Film\"","title":"My film","group":"Work",)"
            R"("status":"Rendering","setUp":true,"updated":true,"pinned":true,"done":false,)"
            R"("activity":1700000000123})");
  EXPECT_EQ(json::to_string(info.to_value()),
            R"({"activity":1700000000123,"done":false,"group":"Work","name":"Film",)"
            R"("pinned":true,"root":"/p/\"Film\"","setUp":true,"status":"Rendering",)"
            R"("title":"My film","updated":true})");
  EXPECT_EQ(json::parse(info.serialize()).value(), info.to_value());
}

}  // namespace
}  // namespace corvalen
