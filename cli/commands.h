#pragma once
// Sub-commands of the command-line companion. Each takes the arguments after its name
// and returns the process exit code; errors go to standard error.
#include <QStringList>

int cmdInfo(const QStringList &args);
int cmdDump(const QStringList &args);
int cmdSql(const QStringList &args);
int cmdTree(const QStringList &args);
int cmdSetMargin(const QStringList &args);
int cmdSignUpdate(const QStringList &args);
int cmdFind(const QStringList &args);
int cmdSearch(const QStringList &args);
