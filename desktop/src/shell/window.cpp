/*
 * Opens the program's single window around a WebKit view, loads the front end in it and carries
 * traffic both ways between page and program. run brings up GTK and hands over to a Shell, which
 * registers on the session bus and builds the window on the first activation. Page messages enter
 * through message, are answered by the shell itself or by the command handler, and go back through
 * a PendingReply; program events enter through emit and leave through deliver_event. Widget work
 * posted from other threads goes through on_main_loop, while the asset folder is shared under a
 * mutex.
 */
#include "corvalen/window.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bridge_script.hpp"
#include "corvalen/command_args.hpp"
#include "corvalen/paths.hpp"
#include "corvalen/system_opener.hpp"
#include "corvalen/media_server.hpp"
#include "schemes.hpp"

namespace corvalen {

namespace {

namespace fs = std::filesystem;

// Serves both as the name claimed on the session bus and as the icon name of the windows.
constexpr const char* application_id = "com.corvalen.studio";
constexpr const char* product_name = "Corvalen";
// Must stay under the prefix on_own_scheme tests, or decide would refuse the first load and
// message would refuse the page's commands.
constexpr const char* start_page = "corvalen://localhost/index.html";
constexpr int initial_width = 1440;
constexpr int initial_height = 900;
constexpr int minimum_width = 900;
constexpr int minimum_height = 560;

#ifdef NDEBUG
// Decides in create_view whether the web inspector is offered and console messages reach standard
// output.
constexpr bool developer_build = false;
#else
constexpr bool developer_build = true;
#endif

bool on_own_scheme(std::string_view uri) {
  return uri.starts_with("corvalen://localhost/");
}

// WebKit gives a null address while a view has loaded nothing; that counts as foreign.
bool on_own_scheme(const char* uri) {
  return uri != nullptr && on_own_scheme(std::string_view(uri));
}

// Runs `work` on the main loop; safe from any thread.
template <typename F>
void on_main_loop(F work) {
  // The work moves to the heap because the caller returns before it runs. The destroy callback
  // frees it, whether the source ran or was removed unrun. Default priority, rather than the lower
  // idle one, keeps posted work from waiting behind redraws.
  auto* owned = new F(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<F*>(data); });
}

// A start that finds the program running asks the running one for its actions before handing
// over, and waits as long as that one does not answer; bounded, such a start ends with a message
// instead of sitting there.
constexpr std::chrono::seconds register_limit{10};

// Registers the application on the session bus (or finds the one running), giving up after
// `limit`.
std::expected<void, std::string> register_within(GApplication* app, std::chrono::seconds limit) {
  // g_application_register blocks the calling thread, so a second thread keeps the time and
  // cancels the call through this object. The thread holds references to these locals and must be
  // joined before they go out of scope.
  const std::unique_ptr<GCancellable, decltype(&g_object_unref)> cancel(g_cancellable_new(),
                                                                        &g_object_unref);
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread timer([&] {
    std::unique_lock lock(mutex);
    // The predicate covers a registration that finishes before the thread starts waiting, as well
    // as spurious wake-ups: with done already true it returns at once and nothing is cancelled.
    // Only a full `limit` with done still false cancels.
    if (!finished.wait_for(lock, limit, [&] { return done; })) {
      g_cancellable_cancel(cancel.get());
    }
  });
  GError* error = nullptr;
  const bool registered = g_application_register(app, cancel.get(), &error) == TRUE;
  {
    // done changes under the mutex so that the change cannot slip between the timer's test of it
    // and its going to sleep, which would make the join last the whole limit.
    const std::lock_guard lock(mutex);
    done = true;
  }
  finished.notify_one();
  timer.join();
  // Success is looked at before the cancellation, so a registration that succeeded just as the
  // time ran out still counts.
  if (registered) {
    return {};
  }
  const bool timed_out = g_cancellable_is_cancelled(cancel.get()) == TRUE;
  std::string message =
      timed_out ? fmt::format("another Corvalen is running and did not answer within {} seconds",
                              limit.count())
                : fmt::format("it could not register on the session bus ({})",
                              error != nullptr ? error->message : "no reason given");
  if (error != nullptr) {
    g_error_free(error);
  }
  return std::unexpected(std::move(message));
}

// A promise of the page, answered once on the main loop.
class PendingReply {
 public:
  // Takes its own references, since the answer may come long after the signal handler that
  // received the message has returned.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  // Runs when the last copy of the command's reply function is gone. A handler that drops it
  // unanswered thus rejects the page's promise instead of leaving it pending for good.
  ~PendingReply() {
    if (reply_ != nullptr) {
      answer(std::unexpected(std::string("the command ended without an answer")));
    }
  }

  void answer(CommandAnswer answer) {
    // Nulling the members marks the reply as answered for the destructor and passes both
    // references to the posted work, which releases them after replying.
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    JSCContext* context = std::exchange(context_, nullptr);
    on_main_loop([reply, context, answer = std::move(answer)]() {
      // The first character carries the outcome and the rest the text: a success of null travels
      // as 1null, a failure as 0 followed by its message.
      std::string text = answer ? "1" : "0";
      text += answer ? *answer : answer.error();
      // The bytes object takes over the duplicate and frees it; the size given leaves out the
      // terminating zero.
      GBytes* bytes = g_bytes_new_take(g_strndup(text.data(), text.size()), text.size());
      JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Must be owned by a shared_ptr, since activate hands shared_from_this to the setup hook. The
// window and view pointers are used on the main loop only; emit, focus and quit post their work
// there, and set_asset_root takes the lock instead.
class Shell final : public ShellPort, public std::enable_shared_from_this<Shell> {
 public:
  Shell(const WindowOptions& options, WindowHooks hooks)
      : options_(options), hooks_(std::move(hooks)) {
    sources_.front_end = options_.front_end;
    // A function rather than a fixed path, so a later set_asset_root takes effect without
    // registering the schemes or starting the media server again. It returns a copy made under the
    // lock.
    sources_.asset_root = [this] {
      const std::lock_guard lock(asset_mutex_);
      return asset_root_;
    };
  }

  // The name is checked on the caller's thread, so a bad one is reported at once. Success means
  // the event was queued, not that the page got it: deliver_event drops it when the view is gone
  // by then.
  std::expected<void, std::string> emit(std::string_view event, std::string payload) override {
    if (!window::valid_event_name(event)) {
      return std::unexpected(fmt::format("{} is not an event name", event));
    }
    on_main_loop([this, name = std::string(event), payload = std::move(payload)]() {
      deliver_event(name, payload);
    });
    return {};
  }

  // A relative path such as projects/demo is refused, and so is an empty one, which is not
  // absolute either.
  std::expected<void, std::string> set_asset_root(const fs::path& root) override {
    if (!root.is_absolute()) {
      return std::unexpected(fmt::format("{} is not an absolute path", root.string()));
    }
    const std::lock_guard lock(asset_mutex_);
    asset_root_ = root;
    return {};
  }

  void focus() override {
    on_main_loop([this]() {
      // Tested when the work runs, not when it is posted, since the window may be destroyed in
      // between.
      if (window_ != nullptr) {
        gtk_window_deiconify(GTK_WINDOW(window_));
        gtk_window_present(GTK_WINDOW(window_));
      }
    });
  }

  void quit() override {
    on_main_loop([this]() { g_application_quit(G_APPLICATION(app_)); });
  }

  std::expected<int, std::string> run() {
    // The desktop entry finds the window by its class ("StartupWMClass") and gives it its icon,
    // whatever name the program was started by.
    g_set_prgname("corvalen");
    gdk_set_program_class(product_name);
    gtk_window_set_default_icon_name(application_id);
    // Under automation the start stays independent, so it neither hands over to a running instance
    // nor is activated by later starts.
    const auto flags = options_.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
    app_ = gtk_application_new(application_id, flags);
    // g_application_run would register by itself, but without a time limit; doing it first bounds
    // the wait.
    if (auto registered = register_within(G_APPLICATION(app_), register_limit); !registered) {
      return std::unexpected(std::move(registered.error()));
    }
    if (g_application_get_is_remote(G_APPLICATION(app_)) == TRUE) {
      // The running one shows its window; this start has nothing more to do.
      std::fprintf(stderr, "Corvalen is already running: its window is brought to the front\n");
    }
    g_signal_connect(app_, "activate", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                       static_cast<Shell*>(self)->activate();
                     }),
                     this);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      // GLib calls this from the main loop and not inside the signal handler, so quitting the
      // application here is allowed. The source stays installed, so a repeated signal is handled
      // the same way.
      g_unix_signal_add(
          signal,
          [](gpointer app) -> gboolean {
            g_application_quit(G_APPLICATION(app));
            return G_SOURCE_CONTINUE;
          },
          app_);
    }
    // The program's own arguments are not GApplication's to read. Registered already, so this
    // runs the window or, for a second start, hands it over.
    const int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
    // Reached once the main loop has ended, and also by a second start that only handed over; a
    // failed registration returns before it.
    if (hooks_.on_exit) {
      hooks_.on_exit();
    }
    return status;
  }

 private:
  // Called for the first start and again whenever a later start hands over. The first call builds
  // everything; later ones only raise the window.
  void activate() {
    if (window_ != nullptr) {
      gtk_window_present(GTK_WINDOW(window_));
      return;
    }
    if (started_) {
      return;  // the window is gone and the application is ending
    }
    started_ = true;
    if (hooks_.step) {
      hooks_.step(StartStep::window);
    }
    WebKitWebContext* context = webkit_web_context_get_default();
    // Without the media server the page still runs; only its videos and sounds do not play.
    if (options_.io != nullptr) {
      // Must come before register_schemes, which is given the media origin in sources_, and before
      // create_view, which puts the server's base address into the bridge script.
      if (auto server = shell::MediaServer::start(*options_.io, sources_.asset_root)) {
        media_ = std::move(*server);
        sources_.media_origin = media_->origin();
      }
    }
    shell::register_schemes(context, sources_);
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(
          context, "automation-started",
          G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
            static_cast<Shell*>(self)->automation_started(session);
          }),
          this);
    }

    window_ = gtk_application_window_new(app_);
    gtk_window_set_title(GTK_WINDOW(window_), product_name);
    gtk_window_set_default_size(GTK_WINDOW(window_), initial_width, initial_height);
    GdkGeometry minimum{};
    minimum.min_width = minimum_width;
    minimum.min_height = minimum_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &minimum, GDK_HINT_MIN_SIZE);
    // Both pointers are borrowed from GTK. Clearing them here is what lets focus, deliver_event
    // and message notice that the window is gone.
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* shell = static_cast<Shell*>(self);
                       shell->window_ = nullptr;
                       shell->view_ = nullptr;
                     }),
                     this);

    view_ = create_view(context);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);

    // The handler must be in place before the page loads, or its first commands would be answered
    // as not found.
    if (hooks_.setup) {
      commands_ = hooks_.setup(shared_from_this(), opener_);
    }
    webkit_web_view_load_uri(view_, start_page);
  }

  WebKitWebView* create_view(WebKitWebContext* context) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // A null-terminated list. Together with the top-frame setting it keeps the bridge out of
    // embedded frames and of pages from elsewhere.
    const char* allowed[] = {"corvalen://localhost/*", nullptr};
    const std::string bridge = shell::bridge_script(media_ ? media_->base() : "");
    WebKitUserScript* script =
        webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // The handler's name is the signal's detail, so only messages sent to that handler arrive.
    // Connecting before registering the handler leaves no moment in which a message could be
    // missed.
    const std::string signal =
        std::string("script-message-with-reply-received::") + shell::message_handler;
    g_signal_connect(content, signal.c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
                       static_cast<Shell*>(self)->message(message, reply);
                       // TRUE tells WebKit that the reply is taken care of, even if it is given
                       // later.
                       return TRUE;
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, shell::message_handler, nullptr);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, developer_build);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, developer_build);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_mock_capture_devices(settings, options_.automation);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    // Built with g_object_new because the context, the content manager and the automation flag can
    // be set only at construction.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
        settings, "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
    // The view holds its own references from here on. The view itself is returned with a floating
    // reference, which gtk_container_add takes over.
    g_object_unref(settings);
    g_object_unref(content);

    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self) -> gboolean {
                       static_cast<Shell*>(self)->decide(decision, type);
                       return TRUE;
                     }),
                     this);
    g_signal_connect(view, "permission-request",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitPermissionRequest* request,
                                    gpointer) -> gboolean {
                       decide_permission(view, request);
                       return TRUE;
                     }),
                     nullptr);
    // Emitted when the page's script closes its window. Destroying the window clears window_,
    // hence the test first.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       auto* shell = static_cast<Shell*>(self);
                       if (shell->window_ != nullptr) {
                         gtk_widget_destroy(shell->window_);
                       }
                       g_application_quit(G_APPLICATION(shell->app_));
                     }),
                     this);
    g_signal_connect(
        view, "drag-data-received",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint,
                       guint, gpointer self) { static_cast<Shell*>(self)->drag_data(data); }),
        this);
    g_signal_connect(
        view, "drag-drop",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self) -> gboolean {
          static_cast<Shell*>(self)->dropped();
          return FALSE;  // WebKit finishes the drop; its navigation is refused
        }),
        this);
    return view;
  }

  void automation_started(WebKitAutomationSession* session) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, product_name);
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                       // The automation session drives the existing view; no second one is made
                       // for it.
                       return static_cast<Shell*>(self)->view_;
                     }),
                     this);
  }

  // Only our own scheme is shown. A web link the user clicks goes to the default browser; new
  // windows and everything else, a dropped file's file:// among them, are refused.
  void decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    // Has to come first: a response decision is not a navigation decision, so the cast below would
    // not hold for it.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      webkit_policy_decision_use(decision);
      return;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string scheme = paths::link_scheme(uri == nullptr ? "" : uri).value_or("");
    // A new-window request fails this test even for our own pages, and so ends in the refusal
    // below.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && on_own_scheme(uri)) {
      webkit_policy_decision_use(decision);
      return;
    }
    // Both conditions are needed, so a script that redirects to an https address by itself opens
    // nothing in the browser.
    const bool clicked = webkit_navigation_action_get_navigation_type(action) ==
                             WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                         webkit_navigation_action_is_user_gesture(action);
    if (clicked && (scheme == "http" || scheme == "https")) {
      (void)opener_.open_url(uri);
    }
    // Also reached after a link went to the browser, so the window keeps showing its page.
    webkit_policy_decision_ignore(decision);
  }

  // Under automation WebKit answers capture requests itself and this is not asked.
  static void decide_permission(WebKitWebView* view, WebKitPermissionRequest* request) {
    // Other kinds of request, such as geolocation or notifications, fall through to the denial.
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
      auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
      const window::Capture capture{
          webkit_user_media_permission_is_for_audio_device(media) == TRUE,
          webkit_user_media_permission_is_for_video_device(media) == TRUE,
          webkit_user_media_permission_is_for_display_device(media) == TRUE};
      const char* page = webkit_web_view_get_uri(view);
      if (window::grants_capture(capture, page == nullptr ? "" : page)) {
        webkit_permission_request_allow(request);
        return;
      }
    }
    webkit_permission_request_deny(request);
  }

  void drag_data(GtkSelectionData* data) {
    // Emptied before anything is read, so a drag without addresses cannot deliver the paths of an
    // earlier one.
    dragged_.clear();
    gchar** uris = gtk_selection_data_get_uris(data);
    if (uris == nullptr) {
      return;
    }
    std::vector<std::string> list;
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
      list.emplace_back(*uri);
    }
    g_strfreev(uris);
    dragged_ = window::dropped_paths(list);
  }

  // Sends the paths gathered by drag_data as one event, with a payload such as
  // {"paths":["/tmp/a.wav"]}. A drag that held no local files sends nothing.
  void dropped() {
    if (dragged_.empty()) {
      return;
    }
    json::Array paths;
    for (std::string& path : dragged_) {
      paths.emplace_back(std::move(path));
    }
    dragged_.clear();
    json::Object payload;
    payload.set("paths", json::Value(std::move(paths)));
    (void)emit("files-dropped", json::to_string(json::Value(std::move(payload))));
  }

  void deliver_event(const std::string& name, const std::string& payload) {
    if (view_ == nullptr) {
      return;
    }
    // Name and payload go in as arguments of the function, not as part of its source, so quotes or
    // line breaks in them need no escaping.
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "name", g_variant_new_string(name.c_str()));
    g_variant_dict_insert_value(&arguments, "payload", g_variant_new_string(payload.c_str()));
    // The length of -1 means the source is zero-terminated. With no callback, the function's
    // result and any script error are ignored.
    webkit_web_view_call_async_javascript_function(view_, shell::event_function, -1,
                                                   g_variant_dict_end(&arguments), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
  }

  void message(JSCValue* message, WebKitScriptMessageReply* raw_reply) {
    // Shared so that copies of the reply function refer to one pending answer; a handler may keep
    // a copy and answer after this method returns.
    auto pending = std::make_shared<PendingReply>(raw_reply, jsc_value_get_context(message));
    CommandReply reply = [pending](CommandAnswer answer) { pending->answer(std::move(answer)); };
    // The page's address is checked for each message, along with the message being a string.
    if (view_ == nullptr || !on_own_scheme(webkit_web_view_get_uri(view_)) ||
        !jsc_value_is_string(message)) {
      reply(std::unexpected(std::string("commands are taken only from the Corvalen page")));
      return;
    }
    gchar* text = jsc_value_to_string(message);
    auto parsed = json::parse(text == nullptr ? "" : text);
    g_free(text);
    const json::Array* call = parsed ? parsed->if_array() : nullptr;
    // The expected form is a two-element array, such as ["window_close", {}]. The tests run left
    // to right, so the size is known before the elements are touched.
    if (call == nullptr || call->size() != 2 || (*call)[0].if_string() == nullptr ||
        (*call)[1].if_object() == nullptr) {
      reply(std::unexpected(std::string("a command needs a name and an object of arguments")));
      return;
    }
    const std::string name = *(*call)[0].if_string();
    // Fetched again through the non-const accessor, since moving through the const pointer above
    // would copy the arguments.
    json::Value args = std::move((*parsed->if_array())[1]);
    // The shell's names are tried first, so a handler's command of the same name would never be
    // reached. The arguments are only read here and remain whole for dispatch.
    if (own_command(name, args, reply)) {
      return;
    }
    if (commands_ && commands_->dispatch(name, std::move(args), reply)) {
      return;
    }
    reply(std::unexpected(fmt::format("the command {} was not found", name)));
  }

  // The window's commands and the link opener's, which the shell answers itself.
  bool own_command(const std::string& name, const json::Value& args, CommandReply& reply) {
    auto* window = GTK_WINDOW(window_);
    if (name == "window_minimize") {
      gtk_window_iconify(window);
    } else if (name == "window_toggle_maximize") {
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
    } else if (name == "window_close") {
      gtk_window_close(window);
    } else if (name == "window_is_maximized") {
      reply(json::to_string(json::Value(gtk_window_is_maximized(window) == TRUE)));
      return true;
    } else if (name == "opener_open_url" || name == "opener_reveal") {
      const bool open = name == "opener_open_url";
      const auto argument = command_args::text(args, open ? "url" : "path", name);
      if (!argument) {
        reply(std::unexpected(argument.error()));
        return true;
      }
      const auto done = open ? opener_.open_url(*argument) : opener_.reveal(*argument);
      reply(done ? CommandAnswer("null") : std::unexpected(done.error()));
      return true;
    } else {
      return false;
    }
    // Shared by the minimize, maximize and close branches, which have no result of their own.
    reply(std::string("null"));
    return true;
  }

  WindowOptions options_;
  WindowHooks hooks_;
  shell::SchemeSources sources_;
  std::unique_ptr<shell::MediaServer> media_;
  SystemOpener opener_;
  GtkApplication* app_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Empty until activate has run the setup hook, and still empty if there is none; message tests
  // for that.
  std::shared_ptr<CommandHandler> commands_;
  std::vector<std::string> dragged_;  // paths of the drag in progress
  // Never reset, so a process builds its window at most once.
  bool started_ = false;
  std::mutex asset_mutex_;
  fs::path asset_root_;
};

}  // namespace

namespace window {

// Accepts lower-case ASCII letters, digits and hyphens: files-dropped passes, while Files_Dropped
// and the empty name do not.
bool valid_event_name(std::string_view name) {
  if (name.empty()) {
    return false;
  }
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
      return false;
    }
  }
  return true;
}

// Grants the microphone alone. A request for audio and video together is refused whole, not cut
// down to its audio part.
bool grants_capture(const Capture& capture, std::string_view page) {
  return capture.audio && !capture.video && !capture.display && on_own_scheme(page);
}

std::vector<std::string> dropped_paths(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const std::string& uri : uris) {
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (path != nullptr) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  return paths;
}

std::expected<int, std::string> run(const WindowOptions& options, WindowHooks hooks) {
  if (hooks.step) {
    hooks.step(StartStep::display);
  }
  // GTK makes its accessibility bridge as soon as the display becomes the default one, so that
  // moment divides waiting on the display from waiting on the session's buses.
  GdkDisplayManager* displays = gdk_display_manager_get();
  const gulong opened = g_signal_connect_swapped(displays, "notify::default-display",
                                                 G_CALLBACK(+[](WindowHooks* reported) {
                                                   if (reported->step) {
                                                     reported->step(StartStep::session_bus);
                                                   }
                                                 }),
                                                 &hooks);
  // Unlike gtk_init, this returns on failure instead of ending the process, so the caller gets a
  // message.
  const bool initialised = gtk_init_check(nullptr, nullptr) == TRUE;
  // The handler points at the local hooks, which are moved into the shell below, so it must be
  // gone before that.
  g_signal_handler_disconnect(displays, opened);
  if (!initialised) {
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY is reported like an unset one, since there is no name to put in the other
    // message.
    if (display == nullptr || *display == '\0') {
      return std::unexpected(std::string("there is no display to show it on (DISPLAY is not set)"));
    }
    return std::unexpected(fmt::format("the display {} cannot be opened", display));
  }
  // The application state holds the shell for as long as command and server threads may post
  // to it.
  const auto shell = std::make_shared<Shell>(options, std::move(hooks));
  return shell->run();
}

}  // namespace window

}  // namespace corvalen
