#include "lib/run.hpp"

int main(int argc, char** argv) { return vt::app::run(argc, argv); }
