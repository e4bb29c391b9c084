// The compiled-in context: window, policy, addresses, bundle icons, version, default icon.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/app_context.hpp"

namespace vt::config {
namespace {

// Builds the context once per test process through a function-local static, so every test reads
// the same instance. A failed build shows up as a non-fatal expectation failure that carries the
// error text.
const AppContext &context() {
  // The lambda runs only on the first call, and C++ makes that one-time initialisation of a local
  // static safe across threads.
  static const AppContext c = [] {
    auto ctx = app_context({});
    EXPECT_TRUE(ctx.ok()) << ctx.error();
    // The built context is moved out of the result object into the static.
    return std::move(ctx.value());
  }();
  return c;
}

// Checks the identity strings and the single window's geometry and flags. Also checks that the
// assets, the icons and the plugin scripts are all empty.
TEST(AppContext, IdentityAndTheOneWindow) {
  const AppConfiguration &c = context().config;
  EXPECT_EQ(c.product_name, "Vantrel Desktop");
  EXPECT_EQ(c.version, "0.1.1");
  EXPECT_EQ(c.identifier, "ca.vantrel.desktop");
  EXPECT_FALSE(c.app.tray_icon_configured);
  EXPECT_FALSE(c.app.with_global_script);
  EXPECT_TRUE(c.plugins.empty());

  // Exactly one window is configured, and a lookup by a label that is not in the list returns
  // null, so window() finds by label rather than falling back to the only window.
  ASSERT_EQ(c.app.windows.size(), 1u);
  EXPECT_EQ(context().window("approval-toast"), nullptr);
  const WindowSettings *w = context().window("main");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->url, "index.html");
  EXPECT_EQ(w->title, "Vantrel Desktop");
  EXPECT_EQ(w->width, 920);
  EXPECT_EQ(w->height, 860);
  EXPECT_EQ(w->min_width, 680);
  EXPECT_EQ(w->min_height, 600);
  // Each of these must test false, so neither maximum size nor either coordinate of the position
  // is set.
  EXPECT_FALSE(w->max_width || w->max_height || w->x || w->y);
  // Every one of these flags must be on; one false flag fails the whole expectation, and the
  // message does not say which.
  EXPECT_TRUE(w->center && w->resizable && w->decorations && w->visible && w->focus && w->create &&
              w->drag_drop_enabled);
  EXPECT_FALSE(w->transparent || w->maximized || w->fullscreen || w->always_on_top ||
               w->skip_taskbar);

  const AppContext &ctx = context();
  // The context embeds no files and no script or page hashes.
  EXPECT_TRUE(ctx.assets.files.empty() && ctx.assets.script_hashes.empty() &&
              ctx.assets.page_hashes.empty());
  // Neither icon is set, which agrees with tray_icon_configured being false above.
  EXPECT_FALSE(ctx.app_icon || ctx.tray_icon);
  EXPECT_TRUE(ctx.plugin_scripts.empty());
}

// Checks the content security policy as exact text, including where the avatar origins are
// inserted.
TEST(AppContext, SecuritySettingsAndPolicyText) {
  const SecuritySettings &s = context().config.app.security;
  const std::string &p = s.csp;
  // The prefix and suffix checks come first, so a mismatch gives a narrower failure before the
  // full comparison prints the whole policy.
  EXPECT_TRUE(p.starts_with("default-src 'self'; img-src")) << p;
  const std::string tail = "child-src 'self' http://127.0.0.1:* http://localhost:* https:";
  EXPECT_TRUE(p.ends_with(tail)) << p;
  // Joins the first two avatar origins with one space, so kAvatarOrigins must hold at least two
  // entries. The same joined text is expected in both img-src and connect-src.
  const std::string a = std::string(kAvatarOrigins[0]) + " " + std::string(kAvatarOrigins[1]);
  EXPECT_EQ(p, "default-src 'self'; "
               "img-src 'self' data: asset: http://asset.localhost https://asset.localhost " +
                   a +
                   "; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                   "connect-src 'self' ipc: http://ipc.localhost https://ipc.localhost " +
                   a +
                   " http://127.0.0.1:* http://localhost:* https:; "
                   "frame-src 'self' http://127.0.0.1:* http://localhost:* https:; " +
                   tail);
  // Every avatar origin must use https, whatever their count.
  for (std::string_view origin : kAvatarOrigins)
    EXPECT_TRUE(origin.starts_with("https://"));

  // Each of these optional settings must be unset or false.
  EXPECT_FALSE(s.dev_csp || s.freeze_prototype || s.asset_protocol_enabled || s.isolation);
  EXPECT_TRUE(s.asset_protocol_scope.empty() && s.headers.empty() && s.capabilities.empty());
}

// Checks the frontend address and that a window's relative url resolves against it.
TEST(AppContext, FrontendAddressResolvesPagesForBothWindows) {
  const BuildSettings &b = context().config.build;
  // text() shows the root path as a trailing slash, and origin() drops the path altogether.
  EXPECT_EQ(b.frontend_url.text(), "http://127.0.0.1:1421/");
  EXPECT_EQ(b.frontend_url.origin(), "http://127.0.0.1:1421");
  EXPECT_EQ(b.frontend_dist, "../dist");
  // Joining "index.html" onto the root path gives the base followed by index.html, and the joined
  // page must keep the base's scheme, host and port.
  auto page = b.frontend_url.join(context().window("main")->url);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->text(), "http://127.0.0.1:1421/index.html");
  EXPECT_TRUE(page->same_origin(b.frontend_url));
}

// Checks the bundle's icon list and that every listed file exists under the source tree's
// app/resources folder.
TEST(AppContext, BundleIconsAreCommittedFiles) {
  const BundleSettings &b = context().config.bundle;
  EXPECT_EQ(b.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                               "icons/128x128@2x.png", "icons/icon.icns",
                                               "icons/icon.ico"}));
  EXPECT_FALSE(b.publisher || b.copyright || b.category || b.short_description ||
               b.long_description);
  EXPECT_TRUE(b.resources.empty());
  for (const std::string &icon : b.icons) {
    // VANTREL_SOURCE_DIR must expand to a string that names the source root.
    std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/app/resources/" + icon, std::ios::binary);
    EXPECT_TRUE(in.good()) << icon;
  }

  // The icon group's file: six PNG images of 32, 16, 24, 48, 64 and 256 pixels, in this order.
  std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/app/resources/icons/icon.ico",
                   std::ios::binary);
  // Reads the whole file as bytes; the empty braces default-construct the end-of-stream iterator.
  std::vector<unsigned char> ico((std::istreambuf_iterator<char>(in)), {});
  // The ICO header is 6 bytes and each directory entry is 16, so six entries need at least 6 + 96
  // = 102 bytes before any entry is indexed.
  ASSERT_GE(ico.size(), 6u + 6 * 16);
  // Bytes 2 and 3 hold the little-endian image type, where 1 means an icon.
  EXPECT_EQ(ico[2] | ico[3] << 8, 1);
  // Bytes 4 and 5 hold the image count. This is an ASSERT because the loop below reads exactly six
  // entries.
  ASSERT_EQ(ico[4] | ico[5] << 8, 6);
  const int sizes[] = {32, 16, 24, 48, 64, 256};
  for (int i = 0; i < 6; ++i) {
    const unsigned char *e = &ico[6 + 16 * i];
    // The ICO format stores a width of 256 as 0 in its one width byte, so the last entry's 0 is
    // read as 256.
    EXPECT_EQ(e[0] == 0 ? 256 : e[0], sizes[i]);
    EXPECT_EQ(e[6] | e[7] << 8, 32); // bits per pixel
    // Bytes 12 to 15 hold the little-endian offset of the image data. The top byte is cast to
    // uint32_t before the 24-bit shift so the shift does not run into an int's sign bit. For
    // example, the bytes 0x16, 0, 0, 0 give the offset 22.
    std::uint32_t offset = e[12] | e[13] << 8 | e[14] << 16 | std::uint32_t(e[15]) << 24;
    // Requires that the 8-byte PNG signature at the offset lies wholly inside the file before its
    // first bytes are compared.
    ASSERT_LT(offset + 8, ico.size());
    EXPECT_EQ(std::memcmp(&ico[offset], "\x89PNG", 4), 0) << i;
  }
}

// Checks the package name, version, authors and description shape.
TEST(AppContext, PackageMetadata) {
  const PackageMetadata &m = context().package;
  EXPECT_EQ(m.name, "Vantrel Desktop");
  // Compares the version with designated initialisers. The pre-release and build parts are checked
  // separately on the next line.
  EXPECT_EQ(m.version, (SemanticVersion{.major = 0, .minor = 1, .patch = 1}));
  EXPECT_TRUE(m.version.pre_release.empty() && m.version.build.empty());
  EXPECT_EQ(m.version.text(), "0.1.1");
  EXPECT_EQ(m.authors, "Vantrel Technologies");
  EXPECT_EQ(m.package_name, "vantrel-desktop-app");
  EXPECT_TRUE(m.description.starts_with("Vantrel Desktop"));
  // The description must mention desktop-core, end with a closing parenthesis and stay on one
  // line.
  EXPECT_NE(m.description.find("desktop-core"), std::string::npos);
  EXPECT_TRUE(m.description.ends_with(")"));
  EXPECT_EQ(m.description.find('\n'), std::string::npos);
}

// The default window icon is 32 by 32 pixels with 4 bytes per pixel: 32 * 32 * 4 = 4096 bytes.
TEST(AppContext, DefaultWindowIconIsStaticRgba32) {
  IconImage icon = context().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  EXPECT_EQ(icon.rgba.size(), 4096u);
  // Referenced, not copied: every context shares the same bytes.
  EXPECT_EQ(icon.rgba.data(), default_window_icon().rgba.data());
  // Not blank: the corners are transparent and the centre is opaque.
  EXPECT_EQ(icon.rgba[3], 0);
  // The alpha byte of pixel (16, 16) is at (16 * 32 + 16) * 4 + 3 = 2115. Index 3 above is the
  // alpha of pixel (0, 0), the top-left corner.
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

} // namespace
} // namespace vt::config
