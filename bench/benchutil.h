#pragma once
// Small measuring helpers shared by the bench programs.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <vector>

namespace bench {

inline double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

inline double median(std::vector<double> v)
{
    if (v.empty()) // nothing timed (a list without level-1 nodes): printed as nan
        return std::numeric_limits<double>::quiet_NaN();
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

inline long peakKb()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

inline void printRuns(const char *key, const std::vector<double> &v)
{
    std::printf("%s", key);
    for (double x : v)
        std::printf(" %.2f", x);
    std::printf("\n");
}

// Where a bench puts the workbook FILE beside the program under the name BASE: an .xlsx as
// .xlsx, so that start-up takes it in place of the missing .xls. Whatever lay there is removed.
inline QString besideProgram(const QString &base, const char *file)
{
    const bool xlsx = QString::fromLocal8Bit(file).endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive);
    // Before the application object exists (a bench that starts as the program does), the
    // system tells where the program lies.
    const QDir dir(QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath());
    QFile::remove(dir.filePath(base + QStringLiteral(".xls")));
    QFile::remove(dir.filePath(base + QStringLiteral(".xlsx")));
    return dir.filePath(base + (xlsx ? QStringLiteral(".xlsx") : QStringLiteral(".xls")));
}

} // namespace bench
