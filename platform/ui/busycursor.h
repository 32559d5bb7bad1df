#pragma once
// The screen cursor as one state (normal or hourglass) rather than a stack, and a guard that
// puts back the state it found on every way out of a scope.

namespace ui {

enum class ScreenCursor { Normal, HourGlass };

void setScreenCursor(ScreenCursor cursor);
ScreenCursor screenCursor();

class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
private:
    ScreenCursor m_previous;
};

} // namespace ui
