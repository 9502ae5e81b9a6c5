// Not glibc's gettext(): it gives the source texts whenever the user's locale is not generated
// on the machine (LANG=de_DE.UTF-8 on a system with only C.UTF-8), and it falls back to the
// source texts, which here are Japanese, for every language without a catalog. Tunvale must
// speak English to every language but Japanese, generated or not. So the choice is made from
// the environment's names alone and the compiled catalog (po/en.po through msgfmt, a standard
// gettext .mo) is read by MessageCatalog.
#include "platform/language.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/message_catalog.h"

#ifndef TUNVALE_INSTALL_LOCALEDIR
#define TUNVALE_INSTALL_LOCALEDIR "/usr/local/share/locale"
#endif

namespace tunvale {
namespace {

const char* Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// "ja_JP.UTF-8@x" -> "ja".
std::string_view LanguagePart(std::string_view locale) {
    return locale.substr(0, locale.find_first_of("_.@"));
}

// The C locale in any of its names: "C", "C.UTF-8", "POSIX".
bool IsCLocale(std::string_view locale) {
    return locale == "POSIX" || LanguagePart(locale) == "C";
}

std::shared_ptr<const MessageCatalog> LoadEnglishCatalog() {
    const std::string file = "/en/LC_MESSAGES/tunvale.mo";
    std::vector<std::string> folders;
    if (const char* forced = Variable("TUNVALE_LOCALEDIR")) {
        folders.emplace_back(forced);  // tests and uninstalled runs
    }
    const std::string program = ProgramFolder();
    if (!program.empty()) {
        folders.push_back(program + "/../share/locale");  // an installed program: bin/..
        // A program run from its build tree (build/cli, build/ui, build/tests/ui): the
        // catalog msgfmt wrote into build/po/locale.
        folders.push_back(program + "/../po/locale");
        folders.push_back(program + "/../../po/locale");
    }
    folders.emplace_back(TUNVALE_INSTALL_LOCALEDIR);
    for (const std::string& folder : folders) {
        if (auto catalog = MessageCatalog::Load(folder + file)) {
            return std::make_shared<const MessageCatalog>(std::move(*catalog));
        }
    }
    return nullptr;
}

}  // namespace

Language LanguageForEnvironment(const char* language, const char* lcAll, const char* lcMessages,
                                const char* lang) {
    const auto set = [](const char* value) { return value != nullptr && value[0] != '\0'; };
    const char* locale = set(lcAll) ? lcAll : set(lcMessages) ? lcMessages : set(lang) ? lang : "";
    // As gettext does, the C locale (or none) ignores LANGUAGE: its output stays the program's
    // own, which here is Japanese.
    if (locale[0] == '\0' || IsCLocale(locale)) {
        return Language::Japanese;
    }
    // LANGUAGE lists languages by preference; the first one Tunvale speaks wins. A language
    // it does not speak is passed over, and a list of only such languages gets English.
    if (set(language)) {
        std::string_view list(language);
        while (!list.empty()) {
            const std::size_t colon = list.find(':');
            const std::string_view item = list.substr(0, colon);
            if (LanguagePart(item) == "ja" || IsCLocale(item)) {
                return Language::Japanese;
            }
            if (LanguagePart(item) == "en") {
                return Language::English;
            }
            list.remove_prefix(colon == std::string_view::npos ? list.size() : colon + 1);
        }
        return Language::English;
    }
    return LanguagePart(locale) == "ja" ? Language::Japanese : Language::English;
}

Speech Speech::Japanese() {
    return Speech(Language::Japanese, nullptr);
}

Speech Speech::English() {
    return Speech(Language::English, LoadEnglishCatalog());
}

Speech Speech::ForEnvironment() {
    const Language language = LanguageForEnvironment(Variable("LANGUAGE"), Variable("LC_ALL"),
                                                     Variable("LC_MESSAGES"), Variable("LANG"));
    return language == Language::English ? English() : Japanese();
}

const char* Speech::Tr(const char* source) const {
    const char* text = catalog_ != nullptr ? catalog_->Find(source) : nullptr;
    return text != nullptr ? text : source;
}

const char* Speech::TrN(const char* source, unsigned long count) const {
    const char* text = catalog_ != nullptr ? catalog_->FindCounted(source, count) : nullptr;
    return text != nullptr ? text : source;
}

}  // namespace tunvale
