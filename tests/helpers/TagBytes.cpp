#include "helpers/TagBytes.h"
#include "helpers/Bytes.h"

namespace test
{
    std::string TagBytes::id3v1 (const std::string& title, char fill)
    {
        const auto tag = "TAG" + title;
        return tag + std::string (128 - tag.size(), fill);
    }

    std::string TagBytes::id3v2 (size_t frameBytes)
    {
        // The size in four bytes of seven bits each.
        std::string size;
        for (int i = 3; i >= 0; --i)
            size += (char) ((frameBytes >> (7 * i)) & 0x7f);
        return std::string ("ID3\x03\x00\x00", 6) + size + std::string (frameBytes, 'x');
    }

    std::string TagBytes::apeV2 (const std::string& key, const std::string& value)
    {
        // The item: value size, flags, key, a zero, value. The footer:
        // version 2000, size of items and footer, item count, flags, reserved.
        const auto item = Bytes::le (value.size(), 4) + Bytes::le (0, 4) + key + '\0' + value;
        return item + "APETAGEX" + Bytes::le (2000, 4) + Bytes::le (item.size() + 32, 4) + Bytes::le (1, 4) + Bytes::le (0, 4)
            + std::string (8, '\0');
    }
}
