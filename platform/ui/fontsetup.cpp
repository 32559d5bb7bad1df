#include "fontsetup.h"

#ifdef PL_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#include <thread>
#endif

namespace ui {

#ifdef PL_HAVE_FONTCONFIG

namespace {

struct Setup {
    std::thread reader;
    ~Setup()
    {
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

} // namespace

void startFontSetup()
{
    if (started)
        return;
    started = true;
    try {
        setup().reader = std::thread([] { FcInit(); });
    } catch (...) {
        // No thread: Qt reads the configuration itself, as it always can.
    }
}

void awaitFontSetup()
{
    if (setup().reader.joinable())
        setup().reader.join();
}

#else

void startFontSetup() {}
void awaitFontSetup() {}

#endif

} // namespace ui
