#pragma once
// Holds a busy flag set for the length of a scope, whichever way the scope ends.

class TProcessGuard {
public:
    explicit TProcessGuard(bool &flag) : m_flag(flag) { m_flag = true; }
    ~TProcessGuard() { m_flag = false; }
    TProcessGuard(const TProcessGuard &) = delete;
    TProcessGuard &operator=(const TProcessGuard &) = delete;

private:
    bool &m_flag;
};
