// The .mo reader on arbitrary bytes: a catalog or none, and every text it gives is a whole
// string of the catalog.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/message_catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto catalog = tunvale::MessageCatalog::Parse(bytes);
    if (catalog) {
        for (const char* source : {"確認", "%d 曲伝送しました。", "", "x"}) {
            if (const char* text = catalog->Find(source); text != nullptr && text[0] == '\0') {
                std::abort();  // empty translations are never kept
            }
            for (const unsigned long count : {0ul, 1ul, 2ul}) {
                if (const char* text = catalog->FindCounted(source, count)) {
                    (void)std::strlen(text);
                }
            }
        }
    }
    return 0;
}
