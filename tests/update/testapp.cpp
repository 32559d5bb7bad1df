// A tiny program built twice with different versions, to update one into the other.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray version = TESTAPP_VERSION;
    if (app.arguments().contains(QStringLiteral("--version"))) {
        std::fputs(version.constData(), stdout);
        return 0;
    }
    // Started without arguments (as the restart does): leave a trace of which version ran.
    QFile trace(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("started-version.txt")));
    if (!trace.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    trace.write(version);
    return 0;
}
