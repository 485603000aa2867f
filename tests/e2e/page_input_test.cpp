// What the window does to key events and file dialogs on their way between
// the page and GTK (run under xvfb-run: the keymap is the X server's).
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include "framework/gtk/file_chooser.hpp"
#include "framework/gtk/key_events.hpp"

namespace quorrel::fw::gtk {
namespace {

class PageInput : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
};

TEST_F(PageInput, SuperCountsAsMetaAndNothingElseDoes) {
  GdkKeymap *keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  // A key event comes with its virtual modifiers, as GDK delivers it.
  const auto delivered = GdkModifierType(GDK_MOD4_MASK | GDK_SUPER_MASK | GDK_SHIFT_MASK);
  EXPECT_EQ(page_modifiers(keymap, delivered), delivered | GDK_META_MASK);
  // A bare Mod4 is looked up in the keymap (GDK reads it on first use; a
  // key lookup makes sure it has). Xvfb's keymap, like most desktops', puts
  // Super on Mod4 and Alt on Mod1.
  GdkKeymapKey *keys = nullptr;
  gint count = 0;
  gdk_keymap_get_entries_for_keyval(keymap, GDK_KEY_c, &keys, &count);
  g_free(keys);
  const auto super = page_modifiers(keymap, GdkModifierType(GDK_MOD4_MASK | GDK_SHIFT_MASK));
  EXPECT_TRUE(super & GDK_META_MASK);
  EXPECT_TRUE(super & GDK_MOD4_MASK);
  EXPECT_TRUE(super & GDK_SHIFT_MASK);
  for (auto state : {GDK_MOD1_MASK, GDK_CONTROL_MASK, GDK_SHIFT_MASK, GdkModifierType(0)}) {
    EXPECT_EQ(page_modifiers(keymap, state), state) << state;
  }
}

struct Folder {
  std::filesystem::path path;
  Folder() {
    std::string name = (std::filesystem::temp_directory_path() / "quorrel-filter-XXXXXX").string();
    path = mkdtemp(name.data());
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::string file(const std::string &name, mode_t mode = 0644) const {
    const auto p = path / name;
    std::ofstream(p) << "#!/bin/sh\n";
    chmod(p.c_str(), mode);
    return p.string();
  }
};

bool offers(GtkFileFilter *filter, const std::string &path) {
  const auto name = std::filesystem::path(path).filename().string();
  GtkFileFilterInfo info{};
  info.contains = GtkFileFilterFlags(GTK_FILE_FILTER_FILENAME | GTK_FILE_FILTER_DISPLAY_NAME);
  info.filename = path.c_str();
  info.display_name = name.c_str();
  return gtk_file_filter_filter(filter, &info);
}

TEST_F(PageInput, AppFilterOffersDesktopEntriesAndProgramsOnly) {
  Folder dir;
  GtkFileFilter *filter = file_filter_from(
      {{"name", "アプリとプログラム"}, {"extensions", {"desktop"}}, {"executables", true}});
  ASSERT_NE(filter, nullptr);
  g_object_ref_sink(filter);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "アプリとプログラム");
  EXPECT_TRUE(offers(filter, dir.file("editor.desktop")));
  EXPECT_TRUE(offers(filter, dir.file("SHOUT.DESKTOP")));
  EXPECT_TRUE(offers(filter, dir.file("tool", 0755)));
  EXPECT_TRUE(offers(filter, dir.file("run.sh", 0700)));
  EXPECT_FALSE(offers(filter, dir.file("notes.txt")));
  EXPECT_FALSE(offers(filter, dir.file("data")));
  EXPECT_FALSE(offers(filter, dir.file("desktop")));
  std::filesystem::create_directory(dir.path / "folder");
  EXPECT_FALSE(offers(filter, (dir.path / "folder").string()));
  g_object_unref(filter);
}

TEST_F(PageInput, OtherFiltersAndBadEntries) {
  Folder dir;
  GtkFileFilter *all = file_filter_from({{"name", "すべて"}, {"extensions", {"*"}}});
  g_object_ref_sink(all);
  EXPECT_TRUE(offers(all, dir.file("notes.txt")));
  EXPECT_TRUE(offers(all, dir.file("data")));
  g_object_unref(all);

  // Without "executables" a program is offered only by its extension.
  GtkFileFilter *text = file_filter_from({{"name", "文書"}, {"extensions", {"txt", 3}}});
  g_object_ref_sink(text);
  EXPECT_TRUE(offers(text, dir.file("notes.txt")));
  EXPECT_FALSE(offers(text, dir.file("tool", 0755)));
  g_object_unref(text);

  EXPECT_EQ(file_filter_from(nlohmann::json("desktop")), nullptr);
  EXPECT_EQ(file_filter_from(nlohmann::json()), nullptr);
}

} // namespace
} // namespace quorrel::fw::gtk
