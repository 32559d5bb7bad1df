// xls_boundedread BUDGET FILE: reads FILE whole and head-only, and builds the query layer's
// tables from the whole read, with the process's data limited to what it holds once the file
// is loaded plus BUDGET bytes. With FILE "--control" it only
// asks for more than the budget, to show the limit holds.
// Exit 0: read, or refused with a reader error; 3: out of memory; 2: usage or no limit here;
// 4: the .xlsx module could not be loaded.
#include "columnstore.h"
#include "workbookfile.h"

#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <new>

#ifdef __linux__
#include <sys/resource.h>
#endif

int main(int argc, char **argv)
{
#ifdef __linux__
    if (argc != 3)
        return 2;
    const long long budget = std::atoll(argv[1]);
    const bool control = QByteArray(argv[2]) == "--control";
    QByteArray data;
    if (!control) {
        QFile f(QString::fromLocal8Bit(argv[2]));
        if (!f.open(QIODevice::ReadOnly))
            return 2;
        data = f.readAll();
    }
    // The data limit counts the heap as it grows (brk, mmap and arenas made writable).
    long long dataKb = 0;
    if (FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmData: %lld kB", &dataKb) == 1)
                break;
        std::fclose(f);
    }
    const rlim_t limit = rlim_t(dataKb) * 1024 + rlim_t(budget);
    const rlimit lim{limit, limit};
    if (dataKb == 0 || setrlimit(RLIMIT_DATA, &lim) != 0)
        return 2;
    try {
        if (control) {
            static void *volatile kept;
            kept = std::malloc(std::size_t(budget) + (1 << 20));
            return kept ? 0 : 3;
        }
        for (const std::uint32_t maxRows : {0u, 3u}) {
            try {
                xls::Workbook wb = xls::readWorkbookData(data, xls::ReadOptions{maxRows});
                if (maxRows == 0)
                    db::buildStore(wb, true);
            } catch (const xls::Error &e) {
                // Bytes in memory fail to read only as damaged; Io here is the .xlsx module missing.
                if (e.kind() == xls::Error::Kind::Io)
                    return 4;
            }
        }
    } catch (const std::bad_alloc &) {
        return 3;
    }
    return 0;
#else
    (void)argc;
    (void)argv;
    return 2;
#endif
}
