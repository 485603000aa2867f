#include "framework/gtk/key_events.hpp"

namespace quorrel::fw::gtk {

GdkModifierType page_modifiers(GdkKeymap *keymap, GdkModifierType state) {
  // GDK marks key events with the virtual modifiers already; a bare real
  // modifier (usually Mod4) is looked up in the keymap.
  auto virtual_state = state;
  if (keymap && !(state & GDK_SUPER_MASK))
    gdk_keymap_add_virtual_modifiers(keymap, &virtual_state);
  if (virtual_state & GDK_SUPER_MASK)
    return GdkModifierType(state | GDK_META_MASK);
  return state;
}

gboolean super_as_meta(GtkWidget *widget, GdkEventKey *event, gpointer) {
  event->state = page_modifiers(gdk_keymap_get_for_display(gtk_widget_get_display(widget)),
                                GdkModifierType(event->state));
  return FALSE;
}

} // namespace quorrel::fw::gtk
