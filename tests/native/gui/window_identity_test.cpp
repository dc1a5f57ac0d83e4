// How the desktop knows the window: its class is the application identifier (the desktop
// entry's StartupWMClass), and it carries the program icon, the app mark as drawn at build
// time, with the shapes of the mark where the drawing puts them, in their colours.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "framework/app.hpp"
#include "gui_support.hpp"

namespace ordalo::framework {
namespace {

using testing::Watchdog;

struct Rgba {
  int r, g, b, a;
};

struct Probe {
  const char* what;
  int x, y;   // in the 256-pixel icon
  Rgba expected;
};

constexpr Rgba kTransparent{0, 0, 0, 0};
constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kNavy{0x0b, 0x2d, 0x5b, 255};
constexpr Rgba kPaleMint{0x88, 0xdd, 0xba, 255};
constexpr Rgba kMint{0x34, 0xd3, 0x99, 255};

// Points of the 256 × 256 mark: the symbol is scaled by 2.6 and moved by (45, 42), so its point
// (x, y) lies at (45 + 2.6 x, 42 + 2.6 y). Each probe sits well inside its shape.
constexpr Probe kProbes[] = {
    {"corner outside the round background", 3, 3, kTransparent},
    {"round background above the bubble", 128, 20, kWhite},
    {"round background below the bubble", 149, 193, kWhite},
    {"bubble left of the bars", 71, 94, kNavy},
    {"bubble between the first two bars", 111, 146, kNavy},
    {"tail of the bubble", 61, 193, kNavy},
    {"low bar", 94, 139, kPaleMint},
    {"middle bar", 128, 129, kMint},
    {"high bar", 162, 119, kMint},
};

Rgba pixel(GdkPixbuf* image, int x, int y) {
  const guchar* row = gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image);
  const guchar* p = row + x * gdk_pixbuf_get_n_channels(image);
  return {p[0], p[1], p[2], gdk_pixbuf_get_has_alpha(image) ? p[3] : 255};
}

bool near(const Rgba& a, const Rgba& b) {
  constexpr int kTolerance = 3;
  if (a.a == 0 && b.a == 0) {
    return true;  // colour means nothing where nothing is drawn
  }
  return std::abs(a.r - b.r) <= kTolerance && std::abs(a.g - b.g) <= kTolerance &&
         std::abs(a.b - b.b) <= kTolerance && std::abs(a.a - b.a) <= kTolerance;
}

GtkWindow* only_toplevel() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = g_list_length(windows) == 1 ? GTK_WINDOW(windows->data) : nullptr;
  g_list_free(windows);
  return found;
}

TEST(GuiWindowIdentity, WindowMainShowsTheAppMark) {
  AppContext context = testing::gui_context();
  context.window_icon = config::window_icon_png();
  context.windows = {testing::window_config("main", "bridge.html", true)};

  std::optional<Watchdog> watchdog;
  GdkPixbuf* icon = nullptr;
  Builder builder;
  builder.setup([&](App& app) -> Result<void> {
    watchdog.emplace(app, std::chrono::seconds(30));
    if (GtkWindow* window = only_toplevel()) {
      icon = gtk_window_get_icon(window);
      if (icon != nullptr) {
        g_object_ref(icon);
      }
    }
    app.exit(0);
    return {};
  });
  const auto code = builder.run(std::move(context));
  watchdog.reset();
  ASSERT_TRUE(code.has_value()) << code.error();
  ASSERT_NE(icon, nullptr) << "window main has no icon of its own";

  EXPECT_EQ(gdk_pixbuf_get_width(icon), 256);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 256);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  for (const Probe& probe : kProbes) {
    const Rgba seen = pixel(icon, probe.x, probe.y);
    EXPECT_TRUE(near(seen, probe.expected))
        << probe.what << " at (" << probe.x << ", " << probe.y << ") is rgba(" << seen.r << ", " << seen.g << ", "
        << seen.b << ", " << seen.a << ")";
  }
  g_object_unref(icon);
}

TEST(GuiWindowIdentity, BothPartsOfTheWindowClassAreTheIdentifier) {
  AppContext context = testing::gui_context();
  const std::string identifier = context.identifier;
  std::string name;
  std::string window_class;
  Builder builder;
  builder.setup([&](App& app) -> Result<void> {
    name = g_get_prgname();
    window_class = gdk_get_program_class();
    app.exit(0);
    return {};
  });
  const auto code = builder.run(std::move(context));
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(name, identifier);
  EXPECT_EQ(window_class, identifier);
}

}  // namespace
}  // namespace ordalo::framework
