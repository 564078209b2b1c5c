#pragma once

// A real project in a temporary folder, asked window requests as the window writes them.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "corvalen/json.hpp"
#include "corvalen/request.hpp"
#include "project_fixture.hpp"

namespace corvalen::testing {

// A request and what it is answered.
struct Exchange {
  std::string_view request;
  std::string answer;  // compact JSON, or the error's message
};

class RequestFixture : public ProjectFixture {
 protected:
  // The answer to a request given as JSON text, or the error the window would be sent.
  ProjectResult<json::Value> ask(std::string_view request) {
    auto read = ProjectRequest::deserialize(json::parse(request).value());
    EXPECT_TRUE(read) << request << ": " << read.error();
    return ProjectRequest::handle(std::move(read).value(), project());
  }
  // The answer as compact JSON text, or the error's message.
  std::string said(std::string_view request) {
    auto answer = ask(request);
    return answer ? json::to_string(*answer) : answer.error().message();
  }
  // Asks each request in turn.
  void expect_said(const std::vector<Exchange>& exchanges) {
    for (const auto& e : exchanges) {
      EXPECT_EQ(said(e.request), e.answer) << e.request;
    }
  }
};

}  // namespace corvalen::testing
