#pragma once
// The reader and writer as the entry point calls them (packagemodule.h): the .xlsx module exports
// this table; tests that tune the reader's knobs hand it to the entry point directly.

#include "packagemodule.h"

namespace xls::xlsx {

const PackageFunctions &functions();

} // namespace xls::xlsx
