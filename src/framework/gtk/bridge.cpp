/*
 * Gives the page a bridge and carries each answer back to it. The injected script turns every call
 * into one JSON message posted to the handler and awaits a reply string that it parses.
 * BridgeResponder wraps each answer in an {ok, value} or {ok: false, error} envelope; only its
 * first answer counts, and one dropped unanswered rejects the call. Slot holds the WebKit reply
 * and the JS context; it is shared so that answers posted to the main thread keep it alive and
 * release it there.
 */
#include "framework/gtk/bridge.hpp"

#include "framework/gtk/main_thread.hpp"

// Promise-returning postMessage (script messages with reply) came in 2.40.
#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or newer is needed"
#endif

namespace quorrel::fw::gtk {

// The script is a string literal, so the pointer stays valid for the whole program; its early
// return keeps a second injection from redefining window.quorrel.
const char *bridge_script() {
  // Every call is one message {op, name, args}; the program answers each with
  // {ok, value} or {ok: false, error}, and the error value is what the
  // promise rejects with (the command's error text).
  return R"js((() => {
  'use strict';
  if (window.quorrel) return;
  const handler = window.webkit.messageHandlers.quorrel;
  const call = async (op, name, args) => {
    let text;
    try {
      text = await handler.postMessage(JSON.stringify({ op, name, args: args ?? null }));
    } catch (err) {
      throw String(err && err.message ? err.message : err);
    }
    const answer = JSON.parse(text);
    if (answer.ok) return answer.value;
    throw answer.error;
  };
  const nothing = () => undefined;
  const bridge = Object.freeze({
    invoke: (name, args) => call('invoke', String(name), args ?? {}),
    window: Object.freeze({
      innerSize: () => call('window', 'innerSize'),
      scaleFactor: () => call('window', 'scaleFactor'),
      setSize: (width, height) => call('window', 'setSize', { width, height }).then(nothing),
      startDragging: () => call('window', 'startDragging').then(nothing),
      toggleMaximize: () => call('window', 'toggleMaximize').then(nothing),
      isMaximized: () => call('window', 'isMaximized'),
      setTheme: (theme) => call('window', 'setTheme', { theme }).then(nothing),
      setControlsCovered: (covered) =>
        call('window', 'setControlsCovered', { covered: Boolean(covered) }).then(nothing),
      refreshHover: () => call('window', 'refreshHover').then(nothing),
    }),
    dialog: Object.freeze({
      open: (options) => call('dialog', 'open', options ?? {}),
      message: (text, options) =>
        call('dialog', 'message', { ...(options ?? {}), text: String(text) }).then(nothing),
      confirm: (text, options) =>
        call('dialog', 'confirm', { ...(options ?? {}), text: String(text) }),
    }),
  });
  Object.defineProperty(window, 'quorrel', { value: bridge, enumerable: true });
  // Native boxes. They cannot block the page, so confirm answers with a
  // promise of true (OK) or false (Cancel).
  window.alert = (message) => {
    void bridge.dialog.message(message === undefined ? '' : String(message)).catch(nothing);
  };
  window.confirm = (message) =>
    bridge.dialog.confirm(message === undefined ? '' : String(message)).catch(() => false);
})();
)js";
}

// Takes its own reference on the reply and the context, and gives back the reply reference when
// destroyed.
struct BridgeResponder::Slot {
  WebKitScriptMessageReply *reply;
  GObjectPtr<JSCContext> context;
  Slot(WebKitScriptMessageReply *r, JSCContext *c)
      : reply(webkit_script_message_reply_ref(r)), context(GObjectPtr<JSCContext>::retain(c)) {}
  ~Slot() { webkit_script_message_reply_unref(reply); }
  Slot(const Slot &) = delete;
  Slot &operator=(const Slot &) = delete;
  // The envelope becomes a JS string in the page's context; returning it settles the page's
  // postMessage promise, whose text the script then parses.
  void deliver(const std::string &envelope) {
    auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(context.get(), envelope.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
  }
};

BridgeResponder::BridgeResponder(std::string name, WebKitScriptMessageReply *reply,
                                 JSCContext *context)
    : name_(std::move(name)), slot_(std::make_shared<Slot>(reply, context)) {}

BridgeResponder::~BridgeResponder() {
  // This goes through reject, so the page's promise rejects with "command <name> ended without an
  // answer".
  if (!answered_.load())
    reject("command " + name_ + " ended without an answer");
  // The reply object belongs to the main thread: let go of it there.
  if (!MainThread::current())
    MainThread::post([slot = std::move(slot_)] {});
}

void BridgeResponder::resolve(nlohmann::json value) {
  // exchange checks and sets in one step, so two threads answering at once still send one answer.
  if (answered_.exchange(true))
    return;
  // Compact output, and invalid UTF-8 is replaced rather than making dump throw.
  send(nlohmann::json{{"ok", true}, {"value", std::move(value)}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void BridgeResponder::reject(nlohmann::json error) {
  if (answered_.exchange(true))
    return;
  send(nlohmann::json{{"ok", false}, {"error", std::move(error)}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void BridgeResponder::resolve_raw(std::string json_text) {
  if (answered_.exchange(true))
    return;
  // The text is inserted unchecked, so it must be valid JSON or the page's JSON.parse fails and
  // the promise rejects.
  send("{\"ok\":true,\"value\":" + json_text + "}");
}

void BridgeResponder::send(std::string envelope) {
  // On the main thread the reply is given at once, since Slot may only be used there.
  if (MainThread::current()) {
    slot_->deliver(envelope);
    return;
  }
  // The slot travels with the answer, so the reply is released on the main
  // thread too.
  MainThread::post([slot = slot_, envelope = std::move(envelope)] { slot->deliver(envelope); });
}

} // namespace quorrel::fw::gtk
