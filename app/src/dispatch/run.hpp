#pragma once
// Start-up: assembles the shell in a fixed order, builds the application context on a
// thread with an 8 MiB stack, and runs the shell until the application exits. A start-up
// failure writes its line to standard error and ends the process with exit code 101.

#include <pthread.h>

#include <functional>

#include "config/app_context.hpp"
#include "shell/builder.hpp"
#include "util/result.hpp"

namespace vt::app {

inline constexpr int kStartupFailureExitCode = 101;
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// What start-up is made of; tests replace parts to reach the failure paths.
struct StartupParts {
  // Makes the shell builder (the platform's desktop backend unless replaced).
  shell::BuilderFactory make_builder;
  // Starts the context thread (pthread_create unless replaced).
  std::function<int(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)> start_thread;
  // Builds the application context on that thread (config::app_context unless replaced).
  std::function<Result<config::AppContext>(config::FrontendAssets)> build_context;

  static StartupParts platform();
};

// Runs the application with the platform's parts; answers the exit code of a normal end.
int run();
int run(StartupParts parts);

} // namespace vt::app
