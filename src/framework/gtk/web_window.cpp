#include "framework/gtk/web_window.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/gtk/assets.hpp"
#include "framework/gtk/bridge.hpp"
#include "framework/gtk/file_chooser.hpp"
#include "framework/gtk/key_events.hpp"
#include "framework/gtk/main_thread.hpp"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

namespace quorrel::fw::gtk {
namespace {

constexpr const char *scheme = "quorrel";
// The height of the page's header (3rem), over whose left end the window
// buttons lie.
constexpr int header_height = 48;
// A page whose process dies this often within a minute is not loaded again:
// something in it kills it, and loading it once more would only repeat that.
constexpr std::size_t deaths_before_giving_up = 3;
constexpr gint64 deaths_window_us = 60 * G_USEC_PER_SEC;

void serve_asset(WebKitURISchemeRequest *request, gpointer) {
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/")
    path = "index.html";
  const EmbeddedAsset *asset = find_asset(path);
  if (!asset) {
    GErrorPtr error(
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", std::string(path).c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // The bytes live as long as the program: the stream need not copy them.
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_data(
      asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->bytes.size())));
  const std::string mime(asset->mime);
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Only the embedded page is shown in the window; the bridge is never offered
// to anything else.
gboolean on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    return FALSE;
  auto *action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char *uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri ? uri : "";
  if (target.starts_with("quorrel://app/") || target.starts_with("about:"))
    return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The page's context menu keeps the editing commands and nothing else.
gboolean on_context_menu(WebKitWebView *, WebKitContextMenu *menu, GdkEvent *,
                         WebKitHitTestResult *, gpointer) {
  GList *items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList *l = items; l; l = l->next) {
    auto *item = static_cast<WebKitContextMenuItem *>(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      break;
    default:
      webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  // An empty menu is not shown at all.
  return webkit_context_menu_get_n_items(menu) == 0;
}

// The window's close, minimise and maximise buttons lie over the page's header:
// the theme draws the buttons, but their strip draws nothing of its own, so the
// page's header shows through around them. It ends where the last button ends:
// the rest of the header is the page's, which drags the window.
const char *window_controls_css = R"css(
headerbar.quorrel-window-controls, headerbar.quorrel-window-controls:backdrop {
  background: none; border: none; box-shadow: none; min-height: 0; padding-right: 0;
}
)css";

void install_controls_css() {
  static bool installed = false;
  if (installed)
    return;
  installed = true;
  auto provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), window_controls_css, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                            GTK_STYLE_PROVIDER(provider.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

bool is_window_button(std::string_view name) {
  return name == "close" || name == "minimize" || name == "maximize";
}

// The desktop's order of the window buttons ("menu:minimize,maximize,close"),
// all moved to the left, where the page leaves room for them. Buttons the
// desktop puts on the right are mirrored, so that the outermost one (mostly
// close) stays at the window's edge.
std::string left_button_layout(std::string_view layout) {
  const auto colon = layout.find(':');
  auto names = [](std::string_view side) {
    std::vector<std::string> out;
    while (!side.empty()) {
      const auto comma = side.find(',');
      const auto name = side.substr(0, comma);
      if (is_window_button(name))
        out.emplace_back(name);
      side = comma == std::string_view::npos ? std::string_view() : side.substr(comma + 1);
    }
    return out;
  };
  auto buttons = names(layout.substr(0, colon));
  if (buttons.empty() && colon != std::string_view::npos) {
    buttons = names(layout.substr(colon + 1));
    std::reverse(buttons.begin(), buttons.end());
  }
  std::string result;
  for (const auto &name : buttons)
    result += (result.empty() ? "" : ",") + name;
  return result + ":";
}

bool ends_with_dark(std::string_view name) {
  constexpr std::string_view suffix = "-dark";
  return name.size() > suffix.size() &&
         g_ascii_strcasecmp(std::string(name.substr(name.size() - suffix.size())).c_str(),
                            suffix.data()) == 0;
}

std::string settings_string(GtkSettings *settings, const char *name) {
  GCharPtr value;
  g_object_get(settings, name, value.out(), nullptr);
  return value ? value.get() : "";
}

bool settings_flag(GtkSettings *settings, const char *name) {
  gboolean value = FALSE;
  g_object_get(settings, name, &value, nullptr);
  return value != FALSE;
}

// The GTK theme in force draws dark: its dark variant is asked for, or the
// theme is a dark one by name ("Adwaita-dark").
bool theme_is_dark(GtkSettings *settings) {
  return settings_flag(settings, "gtk-application-prefer-dark-theme") ||
         ends_with_dark(settings_string(settings, "gtk-theme-name"));
}

GdkWindowState window_state(GtkWidget *widget) {
  GdkWindow *gdk = gtk_widget_get_window(widget);
  return gdk ? gdk_window_get_state(gdk) : GDK_WINDOW_STATE_WITHDRAWN;
}

bool minimised(GtkWidget *widget) {
  return (window_state(widget) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

// Mapped by the window manager and not minimised: where it stands is where
// the user sees it.
bool on_screen(GtkWidget *widget) {
  return gtk_widget_get_visible(widget) &&
         (window_state(widget) & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) == 0;
}

// The right edge of the window buttons, in the header bar's coordinates: the
// room the page leaves for them. The header bar's own width is no guide, as
// it may keep room for a title.
void widest_button(GtkWidget *widget, gpointer data) {
  auto *found = static_cast<std::pair<GtkWidget *, int> *>(data);
  if (!gtk_widget_get_visible(widget))
    return;
  if (GTK_IS_BUTTON(widget) &&
      gtk_style_context_has_class(gtk_widget_get_style_context(widget), "titlebutton")) {
    int x = 0, y = 0;
    if (gtk_widget_translate_coordinates(widget, found->first, 0, 0, &x, &y))
      found->second = std::max(found->second, x + gtk_widget_get_allocated_width(widget));
  } else if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(GTK_CONTAINER(widget), widest_button, data);
  }
}

int buttons_right_edge(GtkWidget *controls) {
  std::pair<GtkWidget *, int> found{controls, 0};
  gtk_container_forall(GTK_CONTAINER(controls), widest_button, &found);
  return found.second;
}

// The invisible margin a window keeps around itself for its shadow where the
// window manager knows of it (compositing desktops): part of the window as X
// has it, but not of what the person sees of it.
GtkBorder invisible_margin(GdkWindow *gdk) {
  GtkBorder margin{};
  if (!GDK_IS_X11_WINDOW(gdk) ||
      !gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(gdk),
                                           gdk_atom_intern_static_string("_GTK_FRAME_EXTENTS")))
    return margin;
  GdkDisplay *display = gdk_window_get_display(gdk);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char *data = nullptr;
  gdk_x11_display_error_trap_push(display);
  const int status =
      XGetWindowProperty(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk),
                         gdk_x11_get_xatom_by_name_for_display(display, "_GTK_FRAME_EXTENTS"), 0, 4,
                         False, XA_CARDINAL, &type, &format, &count, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(display);
  if (status == Success && type == XA_CARDINAL && format == 32 && count == 4 && data) {
    // Left, right, top and bottom, in the screen's pixels.
    const auto *values = reinterpret_cast<const long *>(data);
    const int scale = std::max(1, gdk_window_get_scale_factor(gdk));
    margin = {static_cast<gint16>(values[0] / scale), static_cast<gint16>(values[1] / scale),
              static_cast<gint16>(values[2] / scale), static_cast<gint16>(values[3] / scale)};
  }
  if (data)
    XFree(data);
  return margin;
}

std::string string_field(const nlohmann::json &args, const char *key, std::string fallback = {}) {
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end() && it->is_string())
      return it->get<std::string>();
  }
  return fallback;
}

} // namespace

GObjectPtr<WebKitWebContext> make_web_context(const std::string &identifier) {
  const auto data_dir = std::string(g_get_user_data_dir()) + "/" + identifier;
  const auto cache_dir = std::string(g_get_user_cache_dir()) + "/" + identifier;
  auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  auto context = GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager.get()));
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  auto *security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  webkit_web_context_register_uri_scheme(context.get(), scheme, serve_asset, nullptr, nullptr);
  return context;
}

std::string asset_url(std::string_view path) {
  while (path.starts_with('/'))
    path.remove_prefix(1);
  return std::string(scheme) + "://app/" + std::string(path);
}

struct WebWindow::Private {
  GObjectPtr<WebKitUserContentManager> content;
  GObjectPtr<WebKitWebView> view;
  std::vector<SignalConnection> signals;
  // The press of a mouse button on the page that is still held, for
  // dragging the window. A drag the page asks for starts only once the
  // pointer has moved: a click, and a double click on the header, stay the
  // page's.
  struct Press {
    guint button = 0;
    double x_root = 0, y_root = 0;
  };
  std::optional<Press> held;
  bool drag_armed = false;
  // The last always-on-top flag asked for. GTK and the window manager each
  // keep an idea of it of their own that a hide and show can bring back, so
  // it is applied again at every map.
  bool on_top = true;
  // Where the window last stood while on screen. GTK forgets the position of
  // a window it unmaps; a board shown again belongs where the user left it.
  std::optional<std::pair<int, int>> place;
  // The theme last asked for; none until the board's is applied.
  std::optional<Theme> theme;
  GtkWidget *controls = nullptr;
  // Where the last window button ends, as the page was last told; the strip
  // that holds them ends there too.
  int controls_width = -1;
  SourceHandle narrow_controls;
  // A size the page asked for while the window was maximised or full screen:
  // the window takes it when it is given back its own size.
  std::optional<std::pair<int, int>> size_when_restored;
  // The size the window last had, and a look at what is under the pointer
  // once the page has followed a new one.
  std::pair<int, int> last_size{-1, -1};
  SourceHandle hover_after_resize;
  // A size the page asked for moved the window to keep it inside the work
  // area: where it stood before, and where it was put. The next size it asks
  // for takes it back, unless the person has moved or maximised it since.
  struct Displaced {
    std::pair<int, int> from, to;
  };
  std::optional<Displaced> displaced;
  // The size the window had when it was last made to take the keyboard for
  // editing, while it was not maximised: a page that dies while editing is
  // loaded anew outside edit mode, so the window goes back to it.
  std::optional<std::pair<int, int>> size_before_edit;
  // The page, and what happens when its process dies: the times it died
  // within the last minute, the load that brings it back, and the line shown
  // in its place once it is not loaded again.
  std::string url;
  std::vector<gint64> deaths;
  SourceHandle reload;
  GtkWidget *overlay = nullptr;
  GtkWidget *gave_up = nullptr;

  static bool fills_screen(GtkWindow *window);
  void set_size(GtkWindow *window, int width, int height);
  void refresh_hover();

  void follow_layout(GtkSettings *settings);
  void follow_background(GtkSettings *settings);
  void publish_controls_width(int width);
  void apply_theme(GtkSettings *settings, Theme wanted);
  void handle(WebWindow &self, const nlohmann::json &message,
              const std::shared_ptr<BridgeResponder> &responder);
  void window_op(WebWindow &self, const std::string &name, const nlohmann::json &args,
                 BridgeResponder &responder);
  void dialog_op(WebWindow &self, const std::string &name, const nlohmann::json &args,
                 std::shared_ptr<BridgeResponder> responder);
  void toggle_maximize(GtkWindow *window);
  void page_died();
  void give_up();
};

// The page's process ended (killed for its memory, or crashed): the window
// shows its own buttons again at once, whatever the page had laid over them,
// and loads the page anew, which reads the board as at start. A page that
// keeps dying is not loaded without end.
void WebWindow::Private::page_died() {
  if (controls)
    gtk_widget_set_visible(controls, TRUE);
  // The new page starts outside edit mode: so does the window, refusing the
  // keyboard again and at the size it had before editing.
  if (view) {
    GtkWidget *top = gtk_widget_get_toplevel(GTK_WIDGET(view.get()));
    if (GTK_IS_WINDOW(top) && gtk_window_get_accept_focus(GTK_WINDOW(top))) {
      gtk_window_set_accept_focus(GTK_WINDOW(top), FALSE);
      gtk_window_set_focus_on_map(GTK_WINDOW(top), FALSE);
      if (const auto size = std::exchange(size_before_edit, std::nullopt))
        set_size(GTK_WINDOW(top), size->first, size->second);
    }
  }
  const gint64 now = g_get_monotonic_time();
  std::erase_if(deaths, [now](gint64 when) { return now - when >= deaths_window_us; });
  deaths.push_back(now);
  if (deaths.size() >= deaths_before_giving_up) {
    give_up();
    return;
  }
  // Not from inside the web view's own handling of the death.
  reload = SourceHandle(g_idle_add(
      [](gpointer data) -> gboolean {
        auto *p = static_cast<Private *>(data);
        p->reload.forget();
        if (p->view && !p->gave_up)
          webkit_web_view_load_uri(p->view.get(), p->url.c_str());
        return G_SOURCE_REMOVE;
      },
      this));
}

// In place of the page, one plain line; the window buttons stay, and work.
void WebWindow::Private::give_up() {
  reload.remove();
  if (gave_up || !overlay || !view)
    return;
  gtk_widget_hide(GTK_WIDGET(view.get()));
  gave_up = gtk_label_new("ボードを表示できませんでした");
  gtk_label_set_line_wrap(GTK_LABEL(gave_up), TRUE);
  gtk_label_set_justify(GTK_LABEL(gave_up), GTK_JUSTIFY_CENTER);
  gtk_widget_set_halign(gave_up, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(gave_up, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(gave_up, 24);
  gtk_widget_set_margin_end(gave_up, 24);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), gave_up);
  if (controls)
    gtk_overlay_reorder_overlay(GTK_OVERLAY(overlay), gave_up, 0);
  gtk_widget_show(gave_up);
}

void WebWindow::Private::follow_layout(GtkSettings *settings) {
  if (!controls)
    return;
  const auto layout = left_button_layout(settings_string(settings, "gtk-decoration-layout"));
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(controls), layout.c_str());
}

// What the web view shows where the page has not drawn yet (while it loads, or
// in the part a growing window has just gained): the page's own background.
void WebWindow::Private::follow_background(GtkSettings *settings) {
  if (!view)
    return;
  const bool dark = theme == Theme::Dark || (theme != Theme::Light && theme_is_dark(settings));
  // The page's background colours, light and dark.
  GdkRGBA colour = dark ? GdkRGBA{9 / 255.0, 9 / 255.0, 11 / 255.0, 1}
                        : GdkRGBA{250 / 255.0, 250 / 255.0, 250 / 255.0, 1};
  webkit_web_view_set_background_color(view.get(), &colour);
}

// The page leaves the left end of its header free for the window buttons; it
// learns how wide they are through a style sheet of the program's own.
void WebWindow::Private::publish_controls_width(int width) {
  controls_width = width;
  if (!content)
    return;
  const auto css = ":root { --window-controls-width: " + std::to_string(width) + "px; }";
  auto *sheet = webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_remove_all_style_sheets(content.get());
  webkit_user_content_manager_add_style_sheet(content.get(), sheet);
  webkit_user_style_sheet_unref(sheet);
}

// The window's frame, background and buttons follow the board's theme. GTK
// draws them from its settings, which are the whole program's: a light or
// dark board sets them, the system's puts back what the desktop says.
void WebWindow::Private::apply_theme(GtkSettings *settings, Theme wanted) {
  if (theme == wanted)
    return;
  const bool touched = theme && *theme != Theme::System;
  theme = wanted;
  if (wanted != Theme::System || touched) {
    gtk_settings_reset_property(settings, "gtk-theme-name");
    gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
  }
  if (wanted == Theme::Light) {
    // A theme dark by name has its light self without the suffix.
    if (const auto name = settings_string(settings, "gtk-theme-name"); ends_with_dark(name))
      g_object_set(settings, "gtk-theme-name", name.substr(0, name.size() - 5).c_str(), nullptr);
    g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  } else if (wanted == Theme::Dark) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
  follow_background(settings);
}

WebWindow::WebWindow(std::string label)
    : label_(std::move(label)), p_(std::make_unique<Private>()) {}

WebWindow::~WebWindow() {
  // The GTK objects may only be let go on the main thread; a window still
  // alive elsewhere (the process is ending) is left to the system.
  if (!MainThread::current()) {
    (void)p_.release();
    (void)window_.release();
  }
}

std::shared_ptr<WebWindow> WebWindow::create(const WindowProperties &properties,
                                             const std::string &title, WebKitWebContext *context,
                                             Hooks hooks) {
  std::shared_ptr<WebWindow> window(new WebWindow(properties.label));
  window->hooks_ = std::move(hooks);
  window->build(properties, title, context);
  return window;
}

void WebWindow::build(const WindowProperties &properties, const std::string &title,
                      WebKitWebContext *context) {
  auto *window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  window_ = GObjectPtr<GtkWindow>::retain(window);
  gtk_window_set_title(window, title.c_str());
  gtk_window_set_default_size(window, properties.width, properties.height);
  gtk_window_set_resizable(window, TRUE);
  p_->on_top = properties.always_on_top;
  gtk_window_set_keep_above(window, properties.always_on_top);

  // The smallest size is the page's: asked of the window's content, GTK adds
  // its own frame around it in the size hints.
  GtkWidget *overlay = gtk_overlay_new();
  gtk_widget_set_size_request(overlay, properties.min_width, properties.min_height);
  p_->overlay = overlay;
  p_->url = asset_url(properties.url);
  if (properties.title_hidden) {
    // A title bar widget of our own that is never shown: the window keeps its
    // frame (client-side, with resize borders) and draws no title. The page
    // draws its own header, which drags the window.
    GtkWidget *titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_no_show_all(titlebar, TRUE);
    gtk_window_set_titlebar(window, titlebar);
  }

  p_->content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  auto script =
      webkit_user_script_new(bridge_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(p_->content.get(), script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      p_->content.get(), bridge_handler_name, nullptr);

  // The window buttons are GTK widgets over the web view. Composited on the
  // GPU, the view leaves unpainted what GTK redraws under them alone (a button
  // hovered shows the window's background around it); drawn by the CPU it
  // paints any part GTK asks for. A board needs no GPU to draw.
  auto *settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
  auto *view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", p_->content.get(), "settings",
                                            settings, nullptr));
  g_object_unref(settings);
  p_->view = GObjectPtr<WebKitWebView>::retain(view);

  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  if (properties.title_hidden && properties.overlay_title_bar) {
    // A header bar of its own, which makes the window's buttons as the theme
    // has them (style, symbolic icons, the restore icon while maximised, the
    // backdrop look of a window without focus) and keeps them in the desktop's
    // layout. It is not the window's title bar: it neither drags the window
    // nor draws a title.
    install_controls_css();
    GtkWidget *controls = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(controls), TRUE);
    // No title: a hidden one of our own in place of the label GTK keeps room
    // for (five characters wide).
    GtkWidget *no_title = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_no_show_all(no_title, TRUE);
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(controls), no_title);
    gtk_style_context_add_class(gtk_widget_get_style_context(controls), "quorrel-window-controls");
    gtk_widget_set_halign(controls, GTK_ALIGN_START);
    gtk_widget_set_valign(controls, GTK_ALIGN_START);
    // As tall as the page's header, whose left end is left free for it.
    gtk_widget_set_size_request(controls, -1, header_height);
    p_->controls = controls;
    GtkSettings *gtk_settings = gtk_widget_get_settings(GTK_WIDGET(window));
    p_->follow_layout(gtk_settings);
    p_->signals.emplace_back(
        gtk_settings, "notify::gtk-decoration-layout",
        +[](GtkSettings *settings, GParamSpec *, gpointer data) {
          static_cast<WebWindow *>(data)->p_->follow_layout(settings);
        },
        this);
    p_->signals.emplace_back(
        controls, "size-allocate",
        +[](GtkWidget *widget, GdkRectangle *, gpointer data) {
          auto *p = static_cast<WebWindow *>(data)->p_.get();
          const int edge = buttons_right_edge(widget);
          if (edge > 0 && edge != p->controls_width) {
            p->publish_controls_width(edge);
            // Not from inside this allocation, which would forget it.
            p->narrow_controls = SourceHandle(g_idle_add(
                [](gpointer data) -> gboolean {
                  auto *p = static_cast<Private *>(data);
                  p->narrow_controls.forget();
                  if (p->controls)
                    gtk_widget_queue_resize(p->controls);
                  return G_SOURCE_REMOVE;
                },
                p));
          }
        },
        this, G_CONNECT_AFTER);
    // The strip is as wide as its buttons, not as the header bar would be
    // with the spacing it keeps after them: past the last button the header
    // is the page's.
    p_->signals.emplace_back(
        overlay, "get-child-position",
        +[](GtkOverlay *, GtkWidget *child, GdkRectangle *place, gpointer data) -> gboolean {
          auto *p = static_cast<WebWindow *>(data)->p_.get();
          if (child != p->controls)
            return FALSE;
          GtkRequisition natural{};
          gtk_widget_get_preferred_size(child, nullptr, &natural);
          *place = {0, 0, natural.width, natural.height};
          if (p->controls_width > 0)
            place->width = std::min(place->width, p->controls_width);
          return TRUE;
        },
        this);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), controls);
    // Only the buttons take presses: the strip around and between them lets
    // them through to the page's header, which drags and maximises.
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), controls, TRUE);
  }
  {
    // A system theme that changes while the board follows it.
    GtkSettings *gtk_settings = gtk_widget_get_settings(GTK_WIDGET(window));
    for (const char *signal :
         {"notify::gtk-theme-name", "notify::gtk-application-prefer-dark-theme"}) {
      p_->signals.emplace_back(
          gtk_settings, signal,
          +[](GtkSettings *settings, GParamSpec *, gpointer data) {
            static_cast<WebWindow *>(data)->p_->follow_background(settings);
          },
          this);
    }
    p_->follow_background(gtk_settings);
  }
  gtk_container_add(GTK_CONTAINER(window), overlay);

  // Native file drops are not taken over: WebKit's own drag and drop stays,
  // so drags inside the page (the editor moves buttons this way) belong to
  // the page; a file dropped on it cannot navigate away (decide-policy).
  auto &s = p_->signals;
  s.emplace_back(view, "decide-policy", on_decide_policy, nullptr);
  // A page that starts anew (a reload after its process ended) has no dialog
  // open yet, whatever the one before had.
  s.emplace_back(
      view, "load-changed",
      +[](WebKitWebView *, WebKitLoadEvent event, gpointer data) {
        auto *p = static_cast<WebWindow *>(data)->p_.get();
        if (event == WEBKIT_LOAD_COMMITTED && p->controls)
          gtk_widget_set_visible(p->controls, TRUE);
      },
      this);
  s.emplace_back(
      view, "web-process-terminated",
      +[](WebKitWebView *, WebKitWebProcessTerminationReason, gpointer data) {
        static_cast<WebWindow *>(data)->p_->page_died();
      },
      this);
  s.emplace_back(view, "context-menu", on_context_menu, nullptr);
  s.emplace_back(view, "key-press-event", super_as_meta, nullptr);
  s.emplace_back(view, "key-release-event", super_as_meta, nullptr);
  s.emplace_back(
      view, "button-press-event",
      +[](GtkWidget *, GdkEventButton *event, gpointer data) -> gboolean {
        auto *p = static_cast<WebWindow *>(data)->p_.get();
        if (event->type == GDK_BUTTON_PRESS) {
          p->held = Private::Press{event->button, event->x_root, event->y_root};
          p->drag_armed = false;
        }
        return FALSE;
      },
      this);
  s.emplace_back(
      view, "button-release-event",
      +[](GtkWidget *, GdkEventButton *, gpointer data) -> gboolean {
        auto *p = static_cast<WebWindow *>(data)->p_.get();
        p->held.reset();
        p->drag_armed = false;
        return FALSE;
      },
      this);
  s.emplace_back(
      view, "motion-notify-event",
      +[](GtkWidget *widget, GdkEventMotion *event, gpointer data) -> gboolean {
        auto *self = static_cast<WebWindow *>(data);
        auto *p = self->p_.get();
        if (!p->drag_armed || !p->held)
          return FALSE;
        int threshold = 8;
        g_object_get(gtk_widget_get_settings(widget), "gtk-dnd-drag-threshold", &threshold,
                     nullptr);
        const double dx = event->x_root - p->held->x_root, dy = event->y_root - p->held->y_root;
        if (dx * dx + dy * dy < double(threshold) * threshold)
          return FALSE;
        const auto press = *p->held;
        p->held.reset();
        p->drag_armed = false;
        gtk_window_begin_move_drag(self->window_.get(), static_cast<gint>(press.button),
                                   static_cast<gint>(press.x_root), static_cast<gint>(press.y_root),
                                   event->time);
        return TRUE;
      },
      this);
  s.emplace_back(
      p_->content.get(), "script-message-with-reply-received::quorrel",
      +[](WebKitUserContentManager *, JSCValue *value, WebKitScriptMessageReply *reply,
          gpointer data) -> gboolean {
        auto *self = static_cast<WebWindow *>(data);
        GCharPtr text(jsc_value_to_string(value));
        auto message = nlohmann::json::parse(text ? text.get() : "", nullptr, false);
        std::string name = message.is_object() ? string_field(message, "name") : "";
        auto responder =
            std::make_shared<BridgeResponder>(name, reply, jsc_value_get_context(value));
        if (message.is_discarded() || !message.is_object()) {
          responder->reject("the bridge received a malformed call");
          return TRUE;
        }
        self->p_->handle(*self, message, responder);
        return TRUE;
      },
      this);
  s.emplace_back(
      window, "delete-event",
      +[](GtkWidget *, GdkEvent *, gpointer data) -> gboolean {
        auto *self = static_cast<WebWindow *>(data);
        if (self->hooks_.close_requested)
          self->hooks_.close_requested();
        return TRUE;
      },
      this);
  s.emplace_back(
      window, "destroy",
      +[](GtkWidget *, gpointer data) {
        auto *self = static_cast<WebWindow *>(data);
        if (!self->alive_)
          return;
        self->alive_ = false;
        if (self->hooks_.destroyed)
          self->hooks_.destroyed();
      },
      this);

  s.emplace_back(
      window, "configure-event",
      +[](GtkWidget *widget, GdkEventConfigure *event, gpointer data) -> gboolean {
        auto *p = static_cast<WebWindow *>(data)->p_.get();
        if (on_screen(widget)) {
          int x = 0, y = 0;
          gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
          p->place = {x, y};
        }
        const std::pair size{event->width, event->height};
        if (size != p->last_size) {
          const bool first = p->last_size.first < 0;
          p->last_size = size;
          if (!first) {
            p->hover_after_resize = SourceHandle(g_timeout_add(
                100,
                [](gpointer data) -> gboolean {
                  auto *p = static_cast<Private *>(data);
                  p->hover_after_resize.forget();
                  p->refresh_hover();
                  return G_SOURCE_REMOVE;
                },
                p));
          }
        }
        return FALSE;
      },
      this);
  s.emplace_back(
      window, "window-state-event",
      +[](GtkWidget *widget, GdkEventWindowState *event, gpointer data) -> gboolean {
        auto *p = static_cast<WebWindow *>(data)->p_.get();
        constexpr auto full = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
        if ((event->new_window_state & full) != 0)
          p->displaced.reset();
        if ((event->changed_mask & full) != 0 && (event->new_window_state & full) == 0 &&
            p->size_when_restored) {
          const auto [width, height] = *p->size_when_restored;
          p->set_size(GTK_WINDOW(widget), width, height);
        }
        return FALSE;
      },
      this);
  // Runs after GTK's own unmap, which drops the position it held.
  s.emplace_back(
      window, "unmap",
      +[](GtkWidget *widget, gpointer data) {
        if (const auto &place = static_cast<WebWindow *>(data)->p_->place)
          gtk_window_move(GTK_WINDOW(widget), place->first, place->second);
      },
      this);
  s.emplace_back(
      window, "map-event",
      +[](GtkWidget *widget, GdkEvent *, gpointer data) -> gboolean {
        gdk_window_set_keep_above(gtk_widget_get_window(widget),
                                  static_cast<WebWindow *>(data)->p_->on_top);
        return FALSE;
      },
      this);

  alive_ = true;
  webkit_web_view_load_uri(view, p_->url.c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  if (!properties.visible)
    gtk_widget_hide(GTK_WIDGET(window));
  if (properties.visible && properties.focused) {
    gtk_window_present(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
  }
}

void WebWindow::Private::handle(WebWindow &self, const nlohmann::json &message,
                                const std::shared_ptr<BridgeResponder> &responder) {
  const std::string op = string_field(message, "op");
  const std::string name = string_field(message, "name");
  nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json(nullptr);
  if (op == "invoke") {
    if (args.is_null())
      args = nlohmann::json::object();
    InvokeRequest request{name, std::move(args), responder};
    if (self.hooks_.invoke) {
      self.hooks_.invoke(std::move(request));
    } else {
      responder->reject("Command " + name + " not found");
    }
  } else if (op == "window") {
    window_op(self, name, args, *responder);
  } else if (op == "dialog") {
    dialog_op(self, name, args, responder);
  } else {
    responder->reject("Command " + name + " not found");
  }
}

bool WebWindow::Private::fills_screen(GtkWindow *window) {
  return (window_state(GTK_WIDGET(window)) &
          (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0;
}

// The page asks for sizes in the window's own terms; what it gets stays inside
// the work area of the window's monitor, frame included, and the window moves
// back into it where it would grow past an edge.
void WebWindow::Private::set_size(GtkWindow *window, int width, int height) {
  if (fills_screen(window)) {
    size_when_restored = {width, height};
    return;
  }
  size_when_restored.reset();
  GdkWindow *gdk = gtk_widget_get_window(GTK_WIDGET(window));
  GdkMonitor *monitor =
      gdk ? gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk) : nullptr;
  if (!gdk || !monitor) {
    gtk_window_resize(window, width, height);
    return;
  }
  GdkRectangle area{}, frame{};
  gdk_monitor_get_workarea(monitor, &area);
  gdk_window_get_frame_extents(gdk, &frame);
  // The frame that counts is the one the person sees, without the shadow.
  const GtkBorder margin = invisible_margin(gdk);
  frame.x += margin.left;
  frame.y += margin.top;
  frame.width -= margin.left + margin.right;
  frame.height -= margin.top + margin.bottom;
  int current_width = 0, current_height = 0;
  gtk_window_get_size(window, &current_width, &current_height);
  const int frame_width = std::max(0, frame.width - current_width);
  const int frame_height = std::max(0, frame.height - current_height);
  width = std::max(1, std::min(width, area.width - frame_width));
  height = std::max(1, std::min(height, area.height - frame_height));
  gtk_window_resize(window, width, height);

  // Where the frame's corner stands, or stood before an earlier size moved
  // it, and where it must stand to keep the window inside the work area.
  int x = 0, y = 0;
  gtk_window_get_position(window, &x, &y);
  const auto back = std::exchange(displaced, std::nullopt);
  const bool returning = back && back->to == std::pair{x, y};
  const int wanted_left = returning ? frame.x + back->from.first - x : frame.x;
  const int wanted_top = returning ? frame.y + back->from.second - y : frame.y;
  const int left = std::clamp(wanted_left, area.x, area.x + area.width - (width + frame_width));
  const int top = std::clamp(wanted_top, area.y, area.y + area.height - (height + frame_height));
  if (left != frame.x || top != frame.y) {
    const std::pair to{x + left - frame.x, y + top - frame.y};
    gtk_window_move(window, to.first, to.second);
    if (!returning)
      displaced = Displaced{{x, y}, to};
  }
}

// What lies under a pointer that stands still has changed (the page moved,
// covered or retitled it): the web view works out anew what the pointer is
// over, so a tool tip of something no longer there goes.
void WebWindow::Private::refresh_hover() {
  if (!view)
    return;
  GtkWidget *widget = GTK_WIDGET(view.get());
  GdkWindow *gdk = gtk_widget_get_window(widget);
  if (!gdk || !gtk_widget_get_mapped(widget))
    return;
  GdkDevice *pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk)));
  if (!pointer)
    return;
  double x = 0, y = 0;
  GdkModifierType mask{};
  gdk_window_get_device_position_double(gdk, pointer, &x, &y, &mask);
  // Only over the page, and never while a button is held: that motion is a
  // drag of the person's.
  constexpr auto buttons =
      GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;
  if ((mask & buttons) != 0 || x < 0 || y < 0 || x >= gdk_window_get_width(gdk) ||
      y >= gdk_window_get_height(gdk))
    return;
  GdkWindow *under = gdk_device_get_window_at_position(pointer, nullptr, nullptr);
  if (under != gdk)
    return;
  GdkEvent *event = gdk_event_new(GDK_MOTION_NOTIFY);
  event->motion.window = GDK_WINDOW(g_object_ref(gdk));
  event->motion.send_event = TRUE;
  event->motion.time = GDK_CURRENT_TIME;
  event->motion.x = x;
  event->motion.y = y;
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(gdk, &origin_x, &origin_y);
  event->motion.x_root = origin_x + x;
  event->motion.y_root = origin_y + y;
  event->motion.state = mask;
  gdk_event_set_device(event, pointer);
  gtk_widget_event(widget, event);
  gdk_event_free(event);
}

void WebWindow::Private::toggle_maximize(GtkWindow *window) {
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
}

void WebWindow::Private::window_op(WebWindow &self, const std::string &name,
                                   const nlohmann::json &args, BridgeResponder &responder) {
  GtkWindow *window = self.window_.get();
  if (!self.alive_) {
    responder.reject("the window is closed");
    return;
  }
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  if (name == "innerSize") {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    responder.resolve({{"width", width * scale}, {"height", height * scale}});
  } else if (name == "scaleFactor") {
    responder.resolve(scale);
  } else if (name == "setSize") {
    const auto width = args.is_object() ? args.value("width", nlohmann::json()) : nlohmann::json();
    const auto height =
        args.is_object() ? args.value("height", nlohmann::json()) : nlohmann::json();
    if (!width.is_number() || !height.is_number() || width.get<double>() < 1 ||
        height.get<double>() < 1 || !std::isfinite(width.get<double>()) ||
        !std::isfinite(height.get<double>())) {
      responder.reject("setSize needs a positive width and height");
      return;
    }
    set_size(window, static_cast<int>(std::lround(width.get<double>())),
             static_cast<int>(std::lround(height.get<double>())));
    responder.resolve(nullptr);
  } else if (name == "isMaximized") {
    responder.resolve(fills_screen(window));
  } else if (name == "setTheme") {
    const auto theme = string_field(args, "theme");
    if (theme != "system" && theme != "light" && theme != "dark") {
      responder.reject("setTheme needs \"system\", \"light\" or \"dark\"");
      return;
    }
    apply_theme(gtk_widget_get_settings(GTK_WIDGET(window)), theme == "dark"    ? Theme::Dark
                                                             : theme == "light" ? Theme::Light
                                                                                : Theme::System);
    responder.resolve(nullptr);
  } else if (name == "setControlsCovered") {
    // A layer of the page (a dialog, a menu) lies where the window buttons
    // are: they step aside, so that all of it takes its own clicks.
    const auto covered_arg =
        args.is_object() ? args.value("covered", nlohmann::json()) : nlohmann::json();
    const bool covered = covered_arg.is_boolean() && covered_arg.get<bool>();
    if (controls)
      gtk_widget_set_visible(controls, !covered);
    responder.resolve(nullptr);
  } else if (name == "refreshHover") {
    refresh_hover();
    responder.resolve(nullptr);
  } else if (name == "startDragging") {
    if (!held) {
      responder.reject("no mouse button is held on the window");
      return;
    }
    drag_armed = true;
    responder.resolve(nullptr);
  } else if (name == "toggleMaximize") {
    toggle_maximize(window);
    responder.resolve(nullptr);
  } else {
    responder.reject("Command window." + name + " not found");
  }
}

namespace {

// One native dialog waiting for its answer; freed when it answers.
struct PendingDialog {
  std::shared_ptr<BridgeResponder> responder;
  SignalConnection response;
  std::function<void(PendingDialog &, int)> finish;
};

void on_dialog_response(GObject *, int response, gpointer data) {
  auto *pending = static_cast<PendingDialog *>(data);
  pending->finish(*pending, response);
  delete pending;
}

} // namespace

void WebWindow::Private::dialog_op(WebWindow &self, const std::string &name,
                                   const nlohmann::json &args,
                                   std::shared_ptr<BridgeResponder> responder) {
  GtkWindow *parent = self.alive_ ? self.window_.get() : nullptr;
  const char *window_title = parent ? gtk_window_get_title(parent) : nullptr;
  const std::string title = string_field(args, "title", window_title ? window_title : "");
  if (name == "open") {
    const bool directory = args.is_object() && args.value("directory", false) == true;
    auto native = GObjectPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), parent,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        directory ? "選択" : "開く", "キャンセル"));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native.get()), TRUE);
    apply_open_options(GTK_FILE_CHOOSER(native.get()), args);
    auto *pending = new PendingDialog{std::move(responder), {}, {}};
    pending->finish = [native](PendingDialog &p, int response) {
      if (response == GTK_RESPONSE_ACCEPT) {
        GCharPtr file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native.get())));
        if (file) {
          p.responder->resolve(std::string(file.get()));
          return;
        }
      }
      p.responder->resolve(nullptr);
    };
    pending->response = SignalConnection(native.get(), "response", on_dialog_response, pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native.get()));
    return;
  }
  if (name == "message" || name == "confirm") {
    const bool confirm = name == "confirm";
    const std::string kind = string_field(args, "kind", "info");
    const GtkMessageType type = confirm             ? GTK_MESSAGE_QUESTION
                                : kind == "warning" ? GTK_MESSAGE_WARNING
                                : kind == "error"   ? GTK_MESSAGE_ERROR
                                                    : GTK_MESSAGE_INFO;
    GtkWidget *dialog = gtk_message_dialog_new(
        parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
        GTK_BUTTONS_NONE, "%s", string_field(args, "text").c_str());
    if (confirm)
      gtk_dialog_add_button(GTK_DIALOG(dialog), "キャンセル", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    if (!title.empty())
      gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    if (parent && gtk_window_get_transient_for(GTK_WINDOW(dialog)) == parent) {
      gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    }
    auto *pending = new PendingDialog{std::move(responder), {}, {}};
    pending->finish = [dialog, confirm](PendingDialog &p, int response) {
      gtk_widget_destroy(dialog);
      if (confirm) {
        p.responder->resolve(response == GTK_RESPONSE_OK);
      } else {
        p.responder->resolve(nullptr);
      }
    };
    pending->response = SignalConnection(dialog, "response", on_dialog_response, pending);
    gtk_widget_show_all(dialog);
    return;
  }
  responder->reject("Command dialog." + name + " not found");
}

Result<void> WebWindow::command(std::function<void(WebWindow &)> op) {
  if (MainThread::current()) {
    if (!alive_)
      return std::unexpected(std::string("the window is closed"));
    op(*this);
    return {};
  }
  MainThread::post([self = shared_from_this(), op = std::move(op)] {
    if (self->alive_)
      op(*self);
  });
  return {};
}

template <class T> Result<T> WebWindow::ask(std::function<T(WebWindow &)> op) {
  return MainThread::query<T>([self = shared_from_this(), op = std::move(op)]() -> Result<T> {
    if (!self->alive_)
      return std::unexpected(std::string("the window is closed"));
    return op(*self);
  });
}

Result<void> WebWindow::show() {
  return command([](WebWindow &w) {
    GtkWindow *window = w.window_.get();
    gtk_window_set_keep_above(window, w.p_->on_top);
    // A minimised board comes back too; it takes the focus only if it may.
    if (minimised(GTK_WIDGET(window)))
      gtk_window_deiconify(window);
    gtk_widget_show(GTK_WIDGET(window));
  });
}

Result<void> WebWindow::hide() {
  return command([](WebWindow &w) { gtk_widget_hide(GTK_WIDGET(w.window_.get())); });
}

Result<void> WebWindow::set_focus() {
  return command([](WebWindow &w) { gtk_window_present(w.window_.get()); });
}

Result<void> WebWindow::set_focusable(bool focusable) {
  return command([focusable](WebWindow &w) {
    GtkWindow *window = w.window_.get();
    if (!focusable) {
      w.p_->size_before_edit.reset();
    } else if (!gtk_window_get_accept_focus(window) && !Private::fills_screen(window)) {
      int width = 0, height = 0;
      gtk_window_get_size(window, &width, &height);
      w.p_->size_before_edit = std::pair{width, height};
    }
    gtk_window_set_accept_focus(w.window_.get(), focusable);
    gtk_window_set_focus_on_map(w.window_.get(), focusable);
  });
}

Result<void> WebWindow::set_always_on_top(bool on_top) {
  return command([on_top](WebWindow &w) {
    w.p_->on_top = on_top;
    gtk_window_set_keep_above(w.window_.get(), on_top);
  });
}

Result<void> WebWindow::set_theme(Theme theme) {
  return command([theme](WebWindow &w) {
    w.p_->apply_theme(gtk_widget_get_settings(GTK_WIDGET(w.window_.get())), theme);
  });
}

// A minimised board counts as not visible: the show/hide key brings it back.
Result<bool> WebWindow::is_visible() {
  return ask<bool>([](WebWindow &w) -> bool {
    auto *widget = GTK_WIDGET(w.window_.get());
    return gtk_widget_get_visible(widget) && !minimised(widget);
  });
}

Result<bool> WebWindow::is_focused() {
  return ask<bool>([](WebWindow &w) -> bool { return gtk_window_is_active(w.window_.get()); });
}

void WebWindow::flush_page(std::chrono::milliseconds limit, std::function<void()> done) {
  if (!alive_ || !p_->view || p_->gave_up) {
    done();
    return;
  }
  struct Wait {
    std::function<void()> done;
    GObjectPtr<GCancellable> cancel = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    SourceHandle timer;
    bool finished = false;
    void finish() {
      if (finished)
        return;
      finished = true;
      timer.remove();
      g_cancellable_cancel(cancel.get());
      auto callback = std::move(done);
      callback();
    }
  };
  auto wait = std::make_shared<Wait>();
  wait->done = std::move(done);
  wait->timer = SourceHandle(g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()),
      [](gpointer data) -> gboolean {
        auto &w = **static_cast<std::shared_ptr<Wait> *>(data);
        w.timer.forget();
        w.finish();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Wait>(wait),
      [](gpointer data) { delete static_cast<std::shared_ptr<Wait> *>(data); }));
  static constexpr const char *body = "return window.quorrelFlush ? window.quorrelFlush() : null;";
  webkit_web_view_call_async_javascript_function(
      p_->view.get(), body, -1, nullptr, nullptr, nullptr, wait->cancel.get(),
      [](GObject *source, GAsyncResult *result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Wait>> holder(static_cast<std::shared_ptr<Wait> *>(data));
        GErrorPtr error;
        auto value =
            GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, error.out()));
        (*holder)->finish();
      },
      new std::shared_ptr<Wait>(wait));
}

void WebWindow::destroy() {
  if (!alive_)
    return;
  p_->signals.clear();
  p_->hover_after_resize.remove();
  p_->narrow_controls.remove();
  p_->reload.remove();
  p_->controls = nullptr;
  p_->overlay = nullptr;
  p_->gave_up = nullptr;
  alive_ = false;
  gtk_widget_destroy(GTK_WIDGET(window_.get()));
  p_->view.reset();
  p_->content.reset();
}

} // namespace quorrel::fw::gtk
