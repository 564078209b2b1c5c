/*
 * Turns one parsed JSON-RPC message into its response, or into nothing when none is due. handle
 * sorts messages by their id and method, carry_out picks the work by method name, and tool calls
 * go on to tools::call with the host. No state is kept between messages, so a request is served
 * whether or not initialize came before it.
 */
#include <fmt/format.h>

#include "corvalen/protocol.hpp"
#include "corvalen/tools.hpp"

namespace corvalen::protocol {

namespace {

json::Value reply(json::Value id, json::Value result) {
  json::Object out;
  out.set("id", std::move(id));
  out.set("jsonrpc", "2.0");
  out.set("result", std::move(result));
  return out;
}

// An exact known version is echoed; anything else gets the newest.
std::string_view agreed_version(const json::Value& params) {
  if (const auto* object = params.if_object()) {
    if (const auto* asked = object->find("protocolVersion")) {
      if (const auto* text = asked->if_string()) {
        for (const std::string_view version : versions) {
          if (*text == version) {
            // The view points into the versions table rather than into params, so it stays valid
            // after the message is gone.
            return version;
          }
        }
      }
    }
  }
  // The first entry of versions must stay the newest one, because it is the fallback.
  return versions[0];
}

json::Value initialize_result(const json::Value& params) {
  json::Object tools;
  // False tells the client to expect no notifications about a changed tool list.
  tools.set("listChanged", false);
  json::Object capabilities;
  capabilities.set("tools", std::move(tools));
  json::Object server;
  server.set("name", "corvalen");
  server.set("title", "Corvalen");
  server.set("version", "0.1.0");
  json::Object result;
  result.set("capabilities", std::move(capabilities));
  result.set("instructions", instructions());
  result.set("protocolVersion", agreed_version(params));
  result.set("serverInfo", std::move(server));
  return result;
}

json::Value call_tool(const std::shared_ptr<Host>& host, const json::Value& id,
                      const json::Value& params) {
  const auto* object = params.if_object();
  const json::Value* name = object != nullptr ? object->find("name") : nullptr;
  // This also catches params that are missing or not an object, so object is known to be non-null
  // below.
  if (name == nullptr || name->if_string() == nullptr) {
    return error(id, invalid_params, "tools/call needs a tool name");
  }
  // Arguments that are missing or not an object are replaced by this empty object, so a tool is
  // called with an object either way.
  static const json::Object no_arguments;
  const json::Value* arguments = object->find("arguments");
  const json::Object* given = arguments != nullptr ? arguments->if_object() : nullptr;
  return reply(id, tools::call(host, *name->if_string(), given != nullptr ? *given : no_arguments));
}

json::Value carry_out(const std::shared_ptr<Host>& host, const std::string& method,
                      const json::Value& id, const json::Value& params) {
  if (method == "ping") {
    return reply(id, json::Object{});
  }
  if (method == "initialize") {
    return reply(id, initialize_result(params));
  }
  if (method == "tools/list") {
    json::Object result;
    result.set("tools", tools::definitions());
    return reply(id, std::move(result));
  }
  if (method == "tools/call") {
    return call_tool(host, id, params);
  }
  return error(id, method_not_found, fmt::format("method not found: {}", method));
}

}  // namespace

json::Value error(json::Value id, std::int64_t code, std::string_view message) {
  json::Object detail;
  detail.set("code", code);
  detail.set("message", message);
  json::Object out;
  out.set("error", std::move(detail));
  out.set("id", std::move(id));
  out.set("jsonrpc", "2.0");
  return out;
}

std::optional<json::Value> handle(const std::shared_ptr<Host>& host, const json::Value& message) {
  const auto* object = message.if_object();
  if (object == nullptr || object->empty()) {
    return std::nullopt;
  }
  const json::Value* id = object->find("id");
  const json::Value* method = object->find("method");
  // A method that is not a string falls through to the check below, so {"id": 1, "method": 5} is
  // answered with invalid_request.
  if (method != nullptr && method->if_string() != nullptr) {
    if (id == nullptr) {
      return std::nullopt;  // a notification: nothing is carried out
    }
    static const json::Value no_params;
    const json::Value* params = object->find("params");
    return carry_out(host, *method->if_string(), *id, params != nullptr ? *params : no_params);
  }
  // An object with an id and a result or error is itself a response and must not be answered.
  // {"id": 7} gets invalid_request, while {"id": 7, "result": {}} gets nothing.
  if (id != nullptr && !object->contains("result") && !object->contains("error")) {
    return error(*id, invalid_request, "not a JSON-RPC request");
  }
  return std::nullopt;
}

}  // namespace corvalen::protocol
