/*
 * Runs FcInit() on a single worker thread and keeps an atomic flag that callers can poll, or they
 * can join the thread to wait. Without fontconfig the same three calls do nothing.
 */
#include "fontsetup.h"

#ifdef PL_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#include <atomic>
#include <thread>
#endif

namespace ui {

#ifdef PL_HAVE_FONTCONFIG

namespace {

struct Setup {
    std::thread reader;
    ~Setup()
    {
        // Destroying a joinable std::thread ends the process, so an exit without awaitFontSetup()
        // still joins here.
        if (reader.joinable())
            reader.join();
    }
};

Setup &setup()
{
    static Setup s;
    return s;
}

bool started = false;
std::atomic<bool> running{false};

} // namespace

void startFontSetup()
{
    if (started)
        return;
    started = true;
    try {
        // Set before the thread exists: set afterwards, it could overwrite the worker's false and
        // stay true.
        running = true;
        setup().reader = std::thread([] {
            FcInit();
            running = false;
        });
    } catch (...) {
        // No thread: Qt reads the configuration itself, as it always can.
        running = false;
    }
}

void awaitFontSetup()
{
    if (setup().reader.joinable())
        setup().reader.join();
}

bool fontSetupRunning()
{
    return running;
}

#else

void startFontSetup() {}
void awaitFontSetup() {}
bool fontSetupRunning() { return false; }

#endif

} // namespace ui
