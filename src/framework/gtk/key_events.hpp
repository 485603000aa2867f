#pragma once
// Keyboard events on their way into the web view.
#include <gtk/gtk.h>

namespace quorrel::fw::gtk {

// The modifier state a key event should carry into the page: the Super key
// also counts as Meta. WebKitGTK sets a key event's metaKey from the Meta
// modifier only, and on most X keymaps Super and Meta are different
// modifiers, so without this the page could never see the Super key held.
GdkModifierType page_modifiers(GdkKeymap *keymap, GdkModifierType state);

// A key-press-event and key-release-event handler for the web view, run
// before WebKit's own: it rewrites the event's state with page_modifiers.
gboolean super_as_meta(GtkWidget *widget, GdkEventKey *event, gpointer);

} // namespace quorrel::fw::gtk
