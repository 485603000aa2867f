#pragma once
// The command bridge between the page and the program: the script that
// defines `window.quorrel` in the page, and the responder that carries one
// answer back to one call.
#include <atomic>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "framework/framework.hpp"
#include "framework/gtk/glib_ptr.hpp"

namespace quorrel::fw::gtk {

// The name under which the page posts its calls.
inline constexpr const char *bridge_handler_name = "quorrel";

// The script injected at document start.
const char *bridge_script();

// Answers one call of the page. Every call gets exactly one answer: the first
// of resolve, reject and resolve_raw wins, and a responder dropped without
// answering rejects the call. Usable from any thread; the answer is delivered
// on the main thread.
class BridgeResponder final : public Responder {
public:
  BridgeResponder(std::string name, WebKitScriptMessageReply *reply, JSCContext *context);
  ~BridgeResponder() override;
  BridgeResponder(const BridgeResponder &) = delete;
  BridgeResponder &operator=(const BridgeResponder &) = delete;

  void resolve(nlohmann::json value) override;
  void reject(nlohmann::json error) override;
  // A value already written as JSON text; sent as it is, so its key order stays.
  void resolve_raw(std::string json_text) override;
  bool answered() const { return answered_.load(); }

private:
  struct Slot;
  void send(std::string envelope);
  std::string name_;
  std::shared_ptr<Slot> slot_;
  std::atomic<bool> answered_{false};
};

} // namespace quorrel::fw::gtk
