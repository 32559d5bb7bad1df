/*
 * Runs one SQL statement on a workbook and prints the result as tab-separated text, a header line
 * first. The arguments are read completely before the workbook is opened; then come the
 * connection, the statement text, its parameters and the query, in that order, since parameters
 * are looked up by name in the statement. Rows go to standard output and timings to standard
 * error, so the output can be piped while timing is on.
 */
#include "commands.h"

#include "adodb.h"
#include "tdm.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

// One row a line: tabs and line breaks inside a value are written as \t, \r, \n.
QString cellOut(QString s)
{
    s.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    s.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    s.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return s;
}

int usage(QTextStream &err)
{
    err << "usage: pricelist sql FILE STATEMENT [--param NAME=VALUE]... [--time] [--repeat N]\n";
    return 2;
}

// Nanoseconds to milliseconds: 2500000 gives 2.5.
double ms(qint64 ns) { return double(ns) / 1e6; }

} // namespace

int cmdSql(const QStringList &args)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList positional;
    QList<QPair<QString, QString>> params;
    bool timing = false;
    int repeat = 1;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--time")) {
            timing = true;
        } else if (a == QLatin1String("--repeat")) {
            // toInt gives 0 for text that is not a number, so "abc" is refused by the same test as
            // 0 and negative counts.
            if (++i >= args.size() || args[i].toInt() < 1)
                return usage(err);
            repeat = args[i].toInt();
            timing = true;
        } else if (a == QLatin1String("--param") || a.startsWith(QLatin1String("--param="))) {
            QString param;
            if (a == QLatin1String("--param")) {
                if (++i >= args.size())
                    return usage(err);
                param = args[i];
            } else {
                // Eight is the length of "--param=", so "--param=1=abc" leaves "1=abc".
                param = a.mid(8);
            }
            const qsizetype eq = param.indexOf(QLatin1Char('='));
            // The split is at the first equals sign: "a=b=c" is name a with value "b=c". No sign
            // (-1) and an empty name (0) are both refused, while an empty value is accepted.
            if (eq <= 0) {
                err << "pricelist sql: --param needs NAME=VALUE, got \"" << param << "\"\n";
                return 2;
            }
            params.append({param.left(eq), param.mid(eq + 1)});
        } else {
            positional << a;
        }
    }
    if (positional.size() != 2)
        return usage(err);

    const QFileInfo file(positional[0]);
    TADOConnection connection;
    connection.SetConnectionString(TDM::WorkbookConnectionString(file.absoluteFilePath()));
    // Declared after the connection whose address it is given, so it is destroyed first.
    TADOQuery query;
    query.SetName(QStringLiteral("Query"));
    query.SetConnection(&connection);
    try {
        QElapsedTimer total;
        total.start();
        connection.Open();
        const TADOConnection::Timings t = connection.LastOpenTimings();
        query.SQL().Clear();
        query.SQL().SetText(positional[1]);
        for (const auto &p : params) {
            TParameter *param = query.Parameters().FindParam(p.first);
            if (!param) {
                err << "pricelist sql: the statement has no parameter :" << p.first << "\n";
                return 2;
            }
            param->SetValue(p.second);
        }
        query.Open();
        // Taken before the repeats, so the total covers opening the workbook, setting the
        // parameters and the first run.
        const qint64 totalNs = total.nsecsElapsed();
        // --repeat: run the statement again on the open connection, for a median.
        std::vector<qint64> runs{query.lastOpenNs()};
        // Counting starts at 1 because the first run is already in the list. The rows printed
        // further down are those of the last run.
        for (int i = 1; i < repeat; ++i) {
            query.Close();
            query.Open();
            runs.push_back(query.lastOpenNs());
        }
        // Sorted so that the middle element is the median; for an even count it is the upper of
        // the two middle ones, index 2 of 4 runs.
        std::sort(runs.begin(), runs.end());

        QStringList header;
        for (const TField &f : query.Fields())
            header << cellOut(f.FieldName());
        out << header.join(QLatin1Char('\t')) << '\n';
        const int rows = query.RecordCount();
        const int cols = query.FieldCount();
        QStringList line;
        for (int r = 0; r < rows; ++r) {
            line.clear();
            for (int c = 0; c < cols; ++c)
                line << cellOut(query.displayText(r, c));
            out << line.join(QLatin1Char('\t')) << '\n';
        }
        // Flushed here so that the timing line follows the rows when both streams share a
        // terminal.
        out.flush();
        if (timing) {
            err << QStringLiteral("read %1 ms, load %2 ms, query %3 ms (median of %6), total %4 ms, %5 rows\n")
                       .arg(ms(t.readNs), 0, 'f', 2).arg(ms(t.loadNs), 0, 'f', 2)
                       .arg(ms(runs[runs.size() / 2]), 0, 'f', 2).arg(ms(totalNs), 0, 'f', 2).arg(rows).arg(runs.size());
        }
    } catch (const KindError &e) {
        out.flush();
        err << "pricelist sql: " << e.kind() << ": " << e.text() << '\n';
        return 1;
    }
    return 0;
}
