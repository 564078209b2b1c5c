#include <fmt/format.h>

#include "corvalen/tools.hpp"

namespace corvalen::tools {

namespace {

// A failed call's result: the message as its only text, with the error flag.
json::Value failure(std::string message) {
  json::Object text;
  text.set("text", std::move(message));
  text.set("type", "text");
  json::Object result;
  result.set("content", json::Array{json::Value(std::move(text))});
  result.set("isError", true);
  return result;
}

}  // namespace

// The fuzzed endpoint and JSON-RPC layer over a catalogue of no tools: every call names no tool.
json::Array definitions() {
  return {};
}

json::Value call(const std::shared_ptr<Host>& /*host*/, std::string_view name,
                 const json::Object& /*arguments*/) {
  return failure(fmt::format("there is no tool called \"{}\"", name));
}

}  // namespace corvalen::tools
