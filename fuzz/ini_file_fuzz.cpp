// The INI reader and writer on arbitrary bytes: a file read, saved and read again gives the
// same values, and a value set is read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/ini_file.h"

namespace {

constexpr std::string_view kKeys[] = {"ROOTDIR", "KAKUCYO",  "MUSICDIR", "PLAY",  "SAKI",
                                      "ADIR",    "COMBODEF", "STARTUP",  "ALBUM", "AUTOMNT"};

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tunvale::IniFile first = tunvale::IniFile::Parse(text);
    const tunvale::IniFile second = tunvale::IniFile::Parse(first.Serialize());
    for (std::string_view key : kKeys) {
        Check(first.Get("Section1", key) == second.Get("Section1", key));
    }

    // A plain value written into whatever the file holds reads back as written.
    first.Set("Section1", "PLAY", "list.dat");
    first.Set("section1", "combodef", "-1");
    const tunvale::IniFile third = tunvale::IniFile::Parse(first.Serialize());
    Check(third.Get("Section1", "PLAY") == std::string("list.dat"));
    Check(third.Get("SECTION1", "COMBODEF") == std::string("-1"));
    return 0;
}
