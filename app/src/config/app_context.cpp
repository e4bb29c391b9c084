/*
 * Assembles the compiled-in application context from constants: product identity, one main window,
 * a content-security policy joined from per-directive source lists, the front-end address, icon
 * paths, package metadata and the access authority built from the framework manifests. Three steps
 * can fail: parsing the front-end address, parsing the version, and building the authority. Each
 * failure returns its error before a context exists. The assets passed in are moved into the
 * context unchanged.
 */
#include "config/app_context.hpp"

#include <utility>

namespace vt::config {
namespace {

constexpr std::string_view kProductName = "Vantrel Desktop";
constexpr std::string_view kVersion = "0.1.1";
constexpr std::string_view kIdentifier = "ca.vantrel.desktop";
constexpr std::string_view kFrontendUrl = "http://127.0.0.1:1421/";
constexpr std::string_view kFrontendDist = "../dist";

// Only the label, page, title, size, minimum size and centring differ from the WindowSettings
// defaults.
WindowSettings main_window() {
  WindowSettings w;
  w.label = "main";
  w.url = "index.html";
  w.title = std::string(kProductName);
  w.width = 920;
  w.height = 860;
  w.min_width = 680;
  w.min_height = 600;
  w.center = true;
  return w;
}

// Appends each source of up to three lists after the directive name, each preceded by one space;
// empty lists add nothing. For example ("script-src", {"'self'"}) gives "script-src 'self'".
std::string join_sources(std::string_view directive, std::initializer_list<std::string_view> a,
                         std::initializer_list<std::string_view> b = {},
                         std::initializer_list<std::string_view> c = {}) {
  std::string out(directive);
  for (auto list : {a, b, c}) {
    for (std::string_view source : list) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

} // namespace

std::string content_security_policy() {
  // Both origins come from kAvatarOrigins, so a change there reaches img-src and connect-src
  // together.
  const auto &[avatar1, avatar2] = kAvatarOrigins;
  const std::string directives[] = {
      join_sources("default-src", {"'self'"}),
      join_sources(
          "img-src",
          {"'self'", "data:", "asset:", "http://asset.localhost", "https://asset.localhost"},
          {avatar1, avatar2}),
      join_sources("script-src", {"'self'"}),
      join_sources("style-src", {"'self'", "'unsafe-inline'"}),
      join_sources("connect-src",
                   {"'self'", "ipc:", "http://ipc.localhost", "https://ipc.localhost"},
                   {avatar1, avatar2}, {"http://127.0.0.1:*", "http://localhost:*", "https:"}),
      join_sources("frame-src", {"'self'", "http://127.0.0.1:*", "http://localhost:*", "https:"}),
      join_sources("child-src", {"'self'", "http://127.0.0.1:*", "http://localhost:*", "https:"}),
  };
  std::string policy;
  for (const std::string &d : directives) {
    // "; " goes only between directives, with none trailing, giving "default-src 'self'; img-src
    // 'self' data: ...".
    if (!policy.empty())
      policy += "; ";
    policy += d;
  }
  return policy;
}

const WindowSettings *AppContext::window(std::string_view label) const {
  // Linear search; the first window with the label wins. The pointer refers into config and stays
  // valid while the context and its window list are unchanged.
  for (const WindowSettings &w : config.app.windows) {
    if (w.label == label)
      return &w;
  }
  return nullptr;
}

Result<AppContext> build_app_context(FrontendAssets assets) {
  AppConfiguration config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);

  config.app.windows.push_back(main_window());

  config.app.security.csp = content_security_policy();

  // Parsed at run time; a failure here ends the build before any context is returned.
  auto frontend_url = Url::parse(kFrontendUrl);
  if (!frontend_url)
    return err(frontend_url.error());
  config.build.frontend_url = std::move(frontend_url.value());

  config.build.frontend_dist = std::string(kFrontendDist);
  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};

  AppContext context;
  context.assets = std::move(assets);

  // Parsed from the same constant as config.version, so the two always agree.
  auto version = SemanticVersion::parse(kVersion);
  if (!version)
    return err(version.error());
  context.package = PackageMetadata{
      .name = std::string(kProductName),
      .version = std::move(version.value()),
      .authors = "Vantrel Technologies",
      .description = "Vantrel Desktop: the desktop shell over the client core library "
                     "desktop-core (project VD-SHELL)",
      .package_name = "vantrel-desktop-app",
  };

  ManifestTable manifests = build_manifests();
  // The manifest table is moved into the authority, which keeps it afterwards.
  auto authority = build_access_authority(std::move(manifests));
  if (!authority)
    return err(authority.error());

  context.config = std::move(config);
  // Only the default icon is set; app_icon and tray_icon stay empty.
  context.default_window_icon = default_window_icon();
  context.authority = std::move(authority.value());
  return context;
}

Result<AppContext> app_context(FrontendAssets assets) {
  return build_app_context(std::move(assets));
}

} // namespace vt::config
