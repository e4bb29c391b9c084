#include "lib/run.hpp"

int main() { return vt::app::run(); }
