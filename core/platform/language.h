// The language Tunvale speaks, and the message catalog that holds its texts.
//
// Japanese is the program's own language: every user-visible text is written in the code as
// its Japanese source text, and Tr() gives it back unchanged wherever Tunvale speaks Japanese.
// For every other language the English catalog (po/en.po, compiled to tunvale.mo) gives the
// translation. The language is chosen once at start-up from the user's locale and never
// changes while the program runs.
#pragma once

#include <string>

namespace tunvale {

enum class Language {
    Japanese,
    English,
};

// Chooses the language from LANGUAGE, LC_ALL, LC_MESSAGES and LANG (in that order, as gettext
// does): Japanese for a Japanese locale and for C, C.UTF-8, POSIX or none; English for every
// other language, also where that locale is not generated on the machine. As in gettext,
// LANGUAGE (a colon list; its first language Tunvale speaks wins) counts only when the locale
// is not C. Loads the English
// catalog when it is needed. Called once, first thing in main(); before it, Tr() speaks
// Japanese.
void ChooseLanguage();

// The language chosen at start-up.
Language CurrentLanguage();

// The text to show for a Japanese source text: the source itself in Japanese, else its English
// translation (the source again when the catalog lacks it). The pointer stays valid for the
// life of the program. The compiler checks printf arguments against the source text of a Tr(...)
// format; the catalog check keeps every translation's directives the same as its source's.
[[gnu::format_arg(1)]] const char* Tr(const char* source);

// The same for a text that counts something: English needs "1 song" beside "2 songs".
[[gnu::format_arg(1)]] const char* TrN(const char* source, unsigned long count);

// Marks a source text kept away from its Tr() call (a table entry, a named constant), so the
// catalog check finds it; the caller passes the value through Tr() where it shows it.
constexpr const char* TrMark(const char* source) {
    return source;
}

// The choice ChooseLanguage() makes, from the values of LANGUAGE, LC_ALL, LC_MESSAGES and
// LANG (nullptr or "" when unset).
Language LanguageForEnvironment(const char* language, const char* lcAll, const char* lcMessages,
                                const char* lang);

}  // namespace tunvale
