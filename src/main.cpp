/*
 * The process's entry point: its exit status is whatever `run` returns.
 */
#include "startup/run.h"

int main(int argc, char** argv) { return qirvo::run(argc, argv); }
