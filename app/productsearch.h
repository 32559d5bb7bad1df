#pragma once
// Program entry: builds the application and its windows, runs the message loop.
int runProductSearch(int argc, char **argv);
