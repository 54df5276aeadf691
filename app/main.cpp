/*
 * Starts the program with no start-up hook and returns its event loop's exit code.
 */
#include "app/window_set.h"

int main(int argc, char** argv)
{
    return runProgram(argc, argv);
}
