#pragma once
// BIFF8 workbook stream reader: the records of the workbook globals and of each worksheet
// substream, turned into the sheet model of workbook.h.

#include "compoundfile.h"
#include "workbook.h"

namespace xls::biff {

// BIFF version from a stream's first record (a BOF): 80 for BIFF8, 50 for BIFF5/7,
// 40/30/20 for the older raw formats, 0 when the stream does not start with a BOF.
int streamVersion(const CompoundFile::Stream &stream);

// Reads a BIFF8 workbook stream. When the container held less of the stream than its
// directory entry promised, running out of records is reported as truncation.
Workbook readStream(const CompoundFile::Stream &stream, const ReadOptions &options = {});

// "Workbook" or "Book", in any letter case: the streams a workbook may live in.
bool isWorkbookStreamName(const QString &name);

// The workbook of a compound file: the BIFF8 stream, or the Excel 5.0/95 one when there is no
// newer; decrypted with options.password when it was saved encrypted.
Workbook readCompound(const CompoundFile &cf, const ReadOptions &options = {});

} // namespace xls::biff
