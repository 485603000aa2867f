#pragma once
// The options of the page's file-open dialog, put on a GTK file chooser.
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace quorrel::fw::gtk {

// One entry of the dialog's "filters" list:
//   {"name": text, "extensions": ["desktop", "*", ...], "executables": bool}
// A file is offered when its name ends in one of the extensions (either
// letter case; "*" is every file) or, with "executables", when it is a
// program: a file that may be run. Gives a floating reference, or null for
// an entry that is no object.
GtkFileFilter *file_filter_from(const nlohmann::json &entry);

// Puts the dialog's options on the chooser: its filters, in order, and the
// folder it starts in ("defaultPath": a folder, or a file whose folder is
// used and which is preselected). A start that does not exist is ignored.
void apply_open_options(GtkFileChooser *chooser, const nlohmann::json &options);

} // namespace quorrel::fw::gtk
