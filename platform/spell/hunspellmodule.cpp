// The spell module: a Hunspell dictionary behind the plain word list the checker uses.

#include "wordlist.h"

#include <QtGlobal>
#include <hunspell.hxx>

namespace {

class HunspellList final : public spell::WordList {
public:
    HunspellList(const char *aff, const char *dic) : m_hunspell(aff, dic) {}
    bool spell(const std::string &word) override { return m_hunspell.spell(word); }
    std::vector<std::string> suggest(const std::string &word) override { return m_hunspell.suggest(word); }

private:
    Hunspell m_hunspell;
};

} // namespace

extern "C" Q_DECL_EXPORT spell::WordList *pl_newWordList(const char *aff, const char *dic)
{
    return new HunspellList(aff, dic);
}
