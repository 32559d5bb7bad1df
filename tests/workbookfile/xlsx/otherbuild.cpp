// A stand-in for the .xlsx module of another build: its stamp differs, and its entry point must
// never be called.

#include <QtGlobal>

extern "C" Q_DECL_EXPORT const char *pl_moduleStamp()
{
    return "0.0.0-another-build";
}

extern "C" Q_DECL_EXPORT const void *pl_packageFunctions()
{
    qFatal("the entry point of another build's module was called");
    return nullptr;
}
