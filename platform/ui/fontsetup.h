#pragma once
// The system's font configuration takes a fresh process several milliseconds to read, and Qt
// reads it on the first text it measures. Started on a worker before the application object,
// it is read while the rest of the program starts.

namespace ui {

// Starts the read once; without fontconfig, or on a second call, it does nothing.
void startFontSetup();
// Waits for the read. Call before the first text is measured: a read still running then would
// be done a second time by Qt rather than waited for.
void awaitFontSetup();
// True while the read started is still going: work that needs no text fits in meanwhile.
bool fontSetupRunning();

} // namespace ui
