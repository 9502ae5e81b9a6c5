// The language Tunvale speaks, and the message catalog that holds its texts.
//
// Japanese is the program's own language: every user-visible text is written in the code as
// its Japanese source text, and Speech::Tr() gives it back unchanged wherever Tunvale speaks
// Japanese. For every other language the English catalog (po/en.po, compiled to tunvale.mo)
// gives the translation. The language is a value made once at start-up from the user's locale
// and handed down to whatever speaks; nothing in the process holds it on the side, so two
// values of different languages live side by side (tests use both).
#pragma once

#include <memory>
#include <utility>

namespace tunvale {

class MessageCatalog;

enum class Language {
    Japanese,
    English,
};

// The language a program speaks, with the catalog its texts come from. Copies share the
// catalog: a text taken from one stays valid as long as any copy lives.
class Speech {
  public:
    // The program's own language: every text is its source.
    static Speech Japanese();

    // English from the compiled catalog, looked for in TUNVALE_LOCALEDIR when set, then beside
    // the program (installed, or run from its build tree), then in the install folder. With no
    // catalog found it shows the source texts.
    static Speech English();

    // The language of LANGUAGE, LC_ALL, LC_MESSAGES and LANG (in that order, as gettext does):
    // Japanese for a Japanese locale and for C, C.UTF-8, POSIX or none; English for every
    // other language, also where that locale is not generated on the machine. As in gettext,
    // LANGUAGE (a colon list; its first language Tunvale speaks wins) counts only when the
    // locale is not C. Made once, first thing in main(), and handed down.
    static Speech ForEnvironment();

    Language language() const { return language_; }

    // The text to show for a Japanese source text: the source itself in Japanese, else its
    // English translation (the source again when the catalog lacks it). The compiler checks
    // printf arguments against the source text of a Tr(...) format (`this` is argument 1);
    // the catalog check keeps every translation's directives the same as its source's.
    [[gnu::format_arg(2)]] const char* Tr(const char* source) const;

    // The same for a text that counts something: English needs "1 song" beside "2 songs".
    [[gnu::format_arg(2)]] const char* TrN(const char* source, unsigned long count) const;

  private:
    Speech(Language language, std::shared_ptr<const MessageCatalog> catalog)
        : language_(language), catalog_(std::move(catalog)) {}

    Language language_;
    std::shared_ptr<const MessageCatalog> catalog_;  // none for Japanese
};

// Marks a source text kept away from its Tr() call (a table entry, a named constant), so the
// catalog check finds it; the caller passes the value through Speech::Tr() where it shows it.
constexpr const char* TrMark(const char* source) {
    return source;
}

// The choice Speech::ForEnvironment() makes, from the values of LANGUAGE, LC_ALL, LC_MESSAGES
// and LANG (nullptr or "" when unset).
Language LanguageForEnvironment(const char* language, const char* lcAll, const char* lcMessages,
                                const char* lang);

}  // namespace tunvale
