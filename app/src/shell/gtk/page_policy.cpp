/*
 * Enforces a page policy on WebKit views through signal handlers: downloads are cancelled,
 * download entries leave the context menu, a drop cannot start a navigation, and with
 * keeps_origin, top-level responses and failed loads off the origin are refused or handed to the
 * system browser. apply_page_policy allocates one ViewPolicy per view and stores it as object
 * data, so it dies with the view, and it passes the same pointer to every handler. Drops are
 * detected by a round trip: a drag-leave marks the view as dropping, and a script sent from an
 * idle callback clears the mark when its answer returns.
 */
#include "shell/gtk/page_policy.hpp"

#include <cstdio>
#include <utility>

#include "shell/gtk/link_policy.hpp"

namespace vt::shell::gtk {

namespace {

// Object-data key of the ViewPolicy; the idle and reply callbacks get only the view, so they look
// the state up here and find null once the data is gone.
constexpr const char* kPolicyKey = "vantrel-page-policy";
// The script world of the drop round trip, away from the page's own.
constexpr const char* kDropWorld = "vantrel-drop";

struct ViewPolicy {
  PagePolicy policy;
  // A drag left the view (a drop ends that way too); until the web process has answered a
  // message sent after it, a navigation it starts is the drop's.
  bool dropping = false;
  // Numbers each drag-leave; a reply clears dropping only for the latest round, so after leaves 1
  // and 2, a late answer for round 1 leaves the mark set until round 2 answers.
  unsigned drop_round = 0;
};

gboolean on_decide_destination(WebKitDownload*, gchar*, gpointer) {
  // Handled: no destination is set, so nothing is written or removed.
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // Connected before the cancel, so that if a destination is still asked for, the handler above
  // claims it.
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  webkit_download_cancel(download);
  std::fprintf(stderr,
               "vantrel-desktop: a download started by a page was cancelled; nothing was saved\n");
  std::fflush(stderr);
}

bool is_download_action(WebKitContextMenuAction action) {
  return action == WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK ||
         action == WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK ||
         action == WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK ||
         action == WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  // Iterates a copy because removing an item changes the menu's own list.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* it = items; it != nullptr; it = it->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    if (is_download_action(webkit_context_menu_item_get_stock_action(item)))
      webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  // FALSE lets the menu show with the remaining items.
  return FALSE;
}

void on_drop_answered(GObject* view, GAsyncResult* result, gpointer data) {
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value != nullptr)
    g_object_unref(value);
  auto* state = static_cast<ViewPolicy*>(g_object_get_data(view, kPolicyKey));
  if (state != nullptr && state->drop_round == GPOINTER_TO_UINT(data))
    state->dropping = false;
}

gboolean send_drop_round(gpointer data) {
  auto* view = WEBKIT_WEB_VIEW(data);
  auto* state = static_cast<ViewPolicy*>(g_object_get_data(G_OBJECT(view), kPolicyKey));
  // The script "0" does nothing; it runs in its own world and carries the round number current
  // when it is sent.
  if (state != nullptr)
    webkit_web_view_evaluate_javascript(view, "0", -1, kDropWorld, nullptr, nullptr,
                                        on_drop_answered, GUINT_TO_POINTER(state->drop_round));
  return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget* view, GdkDragContext*, guint, gpointer data) {
  auto* state = static_cast<ViewPolicy*>(data);
  state->dropping = true;
  // The round is bumped before the message is queued, so its answer carries this round; the idle
  // source also holds a reference on the view until it is removed, so send_drop_round never gets a
  // freed view.
  ++state->drop_round;
  // GTK emits the leave before the drop; the engine hands the drop to the web process in the
  // same dispatch, so a message sent from an idle callback reaches it after the drop.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, send_drop_round, g_object_ref(view), g_object_unref);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* state = static_cast<ViewPolicy*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // Outside a drop, every navigation gets the default handling.
    if (!state->dropping)
      return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // Only navigations of type other, the kind a drop starts, are ignored; link clicks and form
    // submissions during the window still pass.
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_OTHER)
      return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE || !state->policy.keeps_origin)
    return FALSE;
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  // Subframe and subresource responses are left alone; only the page itself must stay on the
  // origin.
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision))
    return FALSE;
  const char* uri =
      webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response_decision));
  const Departure where = departure(uri != nullptr ? uri : "", state->policy.origin);
  if (where == Departure::Stay)
    return FALSE;
  // Any departure other than Stay is refused here; only Browser is also opened externally.
  webkit_policy_decision_ignore(decision);
  if (where == Departure::Browser && state->policy.open_externally)
    state->policy.open_externally(uri);
  return TRUE;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* state = static_cast<ViewPolicy*>(data);
  const Departure where = departure(uri != nullptr ? uri : "", state->policy.origin);
  // Cancelled loads need no page in their place.
  if (where == Departure::Stay ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    return FALSE;
  // Off the origin the engine's error page would take the front end's place; the page stays.
  const bool refused_here = g_error_matches(
      error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
  // A load refused in on_decide_policy fails with the policy-change error and was already handed
  // to the browser there, so it is not opened twice.
  if (where == Departure::Browser && !refused_here && state->policy.open_externally)
    state->policy.open_externally(uri);
  // TRUE suppresses the engine's error page.
  return TRUE;
}

} // namespace

void refuse_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

void apply_page_policy(WebKitWebView* view, PagePolicy policy) {
  auto* state = new ViewPolicy{std::move(policy)};
  // The view owns the state and deletes it when the data is cleared or the view is finalized; the
  // handlers below borrow the same pointer.
  g_object_set_data_full(G_OBJECT(view), kPolicyKey, state,
                         [](gpointer p) { delete static_cast<ViewPolicy*>(p); });
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), state);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state);
  // Without keeps_origin no load is refused, so failed loads keep the engine's default handling.
  if (state->policy.keeps_origin)
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), state);
  if (state->policy.drag_drop)
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), state);
  else
    gtk_drag_dest_unset(GTK_WIDGET(view));
}

} // namespace vt::shell::gtk
