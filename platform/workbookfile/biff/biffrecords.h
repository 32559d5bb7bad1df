#pragma once
// BIFF record identifiers the reader acts on. The layout of each is described where it is
// parsed (biffreader.cpp).

#include <cstdint>

namespace xls::biff::rec {

enum : std::uint16_t {
    Bof2 = 0x0009,        // BIFF2 beginning of file
    Bof3 = 0x0209,
    Bof4 = 0x0409,
    Bof8 = 0x0809,        // BIFF5/7/8 beginning of a substream
    Eof = 0x000A,
    Continue = 0x003C,
    FilePass = 0x002F,
    Codepage = 0x0042,
    DateMode = 0x0022,
    Format = 0x041E,
    Xf = 0x00E0,
    BoundSheet = 0x0085,
    Sst = 0x00FC,
    Name = 0x0018,
    SupBook = 0x01AE,
    ExternSheet = 0x0017,
    Dimensions = 0x0200,
    Blank = 0x0201,
    Number = 0x0203,
    Label = 0x0204,
    BoolErr = 0x0205,
    String = 0x0207,
    Rk = 0x027E,
    MulRk = 0x00BD,
    MulBlank = 0x00BE,
    RString = 0x00D6,
    LabelSst = 0x00FD,
    Formula = 0x0006,
    Formula3 = 0x0206,    // older formula ids some writers still put in BIFF8 files
    Formula4 = 0x0406,
    Array = 0x0221,
    ShrFmla = 0x04BC,
    Table = 0x0236,
};

} // namespace xls::biff::rec
