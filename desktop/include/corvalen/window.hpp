#pragma once

// The window shell: one GTK window holding a WebKit view that shows the front end from the
// program's own scheme, answers the page's commands and carries events to it. Everything above
// it reaches it only through `ShellPort`; this header names no GTK type.

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/front_end.hpp"
#include "corvalen/json.hpp"
#include "corvalen/shell.hpp"

namespace boost::asio {
class io_context;
}

namespace corvalen {

// The answer to one command: its result as JSON text, or the failure text the page receives.
using CommandAnswer = std::expected<std::string, std::string>;
using CommandReply = std::move_only_function<void(CommandAnswer)>;

// The application's own commands. `dispatch` answers through `reply` exactly once, from any
// thread, and answers false without calling it for a name it does not know.
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  virtual bool dispatch(const std::string& name, json::Value args, CommandReply& reply) = 0;
};

struct WindowOptions {
  std::span<const front_end::File> front_end{};
  // Driven by WebKit's WebDriver server: the view accepts an automation session, WebKit's mock
  // capture devices stand in for the microphone and no second-instance check is made.
  bool automation = false;
  // The run time the media server serves on; it outlives the window. Without it the page's
  // videos and sounds do not play.
  boost::asio::io_context* io = nullptr;
};

// What the shell waits on while it starts, in this order; none of them has a deadline of its own.
enum class StartStep {
  display,      // the display's answer to the connection
  session_bus,  // the session's message bus and its accessibility bus
  window,       // the window and its web view, made before the set-up step runs
};

// What the program hands the shell to run.
struct WindowHooks {
  // Runs on the main thread as each step of the start begins.
  std::function<void(StartStep)> step;
  // Runs on the main thread once the window exists and before the page loads; answers the
  // command handler.
  std::function<std::shared_ptr<CommandHandler>(std::shared_ptr<ShellPort> shell, Opener& opener)>
      setup;
  // Runs on the main thread when the application ends, after the last event was handled.
  std::function<void()> on_exit;
};

namespace window {

// Builds the shell and runs its event loop until the application ends; answers the exit status.
// A failure to build it (no display) is its description. A second start while one runs brings
// that window forward and ends with status 0.
std::expected<int, std::string> run(const WindowOptions& options, WindowHooks hooks);

// What a page asks to capture.
struct Capture {
  bool audio = false;
  bool video = false;
  bool display = false;
};

// Whether a capture request is granted: the microphone alone, asked by our own page.
bool grants_capture(const Capture& capture, std::string_view page);

// The local paths of the file: URIs among `uris` (a drop's text/uri-list).
std::vector<std::string> dropped_paths(const std::vector<std::string>& uris);

// Whether `name` passes the event-name check: lower-case letters, digits and "-".
bool valid_event_name(std::string_view name);

}  // namespace window

}  // namespace corvalen
