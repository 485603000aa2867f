/*
 * Turns the JSON options of the page's file-open dialog into GTK file filters and a start location
 * on a GtkFileChooser. apply_open_options builds each entry of "filters" with file_filter_from and
 * adds them in list order, then reads "defaultPath". Values of the wrong JSON type are skipped
 * without an error.
 */
#include "framework/gtk/file_chooser.hpp"

#include <string>

#include "framework/gtk/glib_ptr.hpp"

namespace quorrel::fw::gtk {
namespace {

// Tests filenames only. Folders are turned away explicitly because they usually carry the execute
// bit too.
gboolean is_program(const GtkFileFilterInfo *info, gpointer) {
  return info->filename && !g_file_test(info->filename, G_FILE_TEST_IS_DIR) &&
         g_file_test(info->filename, G_FILE_TEST_IS_EXECUTABLE);
}

} // namespace

GtkFileFilter *file_filter_from(const nlohmann::json &entry) {
  if (!entry.is_object())
    return nullptr;
  GtkFileFilter *filter = gtk_file_filter_new();
  const auto name = entry.value("name", nlohmann::json());
  gtk_file_filter_set_name(filter, name.is_string() ? name.get<std::string>().c_str() : "");
  const auto extensions = entry.value("extensions", nlohmann::json());
  if (extensions.is_array()) {
    for (const auto &ext : extensions) {
      if (!ext.is_string())
        continue;
      const auto text = ext.get<std::string>();
      // "desktop" becomes "*.desktop"; "*" stays "*" rather than "*.*", so names without a dot
      // also pass.
      const std::string pattern = text == "*" ? "*" : "*." + text;
      gtk_file_filter_add_pattern(filter, pattern.c_str());
      // The upper-case copy lets "*.desktop" also match "*.DESKTOP"; a mixed case such as
      // ".Desktop" matches neither pattern.
      GCharPtr upper(g_utf8_strup(pattern.c_str(), -1));
      gtk_file_filter_add_pattern(filter, upper.get());
    }
  }
  if (entry.value("executables", false) == true)
    gtk_file_filter_add_custom(filter, GTK_FILE_FILTER_FILENAME, is_program, nullptr, nullptr);
  return filter;
}

void apply_open_options(GtkFileChooser *chooser, const nlohmann::json &options) {
  if (!options.is_object())
    return;
  const auto filters = options.value("filters", nlohmann::json());
  if (filters.is_array()) {
    for (const auto &entry : filters) {
      // Non-object entries give null and are left out; the chooser takes the filter's floating
      // reference.
      if (GtkFileFilter *filter = file_filter_from(entry))
        gtk_file_chooser_add_filter(chooser, filter);
    }
  }
  const auto start = options.value("defaultPath", nlohmann::json());
  if (start.is_string() && !start.get<std::string>().empty()) {
    const auto path = start.get<std::string>();
    // A folder becomes the current folder, and an existing file is selected, which also opens its
    // folder.
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
      gtk_file_chooser_set_filename(chooser, path.c_str());
    }
  }
}

} // namespace quorrel::fw::gtk
