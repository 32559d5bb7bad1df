#pragma once
// Which number formats show a cell as a date or time.

#include <QString>
#include <cstdint>

namespace xls {

// Built-in format ids that are dates or times (14-22, the East Asian 27-36 and 50-58,
// 45-47, the Thai 71-81).
bool isBuiltinDateFormat(std::uint16_t id);

// A format string is a date format when, outside quoted text, escaped characters and
// [bracketed] parts, it holds date or time letters (y m d h s) and no digit placeholders
// (0 # ?); when it holds both, the more numerous kind wins.
bool isDateFormat(const QString &format);

} // namespace xls
