#pragma once

#include <string>

namespace test
{
    /** The tags that taggers put before or after the audio of any file. */
    class TagBytes
    {
    public:
        /** An ID3v1 tag: "TAG", the title, and the fill up to its 128 bytes. */
        static std::string id3v1 (const std::string& title, char fill);

        /** An ID3v2.3 tag, no flags, of this many bytes of frames (all 'x'). */
        static std::string id3v2 (size_t frameBytes);

        /** An APEv2 tag of one text item: the item, then the footer (no header). */
        static std::string apeV2 (const std::string& key, const std::string& value);

        TagBytes() = delete;
    };
}
