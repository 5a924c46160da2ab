/*
 * Passes the arguments to kavractl::run and returns its result as exit status.
 */
#include "Command.hpp"

int main(int argc, char** argv) {
    return kavractl::run(argc, argv);
}
