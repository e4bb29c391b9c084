// The application without a display: the start-up failure line and exit code 101.

#include <gtest/gtest.h>

#include <string>

#include <glib.h>

namespace {

TEST(ShellNoDisplay, StartFailsWithTheRunErrorAndCode101) {
  const gchar *argv[] = {VANTREL_APP_BINARY, nullptr};
  gchar **env = g_get_environ();
  env = g_environ_unsetenv(env, "DISPLAY");
  env = g_environ_unsetenv(env, "WAYLAND_DISPLAY");
  gchar *out = nullptr;
  gchar *err = nullptr;
  gint status = 0;
  GError *error = nullptr;
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar **>(argv), env, G_SPAWN_DEFAULT, nullptr,
                           nullptr, &out, &err, &status, &error))
      << (error != nullptr ? error->message : "");
  std::string stderr_text = err != nullptr ? err : "";
  std::string stdout_text = out != nullptr ? out : "";
  g_free(out);
  g_free(err);
  g_strfreev(env);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_EQ(stderr_text, "error while running Vantrel Desktop: cannot open the display\n");
  EXPECT_EQ(stdout_text, "");
}

} // namespace
