#pragma once
// The main dictionary's word checks as the spell module (Hunspell) offers them. The module lies
// beside the program and is loaded with the first main dictionary, so that Hunspell stays out
// of the program's start.

#include <string>
#include <vector>

namespace spell {

// Words in UTF-8.
class WordList {
public:
    virtual ~WordList() = default;
    virtual bool spell(const std::string &word) = 0;
    virtual std::vector<std::string> suggest(const std::string &word) = 0;
};

// The module's entry: the dictionary of the .aff and .dic files (paths in the file system's
// encoding); the caller owns the result.
using NewWordListFunction = WordList *(*)(const char *aff, const char *dic);
inline constexpr char kNewWordListSymbol[] = "pl_newWordList";

} // namespace spell
