#pragma once
// What each fuzzer feeds its input to. Shared by the libFuzzer programs and by the test that
// replays the inputs they found, so a finding is replayed through exactly the code it hit.
// Every entry point catches the errors a bad workbook is meant to end in; anything else (a
// crash, a sanitizer report, another exception) is a finding.

#include <QByteArray>
#include <cstddef>
#include <cstdint>

namespace fuzz {

// The compound-file container: parse, walk the directory tree, read every stream.
int compoundFile(const std::uint8_t *data, std::size_t size);
// The workbook records: the input is the workbook stream, laid into a valid container and
// read whole and head-only.
int biffStream(const std::uint8_t *data, std::size_t size);
// A whole file through the program's path: written to disk, opened by the query layer, then
// the start-up statements, a filter and a sort on each table.
int openToQuery(const std::uint8_t *data, std::size_t size);

// The margin write of the program on a file the reader accepts: the number into I1 of the
// first worksheet and the file saved; a save that succeeds must leave a file the reader takes
// with that number in I1.
int marginWrite(const std::uint8_t *data, std::size_t size);

// A valid version-3 container holding `stream` (exact size, in regular sectors) as
// "Workbook". Empty when the stream is too large for a one-sector-table container.
QByteArray containerFor(QByteArrayView stream);

} // namespace fuzz
