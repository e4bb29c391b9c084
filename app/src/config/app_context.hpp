#pragma once
// The compiled-in application context: product identity, the main window, the
// content-security policy, the front-end address, icons, package metadata and the access
// authority. Built once at start-up and only read afterwards; nothing here is read from a
// file or the environment.

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/access.hpp"
#include "config/semver.hpp"
#include "config/url.hpp"
#include "util/result.hpp"
#include "json/value.hpp"

namespace vt::config {

// The two https origins of the outside avatar-image service, allowed for images and
// connections by the content-security policy. A build setting: change them here only.
inline constexpr std::array<std::string_view, 2> kAvatarOrigins = {
    "https://www.gravatar.com",
    "https://secure.gravatar.com",
};

// ---- Configuration ---------------------------------------------------------------------

// One configured window; every setting not set here has the framework's default, written
// out so the shell needs no defaults of its own.
struct WindowSettings {
  std::string label;
  std::string url; // page path, resolved against BuildSettings::frontend_url
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<double> x;
  std::optional<double> y;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool create = true; // created at start-up
  bool visible = true;
  bool focus = true;
  bool drag_drop_enabled = true;
  bool transparent = false;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
};

struct SecuritySettings {
  std::string csp;                    // the content-security policy of every page
  std::optional<std::string> dev_csp; // none
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope; // empty
  TextMap<std::string> headers;                  // extra response headers: none
  bool isolation = false;                        // no isolation layer
  std::vector<std::string> capabilities;         // empty: every compiled-in capability applies
};

struct AppSection {
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  bool tray_icon_configured = false; // the tray is created by code
  bool with_global_script = false;   // no framework global object injected into pages
};

struct BuildSettings {
  Url frontend_url;          // "http://127.0.0.1:1421/": the pages of both windows
  std::string frontend_dist; // "../dist", relative to the application's folder; not embedded
};

struct BundleSettings {
  std::vector<std::string> icons; // relative to app/resources
  std::optional<std::string> publisher;
  std::optional<std::string> copyright;
  std::optional<std::string> category;
  std::optional<std::string> short_description;
  std::optional<std::string> long_description;
  std::vector<std::string> resources;
};

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  AppSection app;
  BuildSettings build;
  BundleSettings bundle;
  TextMap<json::Value> plugins; // per-component settings: none
};

struct PackageMetadata {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// ---- Context ---------------------------------------------------------------------------

// The front end's embedded files; empty in this application (pages come from the address).
struct FrontendAssets {
  TextMap<std::vector<std::uint8_t>> files;
  std::vector<std::string> script_hashes;
  TextMap<std::vector<std::string>> page_hashes;
};

// Raw RGBA pixels, 8 bits per channel, row by row; points at static data.
struct IconImage {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The 32 by 32 default window icon (4096 bytes of static RGBA data); also the tray's icon.
IconImage default_window_icon();

struct AppContext {
  AppConfiguration config;
  FrontendAssets assets;
  IconImage default_window_icon;
  std::optional<IconImage> app_icon;  // none
  std::optional<IconImage> tray_icon; // none: the tray takes the default window icon
  PackageMetadata package;
  AccessAuthority authority;               // holds the manifest table
  std::vector<std::string> plugin_scripts; // global scripts of components: none

  // The configured window with this label, or nullptr.
  const WindowSettings* window(std::string_view label) const;
};

// Builds the context. Fails only if one of its constant texts does not parse (the
// front-end address, the version), which ends start-up.
Result<AppContext> build_app_context(FrontendAssets assets);

// What start-up calls: build_app_context and nothing else.
Result<AppContext> app_context(FrontendAssets assets);

// The content-security policy text.
std::string content_security_policy();

} // namespace vt::config
