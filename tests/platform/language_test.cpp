#include "platform/language.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/message_catalog.h"
#include "support/work_folder.h"

namespace tunvale {
namespace {

// ---- Choosing the language -----------------------------------------------------------------

struct EnvironmentCase {
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    Language expected;
};

TEST(LanguageForEnvironment, JapaneseForJapaneseAndTheCLocaleEnglishForTheRest) {
    constexpr Language ja = Language::Japanese;
    constexpr Language en = Language::English;
    const EnvironmentCase cases[] = {
        // No locale at all, and the C locale in each of its names.
        {nullptr, nullptr, nullptr, nullptr, ja},
        {"", "", "", "", ja},
        {nullptr, nullptr, nullptr, "C", ja},
        {nullptr, nullptr, nullptr, "C.UTF-8", ja},
        {nullptr, nullptr, nullptr, "C.utf8", ja},
        {nullptr, nullptr, nullptr, "POSIX", ja},
        {nullptr, "C.UTF-8", nullptr, "en_US.UTF-8", ja},
        // The C locale ignores LANGUAGE, as gettext does: the pinned test locale stays Japanese.
        {"en", "C.UTF-8", nullptr, nullptr, ja},
        {"de:en", nullptr, nullptr, "C", ja},
        {"en_US:en", nullptr, nullptr, nullptr, ja},
        // A Japanese locale, generated or not.
        {nullptr, nullptr, nullptr, "ja_JP.UTF-8", ja},
        {nullptr, nullptr, nullptr, "ja_JP.eucJP", ja},
        {nullptr, nullptr, nullptr, "ja", ja},
        {nullptr, nullptr, "ja_JP.UTF-8", "en_US.UTF-8", ja},
        {nullptr, "ja_JP.UTF-8", "en_US.UTF-8", "en_US.UTF-8", ja},
        // Every other language gets English, also where its locale is not generated.
        {nullptr, nullptr, nullptr, "en_US.UTF-8", en},
        {nullptr, nullptr, nullptr, "en_GB", en},
        {nullptr, nullptr, nullptr, "de_DE.UTF-8", en},
        {nullptr, nullptr, nullptr, "fr_FR@euro", en},
        {nullptr, nullptr, nullptr, "jam_JM", en},
        {nullptr, "de_DE.UTF-8", nullptr, "ja_JP.UTF-8", en},
        {nullptr, nullptr, "en_US.UTF-8", "ja_JP.UTF-8", en},
        {nullptr, "", "", "de_DE.UTF-8", en},
        // LANGUAGE, under a locale that is not C: the first language Tunvale speaks wins, the
        // others are passed over, and a list of none of them gets English.
        {"de", nullptr, nullptr, "de_DE.UTF-8", en},
        {"de", nullptr, nullptr, "ja_JP.UTF-8", en},
        {"ja:en", nullptr, nullptr, "en_US.UTF-8", ja},
        {"en:ja", nullptr, nullptr, "ja_JP.UTF-8", en},
        {"de:fr:ja", nullptr, nullptr, "en_US.UTF-8", ja},
        {"de:en_GB:ja", nullptr, nullptr, "ja_JP.UTF-8", en},
        {"ja_JP", nullptr, nullptr, "de_DE.UTF-8", ja},
        {":ja:", nullptr, nullptr, "de_DE.UTF-8", ja},
        {"", nullptr, nullptr, "de_DE.UTF-8", en},
    };
    for (const EnvironmentCase& c : cases) {
        const auto text = [](const char* value) { return value ? std::string(value) : "unset"; };
        EXPECT_EQ(LanguageForEnvironment(c.language, c.lcAll, c.lcMessages, c.lang), c.expected)
            << "LANGUAGE=" << text(c.language) << " LC_ALL=" << text(c.lcAll)
            << " LC_MESSAGES=" << text(c.lcMessages) << " LANG=" << text(c.lang);
    }
}

// ---- The .mo reader ------------------------------------------------------------------------

// A .mo file of the given entries, in either byte order, strings after the two tables.
std::string MoFile(const std::vector<std::pair<std::string, std::string>>& entries,
                   bool bigEndian = false, std::uint32_t magic = 0x950412de) {
    std::string file;
    const auto word = [&](std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            const int shift = bigEndian ? 24 - 8 * i : 8 * i;
            file.push_back(static_cast<char>((value >> shift) & 0xff));
        }
    };
    const auto count = static_cast<std::uint32_t>(entries.size());
    word(magic);
    word(0);
    word(count);
    word(20);
    word(20 + 8 * count);
    std::uint32_t offset = 20 + 16 * count;
    std::string strings;
    for (int table = 0; table < 2; ++table) {
        for (const auto& [source, translation] : entries) {
            const std::string& text = table == 0 ? source : translation;
            word(static_cast<std::uint32_t>(text.size()));
            word(offset);
            offset += static_cast<std::uint32_t>(text.size()) + 1;
            strings += text;
            strings.push_back('\0');
        }
    }
    return file + strings;
}

const std::vector<std::pair<std::string, std::string>> kEntries = {
    {"", "Content-Type: text/plain; charset=UTF-8\n"},
    {"確認", "Confirm"},
    {std::string("%d 曲\0%d 曲", 12), std::string("%d song\0%d songs", 16)},
    {"空", ""},  // an untranslated entry is no translation
};

TEST(MessageCatalog, ReadsEitherByteOrderAndCountedTexts) {
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const std::optional<MessageCatalog> catalog =
            MessageCatalog::Parse(MoFile(kEntries, bigEndian));
        ASSERT_TRUE(catalog);
        EXPECT_STREQ(catalog->Find("確認"), "Confirm");
        EXPECT_EQ(catalog->Find("空"), nullptr);
        EXPECT_EQ(catalog->Find(""), nullptr);
        EXPECT_EQ(catalog->Find("無い"), nullptr);
        EXPECT_STREQ(catalog->FindCounted("%d 曲", 1), "%d song");
        for (const unsigned long count : {0ul, 2ul, 11ul, 4000ul}) {
            EXPECT_STREQ(catalog->FindCounted("%d 曲", count), "%d songs") << count;
        }
        // A counted text asked for without a count gets its first form.
        EXPECT_STREQ(catalog->Find("%d 曲"), "%d song");
        EXPECT_EQ(catalog->size(), 2u);
    }
}

TEST(MessageCatalog, DamagedFilesGiveNoCatalog) {
    const std::string good = MoFile(kEntries);
    ASSERT_TRUE(MessageCatalog::Parse(good));
    // Cut at every length: the last string's NUL is the last byte, so every cut loses it.
    for (std::size_t size = 0; size < good.size(); ++size) {
        EXPECT_FALSE(MessageCatalog::Parse(std::string_view(good).substr(0, size))) << size;
    }
    // A wrong magic, an unknown major revision, tables or strings outside the file, a string
    // without its NUL, a count that would overflow 32-bit arithmetic.
    std::string badMagic = MoFile(kEntries, false, 0x12345678);
    std::string revision = good;
    revision[6] = 2;
    std::string table = good;
    table[12] = static_cast<char>(0xf0);
    std::string offset = good;
    offset[20 + 8 * 4 + 8 + 4 + 3] = 0x7f;  // the second translation's offset
    std::string length = good;
    length[20 + 8 * 4 + 8] = static_cast<char>(0xff);  // the second translation's length
    std::string noNul = good;
    noNul.back() = 'x';
    std::string count = good;
    std::memset(count.data() + 8, 0xff, 4);
    for (const std::string* bad :
         {&badMagic, &revision, &table, &offset, &length, &noNul, &count}) {
        EXPECT_FALSE(MessageCatalog::Parse(*bad));
    }
    // Every single byte changed: a catalog or none, never a crash (the sanitizer builds watch).
    for (std::size_t i = 0; i < good.size(); ++i) {
        std::string changed = good;
        changed[i] = static_cast<char>(changed[i] ^ 0x5a);
        (void)MessageCatalog::Parse(changed);
    }
}

TEST(MessageCatalog, MissingFileOrFolderGivesNoCatalog) {
    testing::WorkFolder folder;
    EXPECT_FALSE(MessageCatalog::Load(folder.path() + "/none.mo"));
    EXPECT_FALSE(MessageCatalog::Load(folder.path()));
}

// ---- The program's own catalog -------------------------------------------------------------

class ChosenLanguage : public ::testing::Test {
  protected:
    void TearDown() override {
        for (const char* name :
             {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "TUNVALE_LOCALEDIR"}) {
            unsetenv(name);
        }
    }
    static Speech Choose(const char* lang, const char* localeDir = TUNVALE_BUILD_LOCALEDIR) {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) {
            unsetenv(name);
        }
        setenv("LANG", lang, 1);
        setenv("TUNVALE_LOCALEDIR", localeDir, 1);
        return Speech::ForEnvironment();
    }
};

TEST_F(ChosenLanguage, EnglishComesFromTheBuiltCatalog) {
    const Speech speech = Choose("de_DE.UTF-8");
    EXPECT_EQ(speech.language(), Language::English);
    EXPECT_STREQ(speech.Tr("プレイリストを読み込めませんでした。"),
                 "Could not read the song list.");
    EXPECT_STREQ(speech.TrN("%d 曲伝送しました。", 1), "%d song transferred.");
    EXPECT_STREQ(speech.TrN("%d 曲伝送しました。", 0), "%d songs transferred.");
    // A text the catalog lacks shows as it is.
    const char* unknown = "カタログに無い";
    EXPECT_EQ(speech.Tr(unknown), unknown);
}

TEST_F(ChosenLanguage, JapaneseIsTheSourceTextItself) {
    for (const char* lang : {"ja_JP.UTF-8", "C", "C.UTF-8", "POSIX"}) {
        const Speech speech = Choose(lang);
        EXPECT_EQ(speech.language(), Language::Japanese) << lang;
        const char* source = "プレイリストを読み込めませんでした。";
        EXPECT_EQ(speech.Tr(source), source) << lang;
        const char* counted = "%d 曲伝送しました。";
        EXPECT_EQ(speech.TrN(counted, 2), counted) << lang;
    }
}

TEST_F(ChosenLanguage, ADamagedCatalogIsPassedOver) {
    testing::WorkFolder folder;
    folder.WriteFile("en/LC_MESSAGES/tunvale.mo", "\x95\x04\x12\xde junk");
    // The override is tried first; a damaged file there does not stop the search, and the
    // build tree's catalog beside the test program is found next.
    EXPECT_STREQ(Choose("en_US.UTF-8", folder.path().c_str()).Tr("確認"), "Confirm");
}

// The language is a value, not the process's: speeches of both languages answer side by side,
// and a text taken from one stays valid for as long as a copy of it lives.
TEST(Speech, BothLanguagesLiveSideBySideInOneProcess) {
    const char* source = "確認";
    const char* counted = "%d 曲伝送しました。";
    struct Case {
        Speech speech;
        Language language;
        const char* text;
        const char* two;
    };
    const Case cases[] = {
        {Speech::English(), Language::English, "Confirm", "%d songs transferred."},
        {Speech::Japanese(), Language::Japanese, source, counted},
        {Speech::English(), Language::English, "Confirm", "%d songs transferred."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.speech.language(), c.language);
        EXPECT_STREQ(c.speech.Tr(source), c.text);
        EXPECT_STREQ(c.speech.TrN(counted, 2), c.two);
    }

    std::optional<Speech> kept;
    const char* text = nullptr;
    {
        const Speech english = Speech::English();
        text = english.Tr(source);
        kept = english;
    }
    EXPECT_STREQ(text, "Confirm");
}

}  // namespace
}  // namespace tunvale
