#include "frontend/front_end.h"

int main(int argc, char** argv) { return tavrin::frontend::Run(argc, argv); }
