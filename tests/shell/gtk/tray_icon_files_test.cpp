// The tray images' files as a host reads them back through GTK's icon theme.

#include "shell/gtk/tray_icon_files.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace tarnix::shell::gtk {
namespace {

namespace fs = std::filesystem;

// A glyph with every kind of pixel: solid, half and faintly covered, empty, and runs of one
// opacity along a row and down a column.
Image shaded_glyph() {
  const std::uint8_t alpha[] = {255, 255, 128, 0,    //
                                40,  255, 255, 0,    //
                                0,   0,   128, 128,  //
                                255, 0,   128, 255};
  Image glyph{4, 4, {}};
  for (std::uint8_t a : alpha) glyph.rgba.insert(glyph.rgba.end(), {0, 0, 0, a});
  return glyph;
}

class TrayIconFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_ = fs::path(g_get_user_runtime_dir()) / "tray-icon-files";
};

// A host colours the symbolic form with its panel's foreground; the glyph keeps its shading.
TEST_F(TrayIconFilesTest, TheSymbolicFormTakesTheHostsColourAndKeepsTheShading) {
  const Image glyph = shaded_glyph();
  TrayIconFiles files(dir_);
  std::optional<std::string> name = files.write(glyph, true);
  ASSERT_TRUE(name.has_value());
  EXPECT_TRUE(name->ends_with("-symbolic")) << *name;
  GtkIconTheme* theme = gtk_icon_theme_new();
  const gchar* path[] = {dir_.c_str()};
  gtk_icon_theme_set_search_path(theme, path, 1);
  for (GdkRGBA fg : {GdkRGBA{1, 1, 1, 1}, GdkRGBA{0.2, 0.2, 0.2, 1}, GdkRGBA{0.9, 0.3, 0.1, 1}}) {
    SCOPED_TRACE(::testing::Message() << "colour " << fg.red << " " << fg.green << " " << fg.blue);
    GtkIconInfo* info =
        gtk_icon_theme_lookup_icon(theme, name->c_str(), 4, GTK_ICON_LOOKUP_FORCE_SIZE);
    ASSERT_NE(info, nullptr);
    gboolean symbolic = FALSE;
    GError* error = nullptr;
    GdkPixbuf* drawn =
        gtk_icon_info_load_symbolic(info, &fg, nullptr, nullptr, nullptr, &symbolic, &error);
    ASSERT_NE(drawn, nullptr) << error->message;
    EXPECT_TRUE(symbolic);
    ASSERT_EQ(gdk_pixbuf_get_width(drawn), 4);
    ASSERT_EQ(gdk_pixbuf_get_height(drawn), 4);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(drawn));
    const guchar* px = gdk_pixbuf_get_pixels(drawn);
    const int stride = gdk_pixbuf_get_rowstride(drawn);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        const guchar* p = px + y * stride + x * 4;
        const int want = glyph.rgba[(y * 4 + x) * 4 + 3];
        EXPECT_NEAR(p[3], want, 3) << "alpha at " << x << "," << y;
        if (want < 40) continue;
        EXPECT_NEAR(p[0], fg.red * 255, 3) << "red at " << x << "," << y;
        EXPECT_NEAR(p[1], fg.green * 255, 3) << "green at " << x << "," << y;
        EXPECT_NEAR(p[2], fg.blue * 255, 3) << "blue at " << x << "," << y;
      }
    }
    g_object_unref(drawn);
    g_object_unref(info);
  }
  g_object_unref(theme);
}

// An image that is not a template is shown as it is, by its plain name.
TEST_F(TrayIconFilesTest, APlainImageHasNoSymbolicForm) {
  Image image = shaded_glyph();
  image.rgba[0] = 200;
  TrayIconFiles files(dir_);
  std::optional<std::string> name = files.write(image, false);
  ASSERT_TRUE(name.has_value());
  EXPECT_FALSE(name->ends_with("-symbolic"));
  EXPECT_TRUE(fs::exists(dir_ / (*name + ".png")));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1);
}

}  // namespace
}  // namespace tarnix::shell::gtk
