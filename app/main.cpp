/*
 * Hands the command line to runProductSearch and returns its exit code.
 */
#include "productsearch.h"

int main(int argc, char **argv)
{
    return runProductSearch(argc, argv);
}
