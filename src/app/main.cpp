// SPDX-License-Identifier: MIT
// Rewrite Desk.
#include "app/shell/program.h"

int main(int argc, char** argv) { return rd::app::run_program(argc, argv); }
