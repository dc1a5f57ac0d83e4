/*
 * Entry point: hands the command line to ordalo::app::run and returns its result as the exit
 * status.
 */
#include "app/run.hpp"

int main(int argc, char** argv) { return ordalo::app::run(argc, argv); }
