/*
 * Starts the application and returns run()'s result as the process exit code.
 */
#include "dispatch/run.hpp"

int main() { return vt::app::run(); }
